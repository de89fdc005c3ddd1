#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CScheduledItem;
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
};

// The registered host; a quiet default (no log, 30-minute idle time, no proxy) when none is.
EngineHost& engine_host();
void set_engine_host(EngineHost* host);
