/*
 * Runs one control connection. The constructor builds the greeting, and from it the two
 * identifiers and the session key. Run sends the greeting, puts that key in force, and then
 * alternates ReadCommand with Process. ReadCommand cuts commands out of input_ using key_; Process
 * counts the verb, looks up its scripted fault actions and hands the command to Dispatch. Dispatch
 * checks enciphering, a running transfer and the logon state against kVerbs before it calls the
 * handler, and Respond applies the fault actions to the handler's Outcome, traces it, encodes it
 * with key_ and sends it.
 */
#include "server/session.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "engine/sessionkey.h"
#include "platform/text.h"
#include "server/logon.h"
#include "server/random.h"

namespace archive {

namespace {

using namespace std::chrono_literals;

// The second field of the generated greeting, after the session number.
constexpr const char* kServerName = "PELARC";
constexpr const char* kNotLoggedOn = "530 Not logged on";
// Format of the local time in the reply to a plain NOOP.
constexpr const char* kClientTimeFormat = "%A, %B %d, %Y %I:%M %p";

// How long an unterminated keep-alive may wait for a line end that a clear session never sends.
constexpr auto kKeepAliveGap = 100ms;
// The pause between the bytes of a split reply, long enough for each to leave as its own segment.
constexpr auto kSplitPause = 2ms;

// substr clamps at the end of s, so a prefix longer than s compares unequal and an empty prefix
// always matches.
bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// The two commands the client sends in clear even when the session is enciphered.
bool may_come_clear(const Command& c) {
    // PASV with an operand and NOOP KEEPALIVE are not among them, so under a key they must come
    // framed.
    return (verb_equals(c.verb, "PASV") && c.operand.empty()) ||
           (verb_equals(c.verb, "NOOP") && starts_with(c.operand, "TIMEOUT"));
}

}  // namespace

void reset_connection(platform::Socket s) {
    // A connect to AF_UNSPEC disconnects a TCP socket; from an open connection it sends a reset.
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    (void)::connect(s, &unspecified, sizeof unspecified);
}

// Dispatch takes the first entry whose name matches the verb. LIST, DLST and FLST share OnList,
// which tells them apart by the verb. BeforeLogon entries are refused once user_ is set, and
// AfterLogon entries until it is.
const Session::Verb Session::kVerbs[] = {
    {"USER", Access::BeforeLogon, &Session::OnUser},
    {"PASS", Access::BeforeLogon, &Session::OnPass},
    {"$+xP", Access::BeforeLogon, &Session::OnSecretLogon},
    {"CLNT", Access::AfterLogon, &Session::OnClient},
    {"KILL", Access::AfterLogon, &Session::OnKill},
    {"NOOP", Access::Any, &Session::OnNoop},
    {"QUIT", Access::Any, &Session::OnQuit},
    {"SITE", Access::AfterLogon, &Session::OnSite},
    {"TYPE", Access::AfterLogon, &Session::OnType},
    {"PASV", Access::AfterLogon, &Session::OnPassive},
    {"STOR", Access::AfterLogon, &Session::OnStore},
    {"CKXF", Access::AfterLogon, &Session::OnCheckCount},
    {"MKD", Access::AfterLogon, &Session::OnMakeFolder},
    {"STOL", Access::AfterLogon, &Session::OnStoreLocal},
    {"RETR", Access::AfterLogon, &Session::OnRetrieve},
    {"LIST", Access::AfterLogon, &Session::OnList},
    {"DLST", Access::AfterLogon, &Session::OnList},
    {"FLST", Access::AfterLogon, &Session::OnList},
    {"ALTR", Access::AfterLogon, &Session::OnAlter},
    {"DELE", Access::AfterLogon, &Session::OnDelete},
    {"RNFR", Access::AfterLogon, &Session::OnRenameFrom},
    {"RNTO", Access::AfterLogon, &Session::OnRenameTo},
    {"CATALOG", Access::AfterLogon, &Session::OnCatalog},
    {"cmd", Access::AfterLogon, &Session::OnCmd},
    {"ABOR", Access::AfterLogon, &Session::OnAbort},
};

Session::Session(SessionHost& host, int64_t number, platform::Socket socket, std::string peer)
    : host_(host), number_(number), socket_(socket), peer_(std::move(peer)) {
    id1_ = std::to_string(number_);
    // Four random digits with leading zeros: random_below(10000) giving 42 yields "0042".
    id2_ = platform::strprintf("%04u", random_below(10000));
    greeting_ = "220-" + id1_ + " " + kServerName + " " + platform::FormatLocalTimeNow("%H%M%S") + " " + id2_;
    // An enciphered session's greeting gets one more field of random hex; a clear-session host
    // omits it.
    if (!host_.clear_sessions()) greeting_ += " " + random_hex(32);
    // A fault rule on the greeting trigger can replace the whole greeting text, and Run applies
    // the same actions again when it sends it.
    if (auto replaced = host_.faults().actions_for(kGreetingTrigger, 1).reply) greeting_ = *replaced;

    // Both sides derive the key from the greeting as it went out, so a scripted greeting works the
    // same way; one whose fields cannot carry a key leaves the session in clear.
    engine::GreetingFields fields = engine::parse_greeting_fields(greeting_);
    // The identifiers are taken back from the first and fourth parsed fields, so with a scripted
    // greeting the server knows the pair the client saw; with fewer than four fields the generated
    // ones stay.
    if (fields.count >= 4) {
        id1_ = fields.field[0];
        id2_ = fields.field[3];
    }
    if (engine::greeting_key_fields_valid(fields)) {
        // The key is sized to the maximum first, then shrunk to the length derive_session_key
        // reports it wrote.
        greeting_key_.resize(engine::kSessionKeyMax);
        greeting_key_.resize(engine::derive_session_key(fields, greeting_key_.data()));
    }
}

void Session::Run() {
    // The catalogue learns of the session before the greeting goes out.
    host_.catalogue().SessionOpened(number_, id2_, peer_);
    // The greeting goes through Respond with the greeting trigger's first-occurrence faults, so it
    // can be closed on, reset, split or silenced. It is encoded with key_ before key_ holds the
    // greeting key.
    if (!Respond(host_.faults().actions_for(kGreetingTrigger, 1), Outcome{{greeting_}})) return;
    // From here on, ReadCommand and Respond work with the greeting key; an empty one leaves the
    // session in clear.
    key_ = greeting_key_;

    for (;;) {
        Extracted message;
        ReadStatus status = ReadCommand(message);
        // A close that leaves unconsumed bytes is traced as a problem before the loop ends.
        if (status == ReadStatus::Closed && !input_.empty())
            host_.trace().Problem(number_, "closed in the middle of a command");
        // Closed, Fatal or a false from Process ends Run; the socket is left to the server.
        if (status != ReadStatus::Command || !Process(message)) return;
    }
}

bool Session::Process(const Extracted& message) {
    host_.trace().Received(number_, message.line);
    Command c = parse_command_line(message.line);
    // Counts are kept per upper-cased verb, so "stor" and "STOR" share one count. The second store
    // of the session gets occurrence 2, which is the number the fault rules match.
    int occurrence = ++counts_[upper_ascii(c.verb)];
    // Any other verb clears the flag, so only an ABOR that directly follows the server's own 426
    // is taken as the late one.
    if (!verb_equals(c.verb, "ABOR")) ended_with_426_ = false;
    FaultActions fault = host_.faults().actions_for(c.verb, occurrence);
    Outcome outcome = Dispatch(c, message.framed, fault);
    // When the handler has already sent its first reply with the faults applied, as a transfer
    // does, the faults are not applied a second time.
    return Respond(outcome.answered ? FaultActions{} : fault, std::move(outcome));
}

// Loops until input_ holds a whole command, reading at most 16 KiB per receive.
Session::ReadStatus Session::ReadCommand(Extracted& out) {
    char buf[16384];
    for (;;) {
        out = extract_message(input_, key_);
        if (out.status == ExtractStatus::Message) {
            // Only the extracted command's bytes are removed; a following command stays in input_
            // for the next call.
            input_.erase(0, out.consumed);
            return ReadStatus::Command;
        }
        if (out.status == ExtractStatus::Fatal) {
            host_.trace().Problem(number_, out.error);
            return ReadStatus::Fatal;
        }
        // A keep-alive with no line end is taken as the command if nothing more arrives within
        // kKeepAliveGap. If bytes do arrive, they are read and extraction is tried again.
        if (is_bare_keepalive(input_)) {
            std::vector<platform::Socket> read{socket_}, write;
            if (platform::SelectWait(read, write, kKeepAliveGap) == 0) {
                out.status = ExtractStatus::Message;
                out.line = std::move(input_);
                input_.clear();
                return ReadStatus::Command;
            }
        }
        long n = platform::RecvSome(socket_, buf, sizeof buf);
        // An interrupted receive is retried; zero bytes or another error ends the read with
        // Closed.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return ReadStatus::Closed;
        input_.append(buf, static_cast<size_t>(n));
        last_input_at_ = std::chrono::steady_clock::now();
    }
}

Session::Outcome Session::Dispatch(const Command& c, bool framed, const FaultActions& fault) {
    // Under a key, an unframed command gets 500 unless it is one of the two that may come clear.
    if (!key_.empty() && !framed && !may_come_clear(c)) return {{"500 Command must be enciphered"}};
    // While data flows only what concerns the transfer or the session is answered.
    if (active_ && !verb_equals(c.verb, "NOOP") && !verb_equals(c.verb, "ABOR") &&
        !verb_equals(c.verb, "QUIT"))
        return {{"503 Transfer in progress"}};
    for (const Verb& v : kVerbs) {
        if (!verb_equals(v.name, c.verb)) continue;
        if (v.access == Access::AfterLogon && !user_) return {{kNotLoggedOn}};
        if (v.access == Access::BeforeLogon && user_) return {{"503 Already logged on"}};
        return (this->*v.handler)(c, fault);
    }
    // Before logon an unknown verb gets the same 530 as a known verb that needs logon.
    return {{user_ ? "500 Unknown command" : kNotLoggedOn}};
}

// Close and reset beat every other action and send nothing. A fault reply replaces the first
// reply, or becomes the only one; extra lines are then appended, and silence drops all of them.
// For example, {"200 OK"} with reply "500 X" and extra {"421 Bye"} sends "500 X" and "421 Bye" and
// ends the session.
bool Session::Respond(const FaultActions& fault, Outcome outcome) {
    if (fault.close) {
        host_.trace().Problem(number_, "closing instead of replying");
        return false;
    }
    if (fault.reset) {
        host_.trace().Problem(number_, "resetting the connection instead of replying");
        reset_connection(socket_);
        return false;
    }
    if (fault.reply) {
        if (outcome.replies.empty())
            outcome.replies.push_back(*fault.reply);
        else
            outcome.replies.front() = *fault.reply;
    }
    for (const std::string& e : fault.extra) outcome.replies.push_back(e);
    if (fault.silence) outcome.replies.clear();

    // Trace first: a test that sees the line knows the bytes are on their way. A reply of several
    // lines (cmd output) is one frame but one trace line per line.
    std::vector<std::string> encoded;
    for (size_t i = 0; i < outcome.replies.size(); ++i) {
        std::string_view text = outcome.replies[i];
        // Each CRLF-separated line is traced on its own, so "a\r\nb" traces "a" and then "b",
        // while encode_reply still gets the whole text as one reply.
        for (size_t end; (end = text.find("\r\n")) != std::string_view::npos; text.remove_prefix(end + 2))
            host_.trace().Sent(number_, text.substr(0, end));
        host_.trace().Sent(number_, text);
        // The fault's reply form applies to the first reply only.
        ReplyForm form = i == 0 && fault.form ? *fault.form : ReplyForm{};
        encoded.push_back(encode_reply(outcome.replies[i], form, key_));
    }

    bool ok = true;
    // Sends the first half of all pending bytes, held ones included, and then ends the session: 7
    // bytes send 3.
    if (fault.close_mid) {
        std::string all = std::move(held_);
        held_.clear();
        for (const std::string& e : encoded) all += e;
        Send(all.substr(0, all.size() / 2), fault.split);
        host_.trace().Problem(number_, "closing in the middle of a reply");
        return false;
    }
    for (size_t i = 0; i < encoded.size() && ok; ++i) {
        // The coalesce fault holds the first reply back so it leaves in the same send as the next
        // reply, whether that reply comes in this call or in a later Respond.
        if (i == 0 && fault.coalesce) {
            held_ += encoded[i];
            continue;
        }
        // held_ is emptied into each send, so held bytes go out ahead of the next reply.
        std::string bytes = std::move(held_);
        held_.clear();
        bytes += encoded[i];
        ok = Send(bytes, fault.split);
    }
    if (!ok) return false;
    // A server ends a session by saying 421; the client takes it as the end at any time.
    for (const std::string& r : outcome.replies)
        if (starts_with(r, "421")) return false;
    // QUIT sets close.
    return !outcome.close;
}

// Without split, it loops until every byte is written, retrying on EINTR. With split, each byte is
// its own send, with kSplitPause before all but the first, so a 10-byte reply takes 10 sends and 9
// pauses. A zero or failed send makes it return false.
bool Session::Send(const std::string& bytes, bool split) {
    if (!split) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            long n = platform::SendSome(socket_, bytes.data() + sent, bytes.size() - sent);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(kSplitPause);
        long n;
        do {
            n = platform::SendSome(socket_, bytes.data() + i, 1);
        } while (n < 0 && errno == EINTR);
        if (n != 1) return false;
    }
    return true;
}

