#pragma once
// What engine tests need around a session: a host that records what the engine tells the
// program, a window that records what it posts, and a request filled for the stand-in server.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/enginehost.h"
#include "engine/transferrequest.h"
#include "platform/window_message.h"

namespace enginetest {

using namespace engine;

using namespace std::chrono_literals;

// Waits on a condition over state guarded by a mutex; never sleeps.
class Recorder {
  public:
    template <class Pred>
    bool WaitUntil(Pred pred, std::chrono::milliseconds timeout = 20s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, pred);
    }

  protected:
    std::mutex mutex_;
    std::condition_variable cv_;
};

class RecordingHost final : public EngineHost, public Recorder {
  public:
    RecordingHost() = default;

    void WriteLogFile(const std::string& line) override {
        std::lock_guard lock(mutex_);
        log.push_back(line);
        cv_.notify_all();
    }
    void AppendMessageLine(std::vector<std::string>* lines, const std::string& line) override {
        std::lock_guard lock(mutex_);
        lines->push_back(line);
        cv_.notify_all();
    }
    void AddServerSession(const std::string& a, const std::string& b) override {
        std::lock_guard lock(mutex_);
        sessions_added.push_back(a + " " + b);
    }
    void RemoveServerSession(const std::string& a, const std::string& b) override {
        std::lock_guard lock(mutex_);
        sessions_removed.push_back(a + " " + b);
    }
    void WriteScheduleLog(CScheduledItem*, const std::string& text) override {
        std::lock_guard lock(mutex_);
        schedule_log.push_back(text);
    }
    void AddSessionIds(CScheduledItem*, const std::string& a, const std::string& b) override {
        std::lock_guard lock(mutex_);
        item_sessions.push_back("+" + a + " " + b);
    }
    void RemoveSessionIds(CScheduledItem*, const std::string& a, const std::string& b) override {
        std::lock_guard lock(mutex_);
        item_sessions.push_back("-" + a + " " + b);
    }
    void SetGreetingLine(const std::string& line) override {
        std::lock_guard lock(mutex_);
        greeting = line;
    }
    int64_t IdleTimeMs() override { return idle_ms; }
    ProxySettings Proxy() override {
        std::lock_guard lock(mutex_);
        return proxy;
    }

    // Pass phrases: a list by index, found by stamp and check value as the application does.
    std::string GetPassPhrase(int index) override {
        std::lock_guard lock(mutex_);
        return index >= 0 && index < static_cast<int>(passphrases.size())
                   ? passphrases[static_cast<size_t>(index)]
                   : std::string();
    }
    std::string FindPassPhraseByStamp(uint32_t stamp, uint32_t check) override {
        std::lock_guard lock(mutex_);
        for (const auto& [s, c, phrase] : stamped)
            if (s == stamp && c == check) return phrase;
        return {};
    }
    void AddPassPhrase(const std::string& phrase) override {
        std::lock_guard lock(mutex_);
        added_passphrases.push_back(phrase);
    }
    // Prompts answer from scripted queues and record what they were asked.
    int ReplacePrompt(const std::string& caption, const std::string& text, bool folder_mode) override {
        std::lock_guard lock(mutex_);
        prompts.push_back(caption + (folder_mode ? " [folder]" : "") + ": " + text);
        return Next(replace_answers, 2);
    }
    int PermissionsFailedPrompt(const std::string& caption, const std::string& text) override {
        std::lock_guard lock(mutex_);
        prompts.push_back(caption + ": " + text);
        return Next(permission_answers, 2);
    }
    VersionAnswer VersionControlPrompt(const std::string& file_name, bool use_for_all_allowed) override {
        std::lock_guard lock(mutex_);
        prompts.push_back("Version Control: " + file_name + (use_for_all_allowed ? " [use for all]" : ""));
        return version_answer;
    }
    bool PassPhrasePrompt(const std::string& message, std::string* phrase) override {
        std::lock_guard lock(mutex_);
        prompts.push_back("Enter Encryption Passphrase: " + message);
        if (phrase_answers.empty()) return false;
        *phrase = phrase_answers.front();
        phrase_answers.erase(phrase_answers.begin());
        return !phrase->empty();
    }
    std::vector<std::string> Prompts() {
        std::lock_guard lock(mutex_);
        return prompts;
    }
    // The engine's message boxes: each text and style recorded, answered from a scripted queue
    // (IDOK, the answer without a user interface, once it is empty). `on_message_box`, when set,
    // runs on the engine thread before the answer is given (to make room on the disk, say).
    uint32_t MessageBox(const std::string& text, uint32_t type) override {
        std::function<void(const std::string&)> before_answer;
        uint32_t answer = IDOK;
        {
            std::lock_guard lock(mutex_);
            message_boxes.emplace_back(text, type);
            if (!message_box_answers.empty()) {
                answer = message_box_answers.front();
                message_box_answers.erase(message_box_answers.begin());
            }
            before_answer = on_message_box;
        }
        if (before_answer) before_answer(text);
        return answer;
    }
    std::vector<std::pair<std::string, uint32_t>> MessageBoxes() {
        std::lock_guard lock(mutex_);
        return message_boxes;
    }

