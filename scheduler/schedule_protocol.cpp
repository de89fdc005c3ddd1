/*
 * Holds the line protocol between the scheduler client and server. Request builders produce "verb
 * arguments" lines, and ParseServerLine matches a line's start against kVerbs, then pulls fields
 * out at offsets fixed per verb. On the client side, LineCollector splits received bytes into CR
 * LF lines, ClassifyReplyLine sorts them, and the next-run value travels as six numbers. ListBlock
 * renders one item as "Tag:value" lines, each ended by CR LF, with line ends inside values turned
 * into blanks.
 */
#include "scheduler/schedule_protocol.h"

#include <climits>
#include <cstdio>

#include "scheduler/schedule_item.h"

namespace schedule_protocol {

namespace {

// substr clamps to the text's length, so a text shorter than the prefix compares unequal rather
// than throwing.
bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// An index at or past the end gives an empty view, e.g. a bare "find" with nothing after it.
std::string_view From(std::string_view text, size_t index) {
    return index < text.size() ? text.substr(index) : std::string_view();
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a number as LeadingNumber does and says where it ended; false when there was none.
bool ScanNumber(std::string_view text, size_t* pos, int* value) {
    size_t i = *pos;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    // A '+' is skipped. A sign with no digit after it is no number.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    long long n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Digits stop accumulating once n passes INT_MAX + 1, so no run of digits can overflow,
        // and the clamp below then holds. E.g. "99999999999" gives INT_MAX, and "-2147483648"
        // gives exactly INT_MIN.
        if (n <= static_cast<long long>(INT_MAX) + 1) n = n * 10 + (text[i] - '0');
    }
    if (negative) n = -n;
    if (n > INT_MAX) n = INT_MAX;
    if (n < INT_MIN) n = INT_MIN;
    *value = static_cast<int>(n);
    *pos = i;
    return true;
}

// Takes text up to the next `separator` from *rest; false when there is none.
bool TakeUntil(std::string_view* rest, char separator, std::string* out) {
    // On failure, neither *rest nor *out is touched.
    const size_t at = rest->find(separator);
    if (at == std::string_view::npos) return false;
    *out = std::string(rest->substr(0, at));
    rest->remove_prefix(at + 1);
    return true;
}

// Prefixes ending in a blank need that blank, so "res " does not match "resu 3". "resu 3" falls
// through to "resu ".
struct VerbEntry {
    const char* prefix;
    Verb verb;
};

// The protocol's order: the first entry whose text begins the line wins.
constexpr VerbEntry kVerbs[] = {
    {"logon", Verb::kLogon},  {"quit", Verb::kQuit},    {"lock", Verb::kLock},
    {"ulck", Verb::kUnlock},  {"strt", Verb::kStart},   {"stop", Verb::kStop},
    {"stat", Verb::kStatus},  {"add", Verb::kAdd},      {"del ", Verb::kDelete},
    {"can ", Verb::kCancel},  {"lwrt", Verb::kWrite},   {"nxrt", Verb::kNextRun},
    {"res ", Verb::kReset},   {"run ", Verb::kRun},     {"resu ", Verb::kResume},
    {"getn", Verb::kGetNext}, {"geti", Verb::kGetItem}, {"getd", Verb::kGetDescriptions},
    {"chg ", Verb::kChange},  {"hold", Verb::kHold},    {"rlse", Verb::kRelease},
    {"find", Verb::kFind},    {"rnam", Verb::kRename},  {"list", Verb::kList},
    {"rfsh", Verb::kRefresh}, {"glfp", Verb::kLogPath},
};

// Every argument is an int, so the format may hold only int conversions. Unused arguments are
// ignored, and text past 95 characters is cut.
std::string Printf(const char* format, int a, int b = 0, int c = 0, int d = 0, int e = 0) {
    char text[96];
    std::snprintf(text, sizeof text, format, a, b, c, d, e);
    return text;
}

// Each field is reduced into range before formatting, e.g. 25:70 becomes 01:10, shown as "01:10
// AM".
std::string TimeOfDayText(const platform::SystemTime& t) {
    return OleDate::FromParts(2000, 1, 1, t.hour % 24, t.minute % 60, t.second % 60).Format("%I:%M %p");
}

// When no list is live, the list-based flags, Lmod and Rete stay blank.
const CScheduledItemFileList* FirstLiveList(const CScheduledItem& item) {
    for (const auto& list : item.lists)
        if (list && !list->IsDeleted()) return list.get();
    return nullptr;
}

}  // namespace

// ---- requests ----

std::string LogonRequest(const std::string& enterprise, const std::string& userid) {
    // The closing "/" is needed: the server marks a logon complete only when a "/" follows the
    // userid.
    return "logon " + enterprise + "/" + userid + "/";
}
std::string GetNextRequest(int cursor, const std::string& work_file) {
    return "getn " + std::to_string(cursor) + " " + work_file;
}
std::string GetItemRequest(int number, const std::string& work_file) {
    return "geti " + std::to_string(number) + " " + work_file;
}
std::string ChangeRequest(int number, bool add_lists, const std::string& work_file) {
    // "chg N F,work": the server reads two numbers after "chg" and takes the work file from after
    // the first comma.
    return "chg " + std::to_string(number) + " " + (add_lists ? "1" : "0") + "," + work_file;
}
std::string DeleteRequest(int number) {
    return "del " + std::to_string(number);
}
std::string AddRequest(const std::string& work_file) {
    return "add " + work_file;
}
std::string ItemCommandRequest(const char* verb, int number) {
    return std::string(verb) + " " + std::to_string(number);
}
std::string FindRequest(const std::string& enterprise, const std::string& userid,
                        const std::string& work_file) {
    return "find " + enterprise + "/" + userid + "/" + work_file;
}
std::string RenameRequest(const std::string& kind, const std::string& old_name, const std::string& new_name,
                          const std::string& enterprise, bool apply) {
    // The server splits at the first blank and then at each "/", so the fields come back in this
    // order, and apply is true only for the exact text "true".
    return "rnam " + kind + " " + old_name + "/" + new_name + "/" + enterprise + "/" +
           (apply ? "true" : "false");
}

std::string NumberedWorkFile(const std::string& folder, int number) {
    return folder + "/" + std::to_string(number) + ".wrk";
}
std::string AddWorkFile(const std::string& folder) {
    return folder + "/add.wrk";
}
std::string FindWorkFile(const std::string& folder) {
    return folder + "/find.wrk";
}

// Strips a trailing "/" plus the scheduler name, e.g. "<folder>/" + kSchedulerName gives
// "<folder>". Any other path, or that tail alone, gives an empty string.
std::string FolderOfLogPath(const std::string& log_path) {
    const std::string tail = std::string("/") + kSchedulerName;
    if (log_path.size() <= tail.size() ||
        log_path.compare(log_path.size() - tail.size(), tail.size(), tail) != 0)
        return "";
    return log_path.substr(0, log_path.size() - tail.size());
}

// ---- server side ----

std::string_view CutLine(std::string_view line) {
    return line.substr(0, kMaxLineChars);
}

// 0 when no number starts the text, e.g. "abc" gives 0, while "  -12x" gives -12.
int LeadingNumber(std::string_view text) {
    size_t pos = 0;
    int value = 0;
    return ScanNumber(text, &pos, &value) ? value : 0;
}

ServerRequest ParseServerLine(std::string_view whole) {
    const std::string_view line = CutLine(whole);
    ServerRequest r;
    // r.line keeps the cut line, whatever the verb.
    r.line = std::string(line);
    // The first matching prefix wins. A line matching none keeps the default verb and no fields.
    for (const VerbEntry& entry : kVerbs) {
        if (StartsWith(line, entry.prefix)) {
            r.verb = entry.verb;
            break;
        }
    }
    switch (r.verb) {
        case Verb::kLogon: {
            // "logon " is six characters. Enterprise runs to the first "/" and userid to the next,
            // so "logon acme/bob/" is complete, while "logon acme/bob" has no userid.
            std::string_view rest = From(line, 6);
            r.has_enterprise = TakeUntil(&rest, '/', &r.enterprise);
            r.has_userid = r.has_enterprise && TakeUntil(&rest, '/', &r.userid);
            r.complete = r.has_userid;
            break;
        }
        case Verb::kAdd:
            r.work_file = std::string(From(line, 4));
            break;
        case Verb::kDelete:
        case Verb::kCancel:
        case Verb::kReset:
        case Verb::kRun:
            // Offset 4 is just past "del ", "can ", "res " and "run ".
            r.number = LeadingNumber(From(line, 4));
            break;
        case Verb::kResume:
        case Verb::kHold:
        case Verb::kRelease:
            // Offset 5 skips the five-character "resu ", and "hold" or "rlse" with their blank.
            r.number = LeadingNumber(From(line, 5));
            break;
        case Verb::kGetNext:
        case Verb::kGetItem: {
            r.number = LeadingNumber(From(line, 4));
            // The work file is everything after the first blank from index 5 on, the one after the
            // number. E.g. "getn 12 w.wrk" has its blank at 7, giving number 12 and "w.wrk".
            const size_t blank = line.size() > 5 ? line.find(' ', 5) : std::string_view::npos;
            if (blank != std::string_view::npos) r.work_file = std::string(line.substr(blank + 1));
            break;
        }
        case Verb::kChange: {
            size_t pos = 3;
            // The flag is read only when a number was found. E.g. "chg 7 1,w.wrk" gives number 7,
            // flag 1 and work file "w.wrk".
            ScanNumber(line, &pos, &r.number) && ScanNumber(line, &pos, &r.flag);
            const size_t comma = line.size() > 4 ? line.find(',', 4) : std::string_view::npos;
            if (comma != std::string_view::npos) r.work_file = std::string(line.substr(comma + 1));
            break;
        }
        case Verb::kFind: {
            std::string_view rest = From(line, 5);
            // The work file is whatever follows the second "/". Without both slashes, the request
            // is incomplete and has no work file.
            r.complete = TakeUntil(&rest, '/', &r.enterprise) && TakeUntil(&rest, '/', &r.userid);
            if (r.complete) r.work_file = std::string(rest);
            break;
        }
        case Verb::kRename: {
            std::string_view rest = From(line, 5);
            std::string flag;
            // kind runs to the first blank. Old name, new name and enterprise each run to a "/",
            // and the rest must be exactly "true" for apply.
            r.complete = TakeUntil(&rest, ' ', &r.kind) && TakeUntil(&rest, '/', &r.old_name) &&
                         TakeUntil(&rest, '/', &r.new_name) && TakeUntil(&rest, '/', &r.enterprise);
            if (r.complete) r.apply = rest == "true";
            break;
        }
        default:
            break;
    }
    return r;
}

// ---- client side ----

ReplyLine ClassifyReplyLine(std::string_view line) {
    // The order matters: exact "ok" forms come before the general "ok:" prefix, so "ok:true" is
    // kOkTrue, not kOkValue.
    if (StartsWith(line, "err")) return ReplyLine::kError;
    if (line == "ok") return ReplyLine::kOk;
    if (line == "ok:true") return ReplyLine::kOkTrue;
    if (line == "ok:false") return ReplyLine::kOkFalse;
    if (StartsWith(line, "ok:")) return ReplyLine::kOkValue;
    if (StartsWith(line, "msg:")) return ReplyLine::kMessage;
    return ReplyLine::kData;
}

// Whole CR LF lines go out without their ends, and the unfinished tail is kept for the next call,
// so a CR and LF split across two reads still join. Returns false when the kept tail exceeds
// kMaxPendingBytes; lines found in this call are still delivered.
bool LineCollector::Add(std::string_view bytes, std::vector<std::string>* lines) {
    pending_.append(bytes);
    size_t start = 0;
    for (;;) {
        const size_t end = pending_.find("\r\n", start);
        if (end == std::string::npos) break;
        lines->emplace_back(pending_, start, end - start);
        start = end + 2;
    }
    pending_.erase(0, start);
    return pending_.size() <= kMaxPendingBytes;
}

// Expects exactly six numbers, year to second, separated by blanks and with nothing after them.
// Any shortfall, trailing text or invalid date gives the Complete sentinel. FormatNextRunValue
// writes this same form.
OleDate ParseNextRunValue(std::string_view value) {
    int parts[6] = {};
    size_t pos = 0;
    for (int& part : parts) {
        if (!ScanNumber(value, &pos, &part)) return OleDate::Complete();
    }
    if (pos != value.size()) return OleDate::Complete();
    const OleDate date = OleDate::FromParts(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]);
    return date.IsValid() ? date : OleDate::Complete();
}

