// The message log's records and the application's side of them.
#include "app/message_log.h"

#include <algorithm>
#include <utility>

#include "app/application.h"
#include "app/log_file.h"
#include "engine/helpers.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace {

// A block line's time stamp ("%I:%M %p "), which the "****" test and the masking look past.
constexpr size_t kStampLength = 9;
// The further pieces of a block line.
constexpr const char* kLineIndent = "        ";
// A further piece of a block line is its 8-space indent plus this many characters, so with a piece
// length of 100 the first piece takes 100 characters and each later one 8 spaces and 92.
constexpr size_t kLinePieceLength = MessageLog::kPieceLength - 8;
// The further pieces of a single message.
constexpr const char* kMessageIndent = "    ";
// Likewise a further piece of a single message is a 4-space indent plus this many characters.
constexpr size_t kMessagePieceLength = MessageLog::kPieceLength - 4;

// Needs items sorted by ascending number, which holds because numbers only grow and items are only
// appended; with numbers 3, 7, 12, asking for 7 returns 2 and asking for 2 returns 0.
template <class Items>
size_t LastAtOrBelow(const Items& items, uint64_t number) {
    auto it = std::upper_bound(
        items.begin(), items.end(), number,
        [](uint64_t n, const std::unique_ptr<MessageItem>& item) { return n < item->number(); });
    return static_cast<size_t>(it - items.begin());  // one past the item wanted; 0 when there is none
}

}  // namespace

// Returns the byte offset n UTF-8 characters past the byte offset from, clamped to the text's end;
// a start beyond the end returns the size.
size_t AfterCharacters(const std::string& text, size_t from, size_t n) {
    size_t at = std::min(from, text.size());
    const size_t size = text.size();
    while (n > 0 && at < size) {
        const auto lead = static_cast<unsigned char>(text[at]);
        size_t length = 1;
        // Only the lead bytes chosen here begin a multi-byte character (é is C3 A9, two bytes);
        // ASCII, continuation bytes and any other byte count as one.
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4;
        // A sequence cut short or broken counts its lead byte as one character.
        if (length > 1) {
            // Too few bytes left for the sequence, so only the lead byte is taken.
            if (at + length > size) {
                length = 1;
            } else {
                for (size_t i = 1; i < length; ++i) {
                    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) {
                        length = 1;
                        break;
                    }
                }
            }
        }
        at += length;
        --n;
    }
    return at;
}

// ---- the records ----

MessageLog::~MessageLog() {
    // Each subtree is taken apart through DestroySubtree rather than left to the item destructors.
    while (!top_.empty()) {
        DestroySubtree(std::move(top_.back()));
        top_.pop_back();
    }
}

// Returns how many items went, root included, which RemoveSecondTopLevel takes off count_.
size_t MessageLog::DestroySubtree(std::unique_ptr<MessageItem> root) {
    size_t count = 0;
    std::vector<std::unique_ptr<MessageItem>> stack;
    stack.push_back(std::move(root));
    while (!stack.empty()) {
        std::unique_ptr<MessageItem> item = std::move(stack.back());
        stack.pop_back();
        ++count;
        // Children are moved out before the item dies at the end of the pass, so no item's
        // destructor has a subtree left to destroy.
        for (auto& child : item->children_) stack.push_back(std::move(child));
    }
    return count;
}

// The calling thread becomes the owner that OnOwnerThread checks; the first attach also adds the
// root item.
void MessageLog::Attach(MessageLogObserver* observer) {
    observer_ = observer;
    owner_thread_ = platform::CurrentThreadId();
    attached_ = true;
    if (top_.empty()) InsertRootItem();
}

// Keeps the records and the owner thread; only the observer and the attached flag go.
void MessageLog::Detach() {
    attached_ = false;
    observer_ = nullptr;
}

bool MessageLog::OnOwnerThread() const {
    return owner_thread_ == platform::CurrentThreadId();
}

// The observer hears of the row before the item exists and of the item after it is in place;
// numbers from next_number_ keep every list ascending.
MessageItem& MessageLog::Insert(MessageItem* parent, std::string text, int image) {
    const size_t row = parent ? parent->children_.size() : top_.size();
    if (observer_) observer_->ItemAboutToBeAdded(parent, row);
    auto item = std::make_unique<MessageItem>();
    item->number_ = next_number_++;
    item->text_ = std::move(text);
    item->image_ = image;
    item->parent_ = parent;
    item->child_row_ = row;
    MessageItem& added = *item;
    if (parent)
        parent->children_.push_back(std::move(item));
    else
        top_.push_back(std::move(item));
    ++count_;
    if (observer_) observer_->ItemAdded(added);
    return added;
}

