/*
 * Turns the application's message log tree into clipboard text for the log pane's copy, mail and
 * report commands. RunMessageCommand picks either the selected block or the whole tree. It writes
 * a transfer record, whose return value becomes the header. It gathers the lines with
 * CollectItemText, through BlockMessagesText or AllMessagesText, and puts the text on the
 * MessageClipboard. Then it opens the mail link or the support page. Item texts are read at fixed
 * offsets into their time prefix, so every parser here depends on that layout.
 */
#include "window/message_copy.h"

#include <vector>

#include "app/application.h"
#include "app/desktop_services.h"
#include "app/message_log.h"
#include "app/string_table.h"
#include "window/command_table.h"

namespace {

// An item's text is "%I:%M %p : message ": the message begins here, and a scheduler item's
// message " : Item " begins at the blank before the separator.
constexpr size_t kMessageOffset = 11;
constexpr size_t kSeparatorOffset = 8;
constexpr const char* kLogonSucceeded = "Logon successful";
constexpr const char* kLogonFailed = "Logon failed";
constexpr const char* kCrLf = "\r\n";

// The size check comes first, so compare never starts past the end of a short text.
bool MessageBeginsWith(const std::string& text, const char* what) {
    const std::string_view prefix(what);
    return text.size() >= kMessageOffset + prefix.size() &&
           text.compare(kMessageOffset, prefix.size(), prefix) == 0;
}

// "Logon successful for enterprise/user:ACME/ann,Welcome" and the alternate instance's
// "...server/enterprise/user:host:4100/ACME/ann,Welcome" both name ACME/ann.
std::string UserOfLogonText(const std::string& text) {
    const size_t label = text.find("user:", kMessageOffset);
    if (label == std::string::npos) return kUnknownUser;
    // 5 skips "user:". For "host:4100/ACME/ann,Welcome", the comma cut leaves
    // "host:4100/ACME/ann". Its first "/" is at 9, a ":" sits at 4 before it, and a second "/"
    // follows, so everything through the first "/" goes, leaving "ACME/ann". A plain "ACME/ann"
    // has no ":"; find gives npos, which is not below the slash, so it is kept whole.
    std::string user = text.substr(label + 5);
    const size_t comma = user.find(',');
    if (comma != std::string::npos) user.erase(comma);
    while (!user.empty() && user.back() == ' ') user.pop_back();
    const size_t slash = user.find('/');
    if (slash != std::string::npos && user.find(':') < slash &&
        user.find('/', slash + 1) != std::string::npos)
        user.erase(0, slash + 1);
    return user.empty() ? std::string(kUnknownUser) : user;
}

const MessageItem* SiblingAt(const MessageLog& log, const MessageItem* parent, size_t row) {
    return parent ? &parent->child(row) : &log.top_level(row);
}

void OpenUrl(CQuarlowwApp& app, const std::string& url) {
    // The desktop's refusal is its own to report; the messages are on the clipboard either way.
    if (DesktopServices* desktop = app.desktop()) desktop->OpenUrl(url);
}

}  // namespace

const MessageItem* SelectedBlock(const MessageItem* selected) {
    if (selected && selected->child_count() == 0 && selected->parent()) return selected->parent();
    return selected;
}

std::string FindSessionUser(const MessageLog& log, const MessageItem* block) {
    if (!block) return kUnknownUser;
    const MessageItem* parent = block->parent();
    // Starting at RowOf + 1 and decrementing in the test visits RowOf down to 0 inclusive with no
    // unsigned wrap, so the block itself is checked first.
    for (size_t row = log.RowOf(*block) + 1; row-- > 0;) {
        const std::string& text = SiblingAt(log, parent, row)->text();
        if (MessageBeginsWith(text, kLogonSucceeded)) return UserOfLogonText(text);
        if (MessageBeginsWith(text, kLogonFailed)) break;
    }
    return kUnknownUser;
}

void CollectItemText(const MessageLog& log, const MessageItem& start, int filter, std::string& out) {
    // Without recursion: a block whose every line is a heading nests as deep as it is long.
    struct Level {
        const MessageItem* parent;
        size_t row;
        size_t end;
    };
    const MessageItem* first_parent = start.parent();
    std::vector<Level> levels{
        {first_parent, log.RowOf(start), first_parent ? first_parent->child_count() : log.top_level_count()}};
    while (!levels.empty()) {
        // The reference is not used after push_back, which may reallocate levels. row is advanced
        // before the push, so the parent level resumes at the next sibling.
        Level& level = levels.back();
        if (level.row == level.end) {
            levels.pop_back();
            continue;
        }
        const MessageItem& item = *SiblingAt(log, level.parent, level.row++);
        // The filter is applied before descending, so a heading that does not match hides its
        // children even when they match.
        if (filter != kAllImages && item.image() != filter) continue;
        out += item.text();
        out += kCrLf;
        if (item.child_count() > 0) levels.push_back({&item, 0, item.child_count()});
    }
}

