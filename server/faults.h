#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/wire.h"

// Scripted misbehaviour, so that client tests can meet on the wire what a real server or network
// may do: replies split at every byte, two replies in one segment, silence, a close in the middle
// of a reply, other reply texts, other frame forms.
//
// A rule is "<trigger>=<action>[,<action>...]". The trigger is "greeting" or a command verb as
// received (compared without regard to case), optionally "#<n>" for its n-th occurrence in a
// session only (counting from 1). Actions:
//   split            the reply one byte per write, with a short pause between the bytes
//   coalesce         hold the reply back and send it in one write with the next one
//   silence          no reply; the connection stays open
//   close            close the connection instead of replying
//   close-mid        send the first half of the reply bytes, then close
//   clear            this reply as a clear line even in a framed session
//   frame0           this reply as a type-0 frame
//   frametype:<n>    this reply as a frame with type byte n (0 to 255)
//   reply:<text>     this text instead of the reply (for "greeting", instead of the greeting); on
//                    STOR, RETR, LIST, DLST, FLST it replaces the first reply, and a text that does
//                    not start with 1 refuses the transfer
//   extra:<text>     one more reply after it, in a frame or line of its own
// Actions for data transfers (triggers STOR, RETR, LIST, DLST, FLST unless said otherwise):
//   count:+N, count:-N  the completion reports N bytes more or fewer; a later CKXF is checked
//                    against the reported count, as the server believes it
//   data-close:N     close the data connection after N bytes; the client's ABOR within a second
//                    gets the one "426 Transfer aborted", else "426 Connection closed; transfer
//                    aborted" comes instead of the completion
//   early-complete   RETR, LIST: the completion goes out before the last data byte
//   cr-only          listing lines end in CR alone
//   framed           listing data as type-2 frames of whole lines (framed sessions only)
//   framed-split     as framed, each frame written in three chunks with pauses between
//   slow:MS          pause MS milliseconds after each 64 KiB of data
//   no-accept        PASV or the transfer verb: the data connection is never accepted; the
//                    transfer command gets "425 Can't open data connection"
//   pasv-addr:A.B.C.D  PASV: the 227 reply names this address instead
//   data-reset:N     as data-close:N, but the data connection is reset (the client's next receive
//                    or send on it fails) instead of closed in order
//   hold-at:N        the data stops after N bytes (sending: after the last byte when there are
//                    fewer; receiving: or when the client ends the data first) and the data
//                    connection stays open, nothing more read from it (receiving, its buffer is
//                    kept small, so that the client's sends block soon); the final-* action then
//                    stands in for the completion (without one, the data connection closes and the
//                    completion follows)
//   final-reset      instead of the completion, the connection is reset; a held data connection
//                    stays open until the client closes it
//   final-close      instead of the completion, the connection is closed in order (the client's
//                    next receive sees the end); a held data connection stays open until the
//                    client closes it
//   final-silence    no completion and no reply to anything after it; the connections stay open
//                    until the client closes the control connection
//   final-reply:<text>  this text instead of the completion (a 421 ends the session, a held data
//                    connection staying open until the client has gone)
// An action for every trigger:
//   reset            reset the connection instead of replying (the client's next receive fails);
//                    on STOR, RETR, LIST instead of the first reply, the data connection accepted
// The texts of reply:, final-reply: and extra: run to the end of the rule (they may hold
// commas), except that ",extra:" inside a reply text starts an extra action.

namespace archive {

struct FaultActions {
    bool split = false;
    bool coalesce = false;
    bool silence = false;
    bool close = false;
    bool close_mid = false;
    std::optional<ReplyForm> form;
    std::optional<std::string> reply;
    std::vector<std::string> extra;

    std::optional<int64_t> count_delta;
    std::optional<uint64_t> data_close;
    bool early_complete = false;
    bool cr_only = false;
    bool framed_listing = false;
    bool framed_split = false;
    bool colon_split = false;
    std::optional<std::chrono::milliseconds> slow;
    bool no_accept = false;
    std::optional<std::string> pasv_address;
    std::optional<uint64_t> data_reset;

    bool reset = false;
    std::optional<uint64_t> hold_at;
    bool final_reset = false;
    bool final_close = false;
    bool final_silence = false;
    std::optional<std::string> final_reply;
    // One of the final-* actions stands in for the completion.
    bool final_fault() const {
        return final_reset || final_close || final_silence || final_reply.has_value();
    }

    bool any() const;
    // Adds the actions of another matching rule: flags add up, a later text or form wins, extra
    // lines are appended.
    void merge(const FaultActions& other);
};

struct FaultRule {
    std::string trigger;  // "greeting" or a verb
    int occurrence = 0;   // 0: every occurrence
    FaultActions actions;
};

inline constexpr std::string_view kGreetingTrigger = "greeting";

// Parses one rule; on failure returns none and says why in `error`.
std::optional<FaultRule> parse_fault_rule(std::string_view text, std::string* error);

// The rules of one server run. Read-only once built, so every session thread may consult it.
class FaultPlan {
  public:
    FaultPlan() = default;
    explicit FaultPlan(std::vector<FaultRule> rules) : rules_(std::move(rules)) {}

    // The merged actions of every rule for `trigger` whose occurrence matches.
    FaultActions actions_for(std::string_view trigger, int occurrence) const;
    bool empty() const { return rules_.empty(); }

  private:
    std::vector<FaultRule> rules_;
};

}  // namespace archive