const MessageItem& MessageLog::InsertRootItem() {
    return Insert(nullptr, kRootText, kImageLine);
}

// Needs at least two top-level items; index 0 is the root item and stays, so the oldest item after
// it goes, with its whole subtree.
void MessageLog::RemoveSecondTopLevel() {
    MessageItem& going = *top_[1];
    const uint64_t number = going.number_;
    if (observer_) observer_->ItemAboutToBeRemoved(going, 1);
    // A recorded block start that is going moves to the next top-level item, or to 0 when there is
    // none.
    if (newest_block_first_ == number) newest_block_first_ = top_.size() > 2 ? top_[2]->number_ : 0;
    std::unique_ptr<MessageItem> owned = std::move(top_[1]);
    top_.erase(top_.begin() + 1);
    count_ -= DestroySubtree(std::move(owned));
    if (observer_) observer_->ItemRemoved(number);
}

// Runs before an addition, so the log may pass kMaxItems by that addition; with only the root left
// nothing more is removed.
void MessageLog::Trim() {
    while (count_ > kMaxItems && top_.size() >= 2) RemoveSecondTopLevel();
}

// The root item is put back, with a new number.
void MessageLog::Clear() {
    if (observer_) observer_->AboutToBeCleared();
    while (!top_.empty()) {
        DestroySubtree(std::move(top_.back()));
        top_.pop_back();
    }
    count_ = 0;
    newest_block_first_ = 0;
    if (observer_) observer_->Cleared();
    InsertRootItem();
}

// Children never move, so their stored row holds; top-level rows shift when index 1 is removed and
// are found by search: with top numbers 0, 5, 9, item 9 gives 3 - 1 = 2.
size_t MessageLog::RowOf(const MessageItem& item) const {
    if (item.parent_) return item.child_row_;
    return LastAtOrBelow(top_, item.number_) - 1;
}

// At each level takes the last item numbered at or below the one wanted and goes into its
// children, relying on descendants being numbered between their item and its next sibling.
const MessageItem* MessageLog::Find(uint64_t number) const {
    size_t end = LastAtOrBelow(top_, number);
    if (end == 0) return nullptr;
    const MessageItem* item = top_[end - 1].get();
    while (item->number_ != number) {
        end = LastAtOrBelow(item->children_, number);
        if (end == 0) return nullptr;
        item = item->children_[end - 1].get();
    }
    return item;
}

// The reference is to one cached text and changes at the next call with another time.
const std::string& MessageLog::TimeText(std::time_t when) {
    // Thousands of messages a second share a handful of seconds.
    if (when != time_text_of_) {
        time_text_ = platform::FormatLocalTime("%I:%M %p", when);
        time_text_of_ = when;
    }
    return time_text_;
}

// The first piece holds kPieceLength characters, later ones are indented, and every piece but the
// last ends in " - "; empty text gives no pieces.
std::vector<std::string> MessageLog::SplitMessage(const std::string& text) {
    std::vector<std::string> pieces;
    size_t at = 0;
    while (at < text.size()) {
        const bool first = at == 0;
        const size_t end = AfterCharacters(text, at, first ? kPieceLength : kMessagePieceLength);
        std::string piece = first ? std::string() : std::string(kMessageIndent);
        piece.append(text, at, end - at);
        if (end < text.size()) piece += " - ";
        pieces.push_back(std::move(piece));
        at = end;
    }
    return pieces;
}

// Like SplitMessage but with the deeper indent and no " - " between pieces.
std::vector<std::string> MessageLog::SplitLine(const std::string& line) {
    std::vector<std::string> pieces;
    size_t at = 0;
    while (at < line.size()) {
        const bool first = at == 0;
        const size_t end = AfterCharacters(line, at, first ? kPieceLength : kLinePieceLength);
        std::string piece = first ? std::string() : std::string(kLineIndent);
        piece.append(line, at, end - at);
        pieces.push_back(std::move(piece));
        at = end;
    }
    return pieces;
}

