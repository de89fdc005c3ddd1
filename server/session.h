#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/net.h"
#include "server/catalogue.h"
#include "server/command.h"
#include "server/faults.h"
#include "server/trace.h"
#include "server/wire.h"

// One control connection, from the greeting to the close: its state record, the table of verbs
// it answers, and the sending of replies with the scripted faults applied.

namespace archive {

enum class EndResult { Ended, NotFound, Own };

// What a session needs from the server around it.
class SessionHost {
  public:
    virtual ~SessionHost() = default;
    virtual Catalogue& catalogue() = 0;
    virtual Trace& trace() = 0;
    virtual const FaultPlan& faults() const = 0;
    virtual bool clear_sessions() const = 0;
    // Ends the live session with this identifier pair and returns once it has ended.
    virtual EndResult EndSession(const std::string& id1, const std::string& id2, int64_t requester) = 0;
};

class Session {
  public:
    // Makes the greeting (and with it the identifiers and the session key) at once, so that the
    // server knows the pair before the session runs.
    Session(SessionHost& host, int64_t number, platform::Socket socket, std::string peer);

    int64_t number() const { return number_; }
    const std::string& id1() const { return id1_; }
    const std::string& id2() const { return id2_; }

    // Greets, then reads and answers commands until the session is over. Does not close the
    // socket: the server does, once no other thread can reach it.
    void Run();

  private:
    struct Outcome {
        std::vector<std::string> replies;  // usually one; none for QUIT and NOOP TIMEOUT
        bool close = false;                // end the session after replying
    };
    enum class Access { Any, BeforeLogon, AfterLogon };
    struct Verb {
        const char* name;
        Access access;
        Outcome (Session::*handler)(const Command&);
    };
    static const Verb kVerbs[];

    enum class ReadStatus { Command, Closed, Fatal };
    ReadStatus ReadCommand(Extracted& out);

    Outcome Dispatch(const Command& c, bool framed);
    // Applies the fault rules for this trigger and occurrence, traces and sends. False when the
    // session is to end.
    bool Respond(const std::string& trigger, int occurrence, Outcome outcome);
    bool Send(const std::string& bytes, bool split);

    Outcome OnUser(const Command& c);
    Outcome OnPass(const Command& c);
    Outcome OnSecretLogon(const Command& c);
    Outcome OnClient(const Command& c);
    Outcome OnKill(const Command& c);
    Outcome OnNoop(const Command& c);
    Outcome OnQuit(const Command& c);
    Outcome LogOn(const std::string& target, const std::string& password);

    SessionHost& host_;
    const int64_t number_;
    const platform::Socket socket_;
    const std::string peer_;

    std::string greeting_;
    std::string id1_, id2_;
    SessionKey greeting_key_;  // in force from the first command after the greeting
    SessionKey key_;

    std::string input_;                  // received bytes not yet taken as a command
    std::string held_;                   // reply bytes held back to go out with the next reply
    std::map<std::string, int> counts_;  // occurrences of each verb, for the fault rules

    std::optional<std::string> user_target_;  // after USER, until PASS
    std::optional<UserRecord> user_;          // once logged on
    std::optional<ClientInfo> client_;
};

}  // namespace archive
