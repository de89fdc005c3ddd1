/*
 * Parses fault-rule text into FaultActions and finds the actions that apply to one command.
 * parse_fault_rule splits '<trigger>[#n]' from a comma-separated action list. It handles reply
 * texts and extra texts itself, because they may contain commas, and hands each other word to
 * parse_flag. FaultPlan::actions_for merges, in rule order, every rule whose trigger matches
 * without regard to case and whose occurrence is 0 or equal. As a result, flags accumulate, later
 * texts and numbers replace earlier ones, and extra lines are appended.
 */
#include "server/faults.h"

#include <charconv>

#include "server/command.h"

namespace archive {

namespace {

constexpr std::string_view kReply = "reply:";
constexpr std::string_view kExtra = "extra:";
constexpr std::string_view kFrameType = "frametype:";
constexpr std::string_view kCount = "count:";
constexpr std::string_view kDataClose = "data-close:";
constexpr std::string_view kSlow = "slow:";
constexpr std::string_view kPasvAddress = "pasv-addr:";
constexpr std::string_view kDataReset = "data-reset:";
constexpr std::string_view kHoldAt = "hold-at:";
constexpr std::string_view kFinalReply = "final-reply:";

bool is_ipv4(std::string_view s) {
    int parts = 0;
    size_t start = 0;
    // Looping while start <= size makes a trailing dot yield an empty part, which is then refused.
    while (start <= s.size()) {
        size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) dot = s.size();
        unsigned v = 0;
        std::string_view part = s.substr(start, dot - start);
        if (part.empty() || part.size() > 3) return false;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
        if (ec != std::errc() || end != part.data() + part.size() || v > 255) return false;
        ++parts;
        start = dot + 1;
    }
    return parts == 4;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

template <typename T>
bool parse_number(std::string_view s, T& out) {
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// Words match exactly and case-sensitively. clear, frame0 and frametype all set form, so the last
// of them in a rule wins.
bool parse_flag(std::string_view word, FaultActions& a, std::string* error) {
    if (word == "split") {
        a.split = true;
    } else if (word == "coalesce") {
        a.coalesce = true;
    } else if (word == "silence") {
        a.silence = true;
    } else if (word == "close") {
        a.close = true;
    } else if (word == "close-mid") {
        a.close_mid = true;
    } else if (word == "clear") {
        a.form = ReplyForm{ReplyForm::Kind::ClearLine, 0};
    } else if (word == "frame0") {
        a.form = ReplyForm{ReplyForm::Kind::Frame, 0};
    } else if (word == "early-complete") {
        a.early_complete = true;
    } else if (word == "cr-only") {
        a.cr_only = true;
    } else if (word == "framed") {
        a.framed_listing = true;
    } else if (word == "framed-split") {
        a.framed_split = true;
    } else if (word == "colon-split") {
        a.colon_split = true;
    } else if (word == "no-accept") {
        a.no_accept = true;
    } else if (word == "reset") {
        a.reset = true;
    } else if (word == "final-reset") {
        a.final_reset = true;
    } else if (word == "final-close") {
        a.final_close = true;
    } else if (word == "final-silence") {
        a.final_silence = true;
    } else if (starts_with(word, kDataReset) || starts_with(word, kHoldAt)) {
        const bool reset = starts_with(word, kDataReset);
        uint64_t n = 0;
        if (!parse_number(word.substr(reset ? kDataReset.size() : kHoldAt.size()), n)) {
            *error =
                std::string(reset ? "data-reset" : "hold-at") + " takes a byte count: " + std::string(word);
            return false;
        }
        (reset ? a.data_reset : a.hold_at) = n;
    } else if (starts_with(word, kCount)) {
        std::string_view n = word.substr(kCount.size());
        int64_t delta = 0;
        // The sign is required and is split off before the digits are parsed: 'count:-5' gives -5,
        // 'count:5' is refused, and 'count:--5' is refused by the delta < 0 test.
        if (n.empty() || (n[0] != '+' && n[0] != '-') || !parse_number(n.substr(1), delta) || delta < 0) {
            *error = "count takes +N or -N: " + std::string(word);
            return false;
        }
        a.count_delta = n[0] == '-' ? -delta : delta;
    } else if (starts_with(word, kDataClose)) {
        uint64_t n = 0;
        if (!parse_number(word.substr(kDataClose.size()), n)) {
            *error = "data-close takes a byte count: " + std::string(word);
            return false;
        }
        a.data_close = n;
    } else if (starts_with(word, kSlow)) {
        unsigned ms = 0;
        if (!parse_number(word.substr(kSlow.size()), ms) || ms > 60000) {
            *error = "slow takes milliseconds up to 60000: " + std::string(word);
            return false;
        }
        a.slow = std::chrono::milliseconds(ms);
    } else if (starts_with(word, kPasvAddress)) {
        std::string_view address = word.substr(kPasvAddress.size());
        if (!is_ipv4(address)) {
            *error = "pasv-addr takes a dotted IPv4 address: " + std::string(word);
            return false;
        }
        // The address is kept as text, after is_ipv4 has checked its form.
        a.pasv_address.emplace(address);
    } else if (starts_with(word, kFrameType)) {
        unsigned type = 0;
        if (!parse_number(word.substr(kFrameType.size()), type) || type > 255) {
            *error = "frame type must be 0 to 255: " + std::string(word);
            return false;
        }
        a.form = ReplyForm{ReplyForm::Kind::Frame, static_cast<uint8_t>(type)};
    } else {
        *error = "unknown fault action: " + std::string(word);
        return false;
    }
    return true;
}

}  // namespace

// Optional members count when they are set, even to zero, so 'data-close:0' or 'count:+0' alone
// makes any() true.
bool FaultActions::any() const {
    return split || coalesce || silence || close || close_mid || form || reply || !extra.empty() ||
           count_delta || data_close || early_complete || cr_only || framed_listing || framed_split ||
           colon_split || slow || no_accept || pasv_address || data_reset || reset || hold_at ||
           final_fault();
}

void FaultActions::merge(const FaultActions& other) {
    split |= other.split;
    coalesce |= other.coalesce;
    silence |= other.silence;
    close |= other.close;
    close_mid |= other.close_mid;
    // An optional is replaced only when the other rule sets it, so an unset field never clears an
    // earlier rule's value.
    if (other.form) form = other.form;
    if (other.reply) reply = other.reply;
    extra.insert(extra.end(), other.extra.begin(), other.extra.end());
    if (other.count_delta) count_delta = other.count_delta;
    if (other.data_close) data_close = other.data_close;
    early_complete |= other.early_complete;
    cr_only |= other.cr_only;
    framed_listing |= other.framed_listing;
    framed_split |= other.framed_split;
    colon_split |= other.colon_split;
    if (other.slow) slow = other.slow;
    no_accept |= other.no_accept;
    if (other.pasv_address) pasv_address = other.pasv_address;
    if (other.data_reset) data_reset = other.data_reset;
    reset |= other.reset;
    if (other.hold_at) hold_at = other.hold_at;
    final_reset |= other.final_reset;
    final_close |= other.final_close;
    final_silence |= other.final_silence;
    if (other.final_reply) final_reply = other.final_reply;
}

std::optional<FaultRule> parse_fault_rule(std::string_view text, std::string* error) {
    std::string ignored;
    // A null error pointer is pointed at a local string, so the messages below can always be
    // written.
    if (!error) error = &ignored;
    size_t eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) {
        *error = "a fault rule is <trigger>=<action>: " + std::string(text);
        return std::nullopt;
    }
    FaultRule rule;
    std::string_view trigger = text.substr(0, eq);
    // '#' starts the occurrence: 'RETR#2=close' applies only to the second RETR of a session. '#0'
    // or a non-number is refused, so occurrence 0 comes only from rules without '#'.
    size_t hash = trigger.find('#');
    if (hash != std::string_view::npos) {
        if (!parse_number(trigger.substr(hash + 1), rule.occurrence) || rule.occurrence < 1) {
            *error = "occurrence must be a number from 1: " + std::string(trigger);
            return std::nullopt;
        }
        trigger = trigger.substr(0, hash);
    }
    if (trigger.empty()) {
        *error = "empty trigger: " + std::string(text);
        return std::nullopt;
    }
    rule.trigger.assign(trigger);

