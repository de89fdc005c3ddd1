#pragma once
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/net.h"
#include "server/catalogue.h"
#include "server/command.h"
#include "server/datalink.h"
#include "server/faults.h"
#include "server/site.h"
#include "server/trace.h"
#include "server/wire.h"

// One control connection, from the greeting to the close: its state record, the table of verbs
// it answers, and the sending of replies with the scripted faults applied.
//
// A data transfer (STOR, RETR, LIST) runs on the session's own thread: one loop waits on the data
// connection and the control connection together, so that a keep-alive or an ABOR is answered
// while data flows. The verbs live in three files: session.cpp (logon and the loop),
// session_files.cpp (storing, retrieving, listing, the file commands) and session_transfer.cpp
// (PASV and the data loop).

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
    // Entries per page of cmd output; 0: as many as fit in one reply.
    virtual size_t cmd_page_entries() const = 0;
    // The folder a remote-host stand-in lists (remote_host.h); empty for the archive server.
    virtual const std::string& remote_root() const {
        static const std::string none;
        return none;
    }
    // The session has logged on as this user (the catalogue's user record id).
    virtual void SessionUser(int64_t number, int64_t user_id) = 0;
    // Ends the live session with this identifier pair, when it is logged on as the requester's
    // enterprise and user, and returns once it has ended.
    virtual EndResult EndSession(const std::string& id1, const std::string& id2, int64_t requester) = 0;
};

// What a sending transfer sends: chunks, each one write on the data connection.
class DataSource {
  public:
    virtual ~DataSource() = default;
    // The next chunk; false at the end, or on a read failure when failed() says so.
    virtual bool Next(std::string& chunk) = 0;
    virtual bool failed() const { return false; }
};

