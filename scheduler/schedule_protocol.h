#pragma once
// The schedule-server line protocol, both sides: the request texts the link sends, the server's
// reading of a request line, the client's reading of a reply line, the "list" block of one item
// and the names of the work files that carry items between the two.
//
// Every line ends with CR LF on the wire; the functions here take and give lines without it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scheduler/ole_date.h"

class CScheduledItem;

namespace schedule_protocol {

// A request line is handled as its first 1,023 characters.
inline constexpr size_t kMaxLineChars = 1023;
// Bytes kept without a CR LF before the peer is given up as broken.
inline constexpr size_t kMaxPendingBytes = 65535;
// The scheduler name "glfp" appends to the schedule folder.
inline constexpr const char* kSchedulerName = "PellarySched";

// ---- requests (the link's side) ----
std::string LogonRequest(const std::string& enterprise, const std::string& userid);
std::string GetNextRequest(int cursor, const std::string& work_file);
std::string GetItemRequest(int number, const std::string& work_file);
std::string ChangeRequest(int number, bool add_lists, const std::string& work_file);
std::string DeleteRequest(int number);
std::string AddRequest(const std::string& work_file);
// verb: "hold", "rlse", "can", "run", "resu" or "res".
std::string ItemCommandRequest(const char* verb, int number);
std::string FindRequest(const std::string& enterprise, const std::string& userid,
                        const std::string& work_file);
std::string RenameRequest(const std::string& kind, const std::string& old_name, const std::string& new_name,
                          const std::string& enterprise, bool apply);

// The work files of a folder: folder + "/" + number (or cursor) + ".wrk", "/add.wrk", "/find.wrk".
std::string NumberedWorkFile(const std::string& folder, int number);
std::string AddWorkFile(const std::string& folder);
std::string FindWorkFile(const std::string& folder);
// The schedule folder named by a "glfp" answer (folder + "/PellarySched"); "" when it names none.
std::string FolderOfLogPath(const std::string& log_path);

// ---- the server's reading of a request line ----
enum class Verb {
    kLogon,
    kQuit,
    kLock,
    kUnlock,
    kStart,
    kStop,
    kStatus,
    kAdd,
    kDelete,
    kCancel,
    kWrite,
    kNextRun,
    kReset,
    kRun,
    kResume,
    kGetNext,
    kGetItem,
    kGetDescriptions,
    kChange,
    kHold,
    kRelease,
    kFind,
    kRename,
    kList,
    kRefresh,
    kLogPath,
    kUnknown,
};

struct ServerRequest {
    Verb verb = Verb::kUnknown;
    std::string line;  // the line as handled (cut to 1,023 characters)
    int number = 0;    // item number or cursor
    int flag = 0;      // "chg"'s add-lists flag
    std::string work_file;
    // "logon" and "find": the owner; "rnam": the enterprise.
    std::string enterprise, userid;
    bool has_enterprise = false, has_userid = false;  // "logon": which "/" were found
    std::string kind, old_name, new_name;             // "rnam"
    bool apply = false;                               // "rnam"
    bool complete = true;  // false when a separator "logon", "find" or "rnam" need is missing
};

// The line cut to 1,023 characters.
std::string_view CutLine(std::string_view line);
// The verb by the line's beginning, case-sensitive, first match in the protocol's order; the
// arguments at their positions.
ServerRequest ParseServerLine(std::string_view line);

// A decimal number at the front of text as the C library reads one (blanks, a sign, digits),
// held within int; 0 when there is none.
int LeadingNumber(std::string_view text);

// ---- the client's reading of a reply line ----
enum class ReplyLine {
    kError,    // "err", "err:" + text
    kOk,       // "ok"
    kOkTrue,   // "ok:true"
    kOkFalse,  // "ok:false"
    kOkValue,  // "ok:" + value
    kMessage,  // "msg:" + text, not part of any reply
    kData,     // a data line of the open request
};
ReplyLine ClassifyReplyLine(std::string_view line);

// Cuts a byte stream into CR LF lines. Too much without a line end is a broken peer.
class LineCollector {
  public:
    // Adds received bytes; the complete lines go to `lines` without CR LF. False when more than
    // 65,535 bytes are pending without a CR LF (the collector is then of no further use).
    bool Add(std::string_view bytes, std::vector<std::string>* lines);
    size_t Pending() const { return pending_.size(); }

  private:
    std::string pending_;
};

// "nxrt"'s answer without "ok:" ("%Y %m %d %H %M %S"); 9999-12-31 00:00:00 for anything else.
OleDate ParseNextRunValue(std::string_view value);
std::string FormatNextRunValue(const OleDate& date);

// ---- the "list" block ----
struct ListFormat {
    std::string date_time_format = "%m/%d/%Y %I:%M:%S %p";  // the application's
};
// The block's lines for one item, in order, without line ends. bytes_done and bytes_total are the
// running item's counters (the "LEND:" percentage).
std::vector<std::string> ListBlockLines(const CScheduledItem& item, const ListFormat& format,
                                        int64_t bytes_done, int64_t bytes_total);
// The same joined as they go on the wire, each line with CR LF.
std::string ListBlock(const CScheduledItem& item, const ListFormat& format, int64_t bytes_done,
                      int64_t bytes_total);

// A message for the ring: CR and LF become blanks, so that one text stays one line.
std::string OneLine(std::string_view text);

}  // namespace schedule_protocol