// A line beginning "PASS " is replaced whole; a block line such as "10:15 AM PASS secret" becomes
// "10:15 AM PASS *******".
std::string MessageLog::MaskSecrets(const std::string& text) {
    if (text.compare(0, 5, "PASS ") == 0) return DailyLogFile::kPasswordLine;
    std::string out = engine::mask_for_log(text, "");
    // A block line carries its command behind the time stamp.
    if (out.size() > kStampLength + 5 && out.compare(kStampLength, 5, "PASS ") == 0)
        out.replace(kStampLength + 5, std::string::npos, "*******");
    return out;
}

// Each piece becomes its own top-level item, as in "10:15 AM : text ".
void MessageLog::AddMessage(const std::string& text, int image, std::time_t when) {
    Trim();
    const std::string stamp = TimeText(when) + " : ";
    for (std::string& piece : SplitMessage(MaskSecrets(text))) {
        std::string item_text;
        item_text.reserve(stamp.size() + piece.size() + 1);
        item_text += stamp;
        item_text += piece;
        item_text += ' ';
        Insert(nullptr, std::move(item_text), image);
    }
}

// Lines before the first heading are top-level; each heading goes under the previous one and later
// lines under the newest heading, whose first piece shows success or failure by return_code.
void MessageLog::AddBlock(const std::vector<std::string>& lines, bool every_line_a_heading, int return_code) {
    Trim();
    MessageItem* parent = nullptr;
    for (const std::string& line : lines) {
        // The runner's "****" lines head what follows them.
        const bool heading =
            every_line_a_heading || (line.size() > kStampLength + 1 && line[kStampLength] == '*');
        bool first_piece = true;
        for (std::string& piece : SplitLine(MaskSecrets(line))) {
            const int image =
                heading && first_piece ? (return_code == 0 ? kImageSucceeded : kImageFailed) : kImageLine;
            MessageItem& item = Insert(parent, std::move(piece), image);
            // Recorded only while no block start is recorded.
            if (newest_block_first_ == 0) newest_block_first_ = item.number_;
            if (heading && first_piece) parent = &item;
            first_piece = false;
        }
    }
}

// ---- the application's side ----

MessageLog& CQuarlowwApp::message_log() {
    // Made once, even when threads race for it.
    std::call_once(message_log_once_, [this] { message_log_ = std::make_shared<MessageLog>(); });
    return *message_log_;
}

// The tree takes the text only while attached and on the owner thread; the file and the feed
// always do.
void CQuarlowwApp::AddMessage(const std::string& text, int image, bool into_tree, int /*ignored*/) {
    MessageLog& records = message_log();
    // Other threads reach the tree through the main window's posted messages; here they reach
    // the file only, as before the pane exists.
    if (into_tree && records.attached() && records.OnOwnerThread())
        records.AddMessage(text, image, log_file().now());
    WriteLogFile(text);
    if (message_feed) message_feed(text);
}

void CQuarlowwApp::AddMessageLines(engine::TransferRequest* request, bool every_line_a_heading) {
    MessageLog& records = message_log();
    // Lines are copied under the lock and built into the tree after it is released.
    if (!request || !records.attached() || !records.OnOwnerThread()) return;
    std::vector<std::string> lines;
    {
        // Engine threads append under the log lock.
        std::lock_guard<std::recursive_mutex> guard(log_lock);
        if (!request->message_lines) return;
        lines = *request->message_lines;
    }
    records.AddBlock(lines, every_line_a_heading, request->return_code);
}

void CQuarlowwApp::ClearMessages() {
    MessageLog& records = message_log();
    if (!records.attached() || !records.OnOwnerThread()) return;
    records.Clear();
    // The notice goes to the file and the feed as well as the emptied tree.
    AddMessage("Messages Cleared", 0, true);
}

// Masking is done before the lock is taken.
void CQuarlowwApp::AppendMessageLine(std::vector<std::string>* lines, const std::string& line) {
    if (!lines) return;
    std::string masked = MessageLog::MaskSecrets(line);
    std::lock_guard<std::recursive_mutex> guard(log_lock);
    lines->push_back(std::move(masked));
}

// Always true; the mutex is recursive, so a thread holding it may lock again, and each lock needs
// its UnlockLog.
bool CQuarlowwApp::LockLog() {
    log_lock.lock();
    return true;
}

void CQuarlowwApp::UnlockLog() {
    log_lock.unlock();
}