// Resets a TCP connection at once, so that the peer's next receive or send fails; the
// descriptor stays open for its owner to close.
void reset_connection(platform::Socket s);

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
        bool answered = false;             // the first reply went out already, faults applied
    };
    enum class Access { Any, BeforeLogon, AfterLogon };
    using Handler = Outcome (Session::*)(const Command&, const FaultActions&);
    struct Verb {
        const char* name;
        Access access;
        Handler handler;
    };
    static const Verb kVerbs[];

    // One data transfer in progress, as the data loop and ABOR see it.
    struct Pump {
        platform::Socket data = platform::kInvalidSocket;
        bool sending = false;
        DataSource* source = nullptr;                   // sending
        std::function<bool(const char*, size_t)> sink;  // receiving; false on a write failure
        uint64_t total = 0;                             // sending: every byte of the source
        uint64_t limit = UINT64_MAX;                    // the data-close and data-reset faults
        uint64_t hold = UINT64_MAX;                     // the hold-at fault
        std::chrono::milliseconds pause{0};             // after each chunk, or 64 KiB received
        std::function<bool()> complete_early;           // the early-complete fault
        uint64_t moved = 0;
        uint64_t chunks = 0;     // sending: chunks written, with any pauses between them
        bool completed = false;  // the completion went out before the end
        bool stopped = false;    // ended by ABOR
    };
    // Held: the hold-at fault stopped the data; the data connection is still open.
    enum class PumpEnd { Done, Cut, DataFailed, LocalFailed, Aborted, SessionOver, Held };

    enum class ReadStatus { Command, Closed, Fatal };
    ReadStatus ReadCommand(Extracted& out);
    // Traces, counts and answers one received command. False when the session is to end.
    bool Process(const Extracted& message);
    Outcome Dispatch(const Command& c, bool framed, const FaultActions& fault);
    // Applies the fault actions, traces and sends. False when the session is to end.
    bool Respond(const FaultActions& fault, Outcome outcome);
    bool Send(const std::string& bytes, bool split);

    // Logon and session (session.cpp).
    Outcome OnUser(const Command& c, const FaultActions&);
    Outcome OnPass(const Command& c, const FaultActions&);
    Outcome OnSecretLogon(const Command& c, const FaultActions&);
    Outcome OnClient(const Command& c, const FaultActions&);
    Outcome OnKill(const Command& c, const FaultActions&);
    Outcome OnNoop(const Command& c, const FaultActions&);
    Outcome OnQuit(const Command& c, const FaultActions&);
    Outcome LogOn(const std::string& target, const std::string& password);

    // Files (session_files.cpp).
    Outcome OnSite(const Command& c, const FaultActions& fault);
    Outcome OnType(const Command& c, const FaultActions&);
    Outcome OnStore(const Command& c, const FaultActions& fault);
    Outcome OnCheckCount(const Command& c, const FaultActions&);
    Outcome OnMakeFolder(const Command& c, const FaultActions&);
    Outcome OnStoreLocal(const Command& c, const FaultActions&);
    Outcome OnRetrieve(const Command& c, const FaultActions& fault);
    Outcome OnList(const Command& c, const FaultActions& fault);
    Outcome OnAlter(const Command& c, const FaultActions&);
    Outcome OnDelete(const Command& c, const FaultActions&);
    Outcome OnRenameFrom(const Command& c, const FaultActions&);
    Outcome OnRenameTo(const Command& c, const FaultActions&);
    Outcome OnCatalog(const Command& c, const FaultActions&);
    Outcome OnCmd(const Command& c, const FaultActions&);
    Outcome StoreLocal(const std::string& operand, TransferOptions options);
    // LIST in the remote-host mode (remote_host.cpp).
    Outcome RemoteList(const std::string& path, const FaultActions& fault);
    // The transfer options of the last SITE, which apply to this command only.
    TransferOptions TakeOptions();
    // The catalogue record of a version stored now with the session's options.
    NewVersion NewVersionOf(const TransferOptions& options, uint64_t stored_bytes,
                            const std::string& captured) const;
    std::optional<CabinetRecord> CurrentCabinet();
    void DropStreams(const std::vector<int64_t>& ids);

    // Data transfers (session_transfer.cpp).
    Outcome OnPassive(const Command& c, const FaultActions& fault);
    Outcome OnAbort(const Command& c, const FaultActions&);
    // A transfer command that is refused: the data connection of its PASV goes too.
    Outcome Refuse(std::string reply);
    // Accepts the data connection, sends the first reply and moves the data. `pump` comes without
    // its socket; `complete` makes the completion text from the bytes moved. The outcome holds
    // the completion, or nothing when the transfer ended otherwise.
    Outcome Transfer(const FaultActions& fault, const std::string& first, Pump& pump,
                     const std::function<std::string(uint64_t)>& complete,
                     const std::function<Outcome(PumpEnd)>& finish);
    PumpEnd RunPump(Pump& p);
    // After the server cut a data connection: answers the client's ABOR if it comes in time.
    enum class AfterCut { AbortAnswered, NoAbort, SessionOver };
    AfterCut AwaitAbort();
    // Answers the commands that are complete in the input already. False when the session ends.
    bool TakeBufferedCommands();
    // The final-* fault in place of the completion; `data` is the data connection when still
    // open (hold-at), else invalid.
    Outcome FinalFault(const FaultActions& fault, platform::Socket data, Outcome out);
    // Keeps the connections open, tracing what the client sends and answering nothing, until the
    // client closes the control connection (when `control_alive`; the data connection is not
    // read meanwhile) or else the data connection, which is drained.
    void HoldUntilClientGoes(platform::Socket data, bool control_alive);
    std::string CompletionText(uint64_t bytes, const FaultActions& fault);

    SessionHost& host_;
    const int64_t number_;
    const platform::Socket socket_;
    const std::string peer_;

    std::string greeting_;
    std::string id1_, id2_;
    SessionKey greeting_key_;  // in force from the first command after the greeting
    SessionKey key_;

    std::string input_;  // received bytes not yet taken as a command
    std::chrono::steady_clock::time_point last_input_at_;
    std::string held_;                   // reply bytes held back to go out with the next reply
    std::map<std::string, int> counts_;  // occurrences of each verb, for the fault rules

    std::optional<std::string> user_target_;  // after USER, until PASS
    std::optional<UserRecord> user_;          // once logged on
    std::optional<int64_t> cmd_target_user_;  // the user of the rule commands ("cmd set user")
    std::optional<ClientInfo> client_;

    // What SITE and TYPE set: kept until changed.
    std::string class_;
    std::string area_;
    char type_ = 'I';
    TransferOptions pending_;  // for the next transfer command

    // The data connection of the last PASV, and the transfer running on it.
    std::unique_ptr<DataListener> listener_;
    std::chrono::steady_clock::time_point accept_deadline_;
    bool never_accept_ = false;
    Pump* active_ = nullptr;
    // The byte count the last completion reported, which CKXF checks.
    std::optional<uint64_t> last_count_;
    // The transfer before ended with a 426 of the server's own (a cut data connection and no ABOR
    // within a second); a late ABOR for it gets no second 426.
    bool ended_with_426_ = false;
    uint64_t stores_ = 0;  // numbers this session's incoming files

    std::optional<std::pair<int64_t, std::string>> rename_from_;  // cabinet and name, after RNFR
};

}  // namespace archive
