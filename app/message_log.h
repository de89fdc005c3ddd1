#pragma once
// The message tree as plain records: what the message-log pane shows and the application fills.
// The pane's model observes the records; the records never see a widget. Touched on the
// user-interface thread only (the thread that attached the pane).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <vector>

// The end of the n characters of text that begin at byte `from`: a character is a UTF-8 sequence,
// a byte that begins none is one. Never past the end, so the rest after more characters than a
// text holds is empty.
size_t AfterCharacters(const std::string& text, size_t from, size_t n);

// One item of the tree. Its number is given once and never reused, so the pane's model and the
// application can hold an item by number across trimming.
class MessageItem {
  public:
    uint64_t number() const { return number_; }
    const std::string& text() const { return text_; }
    int image() const { return image_; }
    // nullptr at the top level.
    const MessageItem* parent() const { return parent_; }
    size_t child_count() const { return children_.size(); }
    const MessageItem& child(size_t row) const { return *children_[row]; }

  private:
    friend class MessageLog;
    uint64_t number_ = 0;
    std::string text_;
    int image_ = 0;
    MessageItem* parent_ = nullptr;
    std::vector<std::unique_ptr<MessageItem>> children_;
    // Children only join at the end and leave with their parent, so a child's row never changes.
    size_t child_row_ = 0;
};

// What the pane's model implements. Each change is announced before and after, as item models
// need it; the records are in their old state during the first call and in the new one during
// the second.
class MessageLogObserver {
  public:
    virtual ~MessageLogObserver() = default;
    // An item is about to become child `row` of parent (nullptr: the top level).
    virtual void ItemAboutToBeAdded(const MessageItem* parent, size_t row) = 0;
    virtual void ItemAdded(const MessageItem& item) = 0;
    // A top-level item and everything beneath it is about to go.
    virtual void ItemAboutToBeRemoved(const MessageItem& item, size_t row) = 0;
    virtual void ItemRemoved(uint64_t number) = 0;
    virtual void AboutToBeCleared() = 0;
    virtual void Cleared() = 0;
};

class MessageLog {
  public:
    // Items in the tree, every level counted, beyond which the oldest messages are trimmed.
    static constexpr size_t kMaxItems = 5000;
    // A message piece is at most this many characters of the text.
    static constexpr size_t kPieceLength = 240;
    // Images of a block: the heading of a request that succeeded, of one that failed, the rest.
    static constexpr int kImageSucceeded = 0;
    static constexpr int kImageFailed = 1;
    static constexpr int kImageLine = 2;
    // The pane's fixed heading, which trimming never removes.
    static constexpr const char* kRootText = "Messages";

    MessageLog() = default;
    ~MessageLog();
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    // The pane calls Attach when it exists and Detach before it goes. Messages reach the records
    // only while attached, and only from the attaching thread. Attaching an empty tree inserts
    // the "Messages" heading, as the pane's first showing does. The observer may be null.
    void Attach(MessageLogObserver* observer);
    void Detach();
    bool attached() const { return attached_.load(std::memory_order_relaxed); }
    // True on the thread that attached the pane, the only one that may change the records.
    bool OnOwnerThread() const;

    // ---- what the application's message operations do to the records ----
    // A single message: trimmed first, then one top-level item per piece, "%I:%M %p : piece ".
    void AddMessage(const std::string& text, int image, std::time_t when);
    // A request's lines as one block; return_code chooses the headings' image.
    void AddBlock(const std::vector<std::string>& lines, bool every_line_a_heading, int return_code);
    // Empties the tree and inserts the "Messages" heading again.
    void Clear();

    // ---- the tree's own operations ----
    // Removes second top-level items (with their children) while more than kMaxItems remain.
    void Trim();
    // The pane's "Messages" heading, image 2, as the last top-level item.
    const MessageItem& InsertRootItem();

    // ---- reading ----
    size_t size() const { return count_; }
    size_t top_level_count() const { return top_.size(); }
    const MessageItem& top_level(size_t row) const { return *top_[row]; }
    // The row among its parent's children, or among the top-level items.
    size_t RowOf(const MessageItem& item) const;
    // nullptr when no item has that number (any more).
    const MessageItem* Find(uint64_t number) const;

    // The first item that AddBlock inserted since the last reset (0: none). When trimming takes
    // it, the top-level item that followed it takes its place, so the block's copy never points
    // at a removed item.
    uint64_t newest_block_first() const { return newest_block_first_; }
    void ResetNewestBlock() { newest_block_first_ = 0; }

    // The pieces a single message becomes: the first kPieceLength characters, " - " when more
    // follows, the rest behind four blanks. Characters are UTF-8 sequences (a stray byte is one).
    static std::vector<std::string> SplitMessage(const std::string& text);
    // The pieces of one line of a block: the first kPieceLength characters, then eight blanks and
    // the next 232 each.
    static std::vector<std::string> SplitLine(const std::string& line);
    // A message as the records may hold it: a "PASS " text and every password(...) value masked.
    static std::string MaskSecrets(const std::string& text);

  private:
    // Items join only at the end of the newest item's path from the top (the last top-level item,
    // its last child, ...), so at every level numbers grow with the row and a number is found by
    // halving.
    MessageItem& Insert(MessageItem* parent, std::string text, int image);
    void RemoveSecondTopLevel();
    // Frees a subtree without recursion (a block of headings each beneath the last is as deep as
    // it is long); the number of items freed.
    static size_t DestroySubtree(std::unique_ptr<MessageItem> root);
    const std::string& TimeText(std::time_t when);

    MessageLogObserver* observer_ = nullptr;
    // Read by any thread that logs, to learn that the records are not its to change.
    std::atomic<bool> attached_{false};
    std::atomic<uint32_t> owner_thread_{0};
    std::deque<std::unique_ptr<MessageItem>> top_;
    size_t count_ = 0;
    uint64_t next_number_ = 1;
    uint64_t newest_block_first_ = 0;
    std::time_t time_text_of_ = -1;
    std::string time_text_;
};