    // Snapshots, safe while engine threads run.
    std::vector<std::string> Log() {
        std::lock_guard lock(mutex_);
        return log;
    }
    std::vector<std::string> Messages() {
        std::lock_guard lock(mutex_);
        return messages;
    }
    bool AnyMessageContains(const std::string& text) {
        auto m = Messages();
        return std::any_of(m.begin(), m.end(),
                           [&](const std::string& s) { return s.find(text) != std::string::npos; });
    }

    static int Next(std::vector<int>& answers, int otherwise) {
        if (answers.empty()) return otherwise;
        int a = answers.front();
        answers.erase(answers.begin());
        return a;
    }

    int64_t idle_ms = 1'800'000;
    ProxySettings proxy;
    std::vector<std::string> passphrases, added_passphrases, prompts;
    std::vector<std::tuple<uint32_t, uint32_t, std::string>> stamped;
    std::vector<int> replace_answers, permission_answers;
    std::vector<std::string> phrase_answers;  // an empty phrase cancels
    VersionAnswer version_answer;
    std::vector<std::string> log, messages, schedule_log, sessions_added, sessions_removed, item_sessions;
    std::string greeting;
    std::vector<uint32_t> message_box_answers;
    std::vector<std::pair<std::string, uint32_t>> message_boxes;  // text and style
    std::function<void(const std::string&)> on_message_box;
    // The engine's host while this object lives; declared last, so undone before anything else goes.
    EngineHostRegistration registration_{this};
};

class RecordingWindow : public Recorder {
  public:
    RecordingWindow() {
        handle = platform::RegisterWindow([this](const platform::WindowMessage& m) {
            std::lock_guard lock(mutex_);
            received.push_back(m);
            cv_.notify_all();
        });
    }
    ~RecordingWindow() { platform::UnregisterWindow(handle); }
    int Count(uint32_t message) {
        std::lock_guard lock(mutex_);
        return static_cast<int>(
            std::count_if(received.begin(), received.end(),
                          [&](const platform::WindowMessage& m) { return m.message == message; }));
    }
    platform::WindowHandle handle;
    std::vector<platform::WindowMessage> received;
};

// A request as the application fills its interactive one, for a session with the stand-in.
inline void FillRequest(TransferRequest& r, RecordingHost& host, RecordingWindow& window, uint16_t port,
                        const std::string& enterprise = "ACME", const std::string& user = "ann",
                        const std::string& password = "s3cret pw") {
    r.function = "logon";
    r.server_host = "127.0.0.1";
    r.server_port = port;
    r.enterprise = enterprise;
    r.userid = user;
    r.password = password;
    r.client_text = "pellary 3.84 test";
    r.message_callback = route_transfer_messages;
    r.callback_data = &r;
    r.message_lines = &host.messages;
    r.session_opened_callback = register_server_session;
    r.session_closed_callback = unregister_server_session;
    r.notify_hwnd = window.handle;
}

// Runs one function on a running session and waits for it.
inline bool RunFunction(TransferRequest& r, const std::string& function,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    r.function = function;
    if (!hand_over_work(&r)) return false;
    return r.done_event.Wait(timeout);
}

}  // namespace enginetest