    std::string_view rest = text.substr(eq + 1);
    if (rest.empty()) {
        *error = "no action: " + std::string(text);
        return std::nullopt;
    }
    while (!rest.empty()) {
        const bool final_reply = starts_with(rest, kFinalReply);
        if (final_reply || starts_with(rest, kReply)) {
            std::string_view body = rest.substr(final_reply ? kFinalReply.size() : kReply.size());
            // The text runs to the first ',extra:' or to the end: 'reply:550 a,b,extra:x' gives
            // the reply '550 a,b' and the extra 'x'. rest then restarts at 'extra:', so the extra
            // branch below takes it.
            size_t extra = body.find(std::string(",") + std::string(kExtra));
            (final_reply ? rule.actions.final_reply : rule.actions.reply) =
                std::string(body.substr(0, extra));
            rest = extra == std::string_view::npos ? std::string_view() : body.substr(extra + 1);
            continue;
        }
        if (starts_with(rest, kExtra)) {
            rule.actions.extra.emplace_back(rest.substr(kExtra.size()));
            // An extra text takes the rest of the rule, commas included, so no action can follow
            // it.
            break;
        }
        size_t comma = rest.find(',');
        // An empty word between two commas is an unknown action and fails the whole rule; a
        // trailing comma ends the loop and is accepted.
        if (!parse_flag(rest.substr(0, comma), rule.actions, error)) return std::nullopt;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return rule;
}

FaultActions FaultPlan::actions_for(std::string_view trigger, int occurrence) const {
    FaultActions merged;
    for (const FaultRule& r : rules_) {
        if (!verb_equals(r.trigger, trigger)) continue;
        // Occurrence counting is left to the caller, which passes the number of the current
        // trigger in its session.
        if (r.occurrence != 0 && r.occurrence != occurrence) continue;
        merged.merge(r.actions);
    }
    return merged;
}

}  // namespace archive
