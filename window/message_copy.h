#pragma once
// What the message log pane copies, mails and reports, as plain text out of the application's
// message records: the pane only says which item is selected and where the text goes.
#include <optional>
#include <string>

class CQuarlowwApp;
class MessageItem;
class MessageLog;

namespace cmd {
// The message log pane's own menu (menu 239).
inline constexpr int kCopyMessages = 32859;
inline constexpr int kEmailMessages = 32860;
inline constexpr int kCopyAllMessages = 32863;
inline constexpr int kEmailAllMessages = 32864;
inline constexpr int kReportAProblem = 32878;
}  // namespace cmd

// Every image matches.
inline constexpr int kAllImages = -1;
// The user of copies that are not of one session.
inline constexpr const char* kUnknownUser = "?/?";

// The item a block command works on: the selected item, or its parent when it is a line of a
// block (a childless child). nullptr when nothing is selected.
const MessageItem* SelectedBlock(const MessageItem* selected);

// The user that the nearest logon message at or before the block names: from the block back
// through its preceding siblings, "Logon successful ... user:<enterprise>/<user>,..." gives
// "<enterprise>/<user>" (a leading "<server>:<port>/" dropped), "Logon failed" ends the search.
// kUnknownUser when nothing decides.
std::string FindSessionUser(const MessageLog& log, const MessageItem* block);

// Appends, for start and each sibling after it, the item's text and CR LF when filter is
// kAllImages or its image, then the same for its children; an item that does not match is
// skipped with everything beneath it.
void CollectItemText(const MessageLog& log, const MessageItem& start, int filter, std::string& out);

// The clipboard text of a block: the header, then the block item and the items beneath it (the
// "Messages" heading stands for every message). nullopt without a block.
std::optional<std::string> BlockMessagesText(const MessageLog& log, const MessageItem* block,
                                             const std::string& header);
// The header and every item that matches filter, in tree order. nullopt for an empty tree.
std::optional<std::string> AllMessagesText(const MessageLog& log, const std::string& header, int filter);

// The mail to support that the messages are pasted into.
std::string MessagesMailLink(const std::string& address, const std::string& product);

// The schedule log line that a scheduler item's message names: "10:30 AM : Item 4 Finished "
// gives "10:30 AM Item 4 Finished". nullopt for a text that is no such line.
std::optional<std::string> ScheduleLogFindText(const std::string& item_text);

// Where copied messages go: the Qt side puts them on the system clipboard.
class MessageClipboard {
  public:
    virtual ~MessageClipboard() = default;
    virtual void SetText(const std::string& utf8) = 0;
};

// Runs one of the pane's copy, mail and report commands (including Edit's Copy and the frame's
// Report Problem) with selected as the tree's selected item. False for any other command.
bool RunMessageCommand(int command, CQuarlowwApp& app, const MessageItem* selected,
                       MessageClipboard& clipboard);
