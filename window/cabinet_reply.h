#pragma once
// The cabinet tree's plain side: reading one page of the server's cabinet list into cabinet
// records, the texts of its items and of the commands it sends, and the checks that keep a name
// or description the server gave us (or the user typed) from changing the command it goes into.
#include <optional>
#include <string>
#include <vector>

#include "app/cabinet.h"
#include "app/server_error.h"  // ServerReplyText, which the administration dialogs share

// One page of the "cmd show area" reply: its cabinets in reply order and the count the next page
// starts after (0: the list ends here).
struct CabinetPage {
    std::vector<CCabinet> cabinets;
    int more_after = 0;
};

// Reads one page of reply lines on its own: a cabinet still open at the end of the page is closed
// there, attribute lines before the page's first cabinet belong to none. An "area" line without a
// double quote names no cabinet, and the attribute lines after it go with it; so does a line that
// names an empty cabinet.
CabinetPage ParseCabinetPage(const std::vector<std::string>& lines);

// The count to ask the next page with: 0 (the list is complete) unless the page's count goes
// beyond the one it was asked with, so that a server repeating a count cannot keep us paging.
int NextPageAfter(int asked_after, int page_more_after);

// "cmd show area <mask> fields(area,desc,storlocl,encrypt,compress,keeppath,storeas,renames)".
std::string ShowCabinetsCommand(const std::string& mask);
// The command as first given, with " AFTER=<n>" for every page but the first.
std::string PageCommand(const std::string& command, int after);

// The item text: the name, and " (local:<staging drive>)" for a cabinet with local storage.
std::string CabinetItemText(const CCabinet& cabinet, const std::string& staging_drive);
// The cabinet name of an item text: the text cut at " (local:".
std::string CabinetNameOfItem(const std::string& item_text);

// A character that must not go into a command inside a quoted name (a double quote, a control
// character) or a parenthesised description (")", a control character); none when all are fine.
std::optional<char> InvalidNameCharacter(const std::string& name);
std::optional<char> InvalidDescriptionCharacter(const std::string& description);
// `Invalid character "<c>" in Cabinet name` and `... in Cabinet description`.
std::string InvalidCharacterText(char c, const std::string& what);

std::string RenameCabinetCommand(const std::string& old_name, const std::string& new_name);
std::string RemoveCabinetCommand(const std::string& name, const std::string& file_class);
std::string AddCabinetCommand(const std::string& name, const std::string& description);
