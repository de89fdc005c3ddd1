#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/answers.h"

class CScheduledItem;

namespace engine {

struct TransferRequest;

// What the engine needs of the rest of the program. The application object implements it and
// registers itself once at start-up; tests register their own. Every method may be called from
// any engine thread at the same time, so implementations guard what they share.
struct ProxySettings {
    int type = 0;  // 0 none, 1 SOCKS4, 2 SOCKS5, 3 HTTPS, 4 tunnel program
    std::string host;
    uint16_t port = 0;
    std::string userid;
    std::string password;
};

// The version-control question: how many versions to keep and for how long.
struct VersionAnswer {
    int result = kPromptCancel;  // 1 (OK), kPromptUseForAll or kPromptCancel
    int versions = 0;
    int period = 0;
    std::string unit;  // "Days", "Months" or "Years"
};

class EngineHost {
  public:
    virtual ~EngineHost() = default;

    // One line of the daily log file (the application writes it under its log lock).
    virtual void WriteLogFile(const std::string& line) = 0;
    // Appends one time-stamped line to the message array of an interactive request.
    virtual void AppendMessageLine(std::vector<std::string>* lines, const std::string& line) = 0;
    // The application's list of open server sessions.
    virtual void AddServerSession(const std::string& id1, const std::string& id2) = 0;
    virtual void RemoveServerSession(const std::string& id1, const std::string& id2) = 0;
    // The schedule item's log and its list of open server sessions.
    virtual void WriteScheduleLog(CScheduledItem* item, const std::string& text) = 0;
    virtual void AddSessionIds(CScheduledItem* item, const std::string& id1, const std::string& id2) = 0;
    virtual void RemoveSessionIds(CScheduledItem* item, const std::string& id1, const std::string& id2) = 0;
    // The greeting line of the last interactive session.
    virtual void SetGreetingLine(const std::string& line) = 0;
    // How long a session idles before it quits, in milliseconds.
    virtual int64_t IdleTimeMs() = 0;
    virtual ProxySettings Proxy() = 0;

    // The user's pass phrases: by index (empty past the last), by the stamp and check value an
    // encrypted stream carries (empty when none matches), and a phrase the user typed in.
    virtual std::string GetPassPhrase(int index) {
        (void)index;
        return {};
    }
    virtual std::string FindPassPhraseByStamp(uint32_t stamp, uint32_t check) {
        (void)stamp;
        (void)check;
        return {};
    }
    virtual void AddPassPhrase(const std::string& phrase) { (void)phrase; }

    // The prompts a transfer needs on its way. They run modally for the engine thread; without a
    // user interface they give the refusing answer. Never called for scheduled requests.
    virtual int ReplacePrompt(const std::string& caption, const std::string& text, bool folder_mode) {
        (void)caption;
        (void)text;
        (void)folder_mode;
        return kPromptCancel;
    }
    virtual int PermissionsFailedPrompt(const std::string& caption, const std::string& text) {
        (void)caption;
        (void)text;
        return kPromptCancel;
    }
    // use_for_all_allowed: the batch holds more than one file, so "Use For All" may answer.
    virtual VersionAnswer VersionControlPrompt(const std::string& file_name, bool use_for_all_allowed) {
        (void)file_name;
        (void)use_for_all_allowed;
        return {};
    }
    // OK gives the phrase in *phrase and true; cancel gives false.
    virtual bool PassPhrasePrompt(const std::string& message, std::string* phrase) {
        (void)message;
        (void)phrase;
        return false;
    }
    // A message box of the engine's (the write-error retry, the verification's findings): the
    // text and style as timed_message_box takes them. Without a user interface nothing is shown
    // and the answer is IDOK, which is no "yes". Never called for scheduled requests.
    virtual uint32_t MessageBox(const std::string& text, uint32_t type) {
        (void)text;
        (void)type;
        return IDOK;
    }
    // A date and time in the user's format, for the replace question.
    virtual std::string FormatDateTime(int year, int month, int day, int hour, int minute, int second);
};

// A host that keeps nothing: no log, no sessions, a 30-minute idle time, no proxy. The engine's
// default, and a base for hosts that need only a few of the calls.
class QuietEngineHost : public EngineHost {
  public:
    void WriteLogFile(const std::string&) override {}
    void AppendMessageLine(std::vector<std::string>*, const std::string&) override {}
    void AddServerSession(const std::string&, const std::string&) override {}
    void RemoveServerSession(const std::string&, const std::string&) override {}
    void WriteScheduleLog(CScheduledItem*, const std::string&) override {}
    void AddSessionIds(CScheduledItem*, const std::string&, const std::string&) override {}
    void RemoveSessionIds(CScheduledItem*, const std::string&, const std::string&) override {}
    void SetGreetingLine(const std::string&) override {}
    int64_t IdleTimeMs() override { return 1'800'000; }
    ProxySettings Proxy() override { return {}; }
};

// The registered host; a quiet default (no log, 30-minute idle time, no proxy) when none is.
EngineHost& engine_host();

// A registration of the engine's host, made and undone by the object that owns it. The newest
// registration that still stands is the engine's host; undoing one takes only that one away, so a
// second application object (a test's, or the one that writes a profile) that goes never leaves
// the engine of the first on the quiet host, nor takes its host from it for good.
class EngineHostRegistration {
  public:
    explicit EngineHostRegistration(EngineHost* host);
    ~EngineHostRegistration();
    EngineHostRegistration(const EngineHostRegistration&) = delete;
    EngineHostRegistration& operator=(const EngineHostRegistration&) = delete;

  private:
    EngineHost* host_ = nullptr;
};

}  // namespace engine