Session::Outcome Session::OnUser(const Command& c, const FaultActions&) {
    // Under a session key, the clear USER/PASS logon is refused and $+xP is the way to log on.
    if (!key_.empty()) return {{"530 Logon must use the session key"}};
    // The answer is the same whoever is named, so that it does not tell which users exist.
    user_target_ = c.operand;
    // A second USER before PASS replaces the target.
    return {{"331 Password required"}};
}

Session::Outcome Session::OnPass(const Command& c, const FaultActions&) {
    // PASS needs a pending USER target.
    if (!user_target_) return {{"503 Login with USER first"}};
    std::string target = std::move(*user_target_);
    // The target is spent whether or not the logon succeeds, so a retry needs USER again.
    user_target_.reset();
    return LogOn(target, c.operand);
}

Session::Outcome Session::OnSecretLogon(const Command& c, const FaultActions&) {
    // This logon needs a session key. An operand that split_secret_logon cannot split into target
    // and password gets 530.
    if (key_.empty()) return {{"530 Logon needs a session key"}};
    auto secret = split_secret_logon(c.operand);
    if (!secret) return {{"530 Login failed"}};
    return LogOn(secret->target, secret->password);
}

Session::Outcome Session::LogOn(const std::string& target, const std::string& password) {
    // The decision is given today's local date as YYYYMMDD.
    LogonDecision d =
        decide_logon(host_.catalogue(), target, password, platform::FormatLocalTimeNow("%Y%m%d"));
    // On success, both the catalogue and the host learn the user. A failure leaves user_ unset and
    // sends only the decision's reply.
    if (d.user) {
        user_ = std::move(d.user);
        host_.catalogue().SessionLoggedOn(number_, user_->enterprise, user_->userid);
        host_.SessionUser(number_, user_->id);
    }
    return {{d.reply}};
}