std::optional<std::string> BlockMessagesText(const MessageLog& log, const MessageItem* block,
                                             const std::string& header) {
    if (!block) return std::nullopt;
    std::string text = header + kCrLf;
    // The root heading is gathered from itself, with its siblings and all descendants. Any other
    // block writes its own text and then only its children's subtrees, from child 0, so its later
    // siblings are left out.
    if (block->text() == MessageLog::kRootText) {
        CollectItemText(log, *block, kAllImages, text);
    } else {
        text += block->text();
        text += kCrLf;
        if (block->child_count() > 0) CollectItemText(log, block->child(0), kAllImages, text);
    }
    return text;
}

std::optional<std::string> AllMessagesText(const MessageLog& log, const std::string& header, int filter) {
    if (log.top_level_count() == 0) return std::nullopt;
    std::string text = header + kCrLf;
    // A full tree copies about 5,000 lines of some 60 bytes: one allocation, not a dozen.
    text.reserve(text.size() + log.size() * 64);
    // Starting at top-level row 0 walks every top-level item and, beneath the matching ones, their
    // descendants.
    CollectItemText(log, log.top_level(0), filter, text);
    return text;
}

std::string MessagesMailLink(const std::string& address, const std::string& product) {
    return "mailto:" + address + "?subject=" + PercentEncoded(product + " Messages") +
           "&body=" + PercentEncoded("Messages have been copied to the clipboard. Paste messages here.");
}

std::optional<std::string> ScheduleLogFindText(const std::string& item_text) {
    constexpr std::string_view kItemMark = " : Item ";
    if (item_text.size() < kSeparatorOffset + kItemMark.size() ||
        item_text.compare(kSeparatorOffset, kItemMark.size(), kItemMark) != 0)
        return std::nullopt;
    // Keeping the first 9 characters keeps the blank after the time and drops the ": " that
    // precedes the message.
    std::string find = item_text.substr(0, kSeparatorOffset + 1) + item_text.substr(kMessageOffset);
    while (!find.empty() && find.back() == ' ') find.pop_back();
    return find;
}

bool RunMessageCommand(int command, CQuarlowwApp& app, const MessageItem* selected,
                       MessageClipboard& clipboard) {
    const MessageLog& log = app.message_log();
    std::optional<std::string> text;
    switch (command) {
        case cmd::kCopyMessages:
        case cmd::kCopy:
        case cmd::kEmailMessages: {
            const MessageItem* block = SelectedBlock(selected);
            // Copy and mail build the same text; only the record code and the link opened
            // afterwards differ.
            const char* code = command == cmd::kEmailMessages ? "em" : "cp";
            if (block)
                text =
                    BlockMessagesText(log, block, app.WriteTransferRecord(code, FindSessionUser(log, block)));
            break;
        }
        case cmd::kCopyAllMessages:
        case cmd::kEmailAllMessages: {
            const char* code = command == cmd::kEmailAllMessages ? "em" : "cp";
            // A copy of the whole tree belongs to no single session, so the record names
            // kUnknownUser.
            text = AllMessagesText(log, app.WriteTransferRecord(code, kUnknownUser), kAllImages);
            break;
        }
        case cmd::kReportAProblem:
        case cmd::kReportProblem:
            text =
                AllMessagesText(log, app.WriteTransferRecord("rp", kUnknownUser), MessageLog::kImageFailed);
            break;
        default:
            return false;
    }
    if (text) clipboard.SetText(*text);
    // The mail or support page opens even when nothing was copied, such as with no selection or an
    // empty log, and the command still returns true.
    if (command == cmd::kEmailMessages || command == cmd::kEmailAllMessages)
        OpenUrl(app, MessagesMailLink(app.LoadString(IDS_SUPPORT_EMAIL), app.product_name));
    else if (command == cmd::kReportAProblem || command == cmd::kReportProblem)
        OpenUrl(app, app.LoadString(IDS_SUPPORT_URL));
    return true;
}