std::string FormatNextRunValue(const OleDate& date) {
    return date.Format("%Y %m %d %H %M %S");
}

// ---- the "list" block ----

std::vector<std::string> ListBlockLines(const CScheduledItem& item, const ListFormat& format,
                                        int64_t bytes_done, int64_t bytes_total) {
    std::vector<std::string> out;
    const std::string date_format = format.date_time_format.substr(0, 8);
    const CScheduledItemFileList* live = FirstLiveList(item);

    out.push_back("Item:" + item.number_text);
    if (item.IsHeld()) out.push_back("Held:Held");
    const CScheduledItemFileList* head = item.lists.empty() ? nullptr : item.lists.front().get();
    // The file name is shown only for one list holding one file and no folders. Anything else
    // reads "Multiple Files".
    const bool single = item.CountLists() == 1 && head && head->files.size() == 1 && head->folders.empty();
    out.push_back("Name:" + (single ? head->files.front() : std::string("Multiple Files")));

    static const char* const kFrequencies[] = {"Once", "Hourly", "Daily", "Weekly", "Monthly", "Every N min"};
    const bool known = item.frequency >= 0 && item.frequency <= 5;
    // A frequency this program does not know is named as a number rather than taken for another.
    out.push_back("Freq:" + (known ? std::string(kFrequencies[item.frequency])
                                   : "Unknown(" + std::to_string(item.frequency) + ")"));
    switch (item.frequency) {
        case kOnce: {
            const platform::SystemTime& d = item.once_date;
            out.push_back("Date:" + OleDate::FromParts(d.year, d.month, d.day).Format(date_format.c_str()));
            out.push_back("Time:" + TimeOfDayText(item.time_of_day));
            break;
        }
        case kHourly:
        case kEveryMinutes: {
            const platform::SystemTime& s = item.between_start;
            const platform::SystemTime& e = item.between_end;
            // A window of 00:00 to 23:59 shows the minutes alone. Otherwise, e.g. 15 between 08:00
            // and 17:30 gives "15 (08:00-17:30)".
            if (s.hour == 0 && s.minute == 0 && e.hour == 23 && e.minute == 59)
                out.push_back("Time:" + std::to_string(item.minutes));
            else
                out.push_back("Time:" + Printf("%d (%02d:%02d-%02d:%02d)", item.minutes, s.hour, s.minute,
                                               e.hour, e.minute));
            break;
        }
        case kDaily:
            out.push_back("Time:" + TimeOfDayText(item.time_of_day));
            break;
        case kWeekly: {
            out.push_back("Time:" + TimeOfDayText(item.time_of_day));
            // Each letter is one day from bit 0, and days not set become blanks, e.g. only bits 1
            // and 3 give " M W   ".
            std::string days = "SMTWTFS";
            for (int bit = 0; bit < 7; ++bit)
                if ((item.weekdays & (1 << bit)) == 0) days.replace(static_cast<size_t>(bit), 1, " ");
            out.push_back("Date:" + days);
            break;
        }
        case kMonthly:
            out.push_back("Date:" + item.day_of_month);
            out.push_back("Time:" + TimeOfDayText(item.time_of_day));
            break;
        default:
            break;
    }

    // Seven fixed columns: 1 A, 2 R, 3 I, 5 S, 6 V, with columns 0 and 4 always blank.
    std::string flags = "       ";
    if (live && live->archive) flags.replace(1, 1, "A");
    if (live && live->replace) flags.replace(2, 1, "R");
    if (live && live->include_sub_folders) flags.replace(3, 1, "I");
    if (item.shutdown) flags.replace(5, 1, "S");
    if (live && live->keep_versions) flags.replace(6, 1, "V");
    out.push_back("Flag:" + flags);
    out.push_back("Desc:" + item.description);
    out.push_back("Ente:" + item.enterprise);
    out.push_back("User:" + item.userid);
    out.push_back("Lmod:" + (live ? live->modified_timestamp : std::string()));
    out.push_back("Rete:" + (live ? live->retention_value + " " + live->retention_unit : std::string(" ")));

    const bool never_run = item.last_run_started == OleDate::Never();
    out.push_back("Lrun:" + (never_run ? std::string("Never")
                                       : item.last_run_started.Format(format.date_time_format.c_str())));
    out.push_back("Nrun:" + (item.next_run == OleDate::Complete()
                                 ? std::string("Complete")
                                 : item.next_run.Format(format.date_time_format.c_str())));
    std::string rc;
    // Code 0 reads "NOT RUN YET" until a run has started. Codes 20 and 21 are named, and any other
    // code is "FAILED(n)".
    switch (item.return_code) {
        case 0:
            rc = never_run ? "NOT RUN YET" : Printf("OK(%d)", 0);
            break;
        case 20:
            rc = "CANCELLED";
            break;
        case 21:
            rc = "INCOMPLETE";
            break;
        default:
            rc = Printf("FAILED(%d)", item.return_code);
    }
    out.push_back("Retc:" + rc);
    // While running, the tag is upper case "LEND". A nonzero total gives a percent held between 0
    // and 99, e.g. 750 of 1000 gives 75, so a running item never shows 100.
    if (item.IsRunning()) {
        if (item.cancel) {
            out.push_back("LEND:CANCEL IN PROGRESS");
        } else if (bytes_total != 0) {
            const long double ratio =
                static_cast<long double>(bytes_done) * 100 / static_cast<long double>(bytes_total);
            const int64_t percent = ratio >= 99 ? 99 : ratio <= 0 ? 0 : static_cast<int64_t>(ratio);
            out.push_back("LEND:" + Printf("IN PROGRESS (%d%%) ", static_cast<int>(percent)));
        } else {
            out.push_back("LEND:IN PROGRESS");
        }
    } else if (item.last_run_finished == OleDate::Never()) {
        // A run that never finished keeps the tag with a single blank value.
        out.push_back("Lend: ");
    } else {
        out.push_back("Lend:" + item.last_run_finished.Format(format.date_time_format.c_str()));
    }
    return out;
}

std::string ListBlock(const CScheduledItem& item, const ListFormat& format, int64_t bytes_done,
                      int64_t bytes_total) {
    std::string block;
    for (const std::string& line : ListBlockLines(item, format, bytes_done, bytes_total)) {
        // A value holding a line end would end the block early or pose as a final line.
        block += OneLine(line);
        block += "\r\n";
    }
    return block;
}

// The length stays the same: each CR or LF becomes one blank.
std::string OneLine(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

}  // namespace schedule_protocol
