#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/catalogue.h"
#include "server/command.h"

// The "cmd" family: "cmd <verb> <object> ..." lines, answered through a table of verb and object
// handlers. A new command is a handler and a row in kCmdVerbs (cmdverbs.cpp).
//
// A handler answers either with one reply line (a refusal, or "250 ..." when done) or with
// entries of output lines. Entries go out as one reply of several lines: "250-<title>", the lines,
// and a last line "250 ..." — in one frame of at most 65,535 bytes. What does not fit (or goes
// beyond the page size) is left for the next page: the last line is then "250 ..more after <n>",
// and the client asks again with " AFTER=<n>" appended, n being the entries given so far.

namespace archive {

struct CmdContext {
    Catalogue& catalogue;
    const UserRecord& user;
    size_t page_entries = 0;            // entries per page; 0: as many as fit
    std::optional<int64_t> cabinet_id;  // the cabinet of the last SITE area, when it exists
    // The user whose access rules the rule commands of this connection read and change ("set
    // user"); none until set, and gone with the connection.
    std::optional<int64_t>* target_user = nullptr;
};

struct CmdAnswer {
    std::optional<std::string> reply;  // a one-line answer
    std::string title;
    std::vector<std::vector<std::string>> entries;
};

// The whole reply to the cmd line whose operand (after "cmd ") is given; several lines are
// separated by CR LF, without a CR LF at the end.
std::string run_cmd(CmdContext& context, std::string_view operand);

// The page of `entries` that starts after `after` of them, as reply text.
std::string page_reply(const std::string& title, const std::vector<std::vector<std::string>>& entries,
                       uint64_t after, size_t page_entries, size_t max_bytes);

inline constexpr const char* kUnknownCmd = "500 YIXCMD001E Unknown command";

}  // namespace archive