Session::Outcome Session::OnClient(const Command& c, const FaultActions&) {
    auto info = parse_client_info(c.operand);
    // A syntax error is answered without recording anything.
    if (!info) return {{"501 Syntax: CLNT <client> <ipv4> <mac>"}};
    host_.catalogue().SessionClient(number_, info->client_text, info->ipv4, info->mac);
    client_ = std::move(info);
    return {{"200 OK"}};
}

Session::Outcome Session::OnKill(const Command& c, const FaultActions&) {
    auto pair = parse_session_pair(c.operand);
    if (!pair) return {{"501 Syntax: KILL <id1> <id2>"}};
    // Own means the pair names this session; NotFound falls through to the reply after the switch.
    switch (host_.EndSession(pair->id1, pair->id2, number_)) {
        case EndResult::Ended:
            return {{"200 Session ended"}};
        case EndResult::Own:
            return {{"501 Cannot end the own session"}};
        case EndResult::NotFound:
            break;
    }
    return {{"501 Session not found"}};
}

Session::Outcome Session::OnNoop(const Command& c, const FaultActions&) {
    // The client's last notice after a reply time-out: nothing is read any more.
    if (starts_with(c.operand, "TIMEOUT")) {
        host_.catalogue().AddMessage(number_, "timeout", c.operand);
        return {};
    }
    if (!user_) return {{kNotLoggedOn}};
    // KEEPALIVE gets a bare 200 OK and records no message.
    if (starts_with(c.operand, "KEEPALIVE")) return {{"200 OK"}};
    // Any other NOOP records its message text when extract_msg_text finds one, and gets the local
    // time.
    if (auto msg = extract_msg_text(c.operand)) host_.catalogue().AddMessage(number_, "noop", *msg);
    return {{"200 - " + platform::FormatLocalTimeNow(kClientTimeFormat)}};
}

Session::Outcome Session::OnQuit(const Command& c, const FaultActions&) {
    if (auto msg = extract_msg_text(c.operand)) host_.catalogue().AddMessage(number_, "quit", *msg);
    // QUIT has no reply lines; close makes Respond end the session after any fault lines are sent.
    return {{}, true};
}

}  // namespace archive
