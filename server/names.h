#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Names of stored files and folders as the client sends them, without sockets or catalogue.
//
// The client quotes a name in single quotes with every quote inside doubled ('it''s'). A name is a
// path inside a cabinet; the server's form separates its components with '\'. The client's folder
// tree writes '/' instead, so both separate. Names only ever live in the catalogue: stored bytes
// are named by their catalogue id, so no name from the wire becomes a path on this machine.

namespace archive {

// The longest name the server keeps, and the longest component of one.
inline constexpr size_t kMaxNameLength = 1024;
inline constexpr size_t kMaxComponentLength = 255;

// A single-quoted operand: its text with '' turned into ', and everything after the closing
// quote. An operand that does not start with a quote is taken whole (trimmed of blanks), so
// that a hand-typed command works too. None when the closing quote is missing.
struct QuotedOperand {
    std::string text;
    std::string rest;
};
std::optional<QuotedOperand> parse_quoted_operand(std::string_view operand);

// The server's form of a name: components joined by '\', without empty components or leading
// and trailing separators. None for a name with control bytes, a "." or ".." component, or one
// too long. The cabinet's root is the empty name.
std::optional<std::string> normalize_server_name(std::string_view name);

// "a\b\c" -> "a\b" and "c"; a top-level name has the empty folder.
std::string folder_of(std::string_view name);
std::string leaf_of(std::string_view name);

// The folders from the top down to `folder` itself: "a\b" -> "a", "a\b"; none for the root.
std::vector<std::string> folder_chain(std::string_view folder);

// Case-insensitive (ASCII) comparisons, as names compare in the catalogue.
bool names_equal(std::string_view a, std::string_view b);
// True when `name` is `folder` or lies below it.
bool name_within(std::string_view name, std::string_view folder);

// '*' matches any run of characters and '?' one character, without regard to case.
bool wildcard_match(std::string_view pattern, std::string_view text);
bool has_wildcard(std::string_view text);

// The path under which a file kept at the client's local storage location is recorded:
// "YYYY/MM/DD/" of the day it was stored (`captured`, "YYYYMMDD:HHMMSS") and the record's id as 18
// digits with ".dat", always 33 characters. The client's history file relies on that length.
std::string local_storage_path(std::string_view captured, int64_t id);
inline constexpr size_t kLocalStoragePathLength = 33;

}  // namespace archive
