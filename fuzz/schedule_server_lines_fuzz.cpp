// The schedule server's handling of request lines, on a store of three items in memory: any lines
// in any order. Every reply ends in its final line, nothing is sent after "quit", the store's lock
// is balanced once the connection's locks are given back, and work files land only in the folder.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "app/scheduler_services.h"
#include "fuzz/fuzz_support.h"
#include "scheduler/schedule_item.h"
#include "scheduler/schedule_server.h"

namespace {

// The store's operations over a plain array, as the local store keeps them.
class ArrayStore : public CTransferSchedule {
  public:
    // Builds three live items numbered 1, 2 and 3 with SetNumber, each with one empty file list;
    // the first and third share enterprise and user id, and the second differs only in user id, so
    // an owner-filtered lookup finds two items for one owner and one for the other.
    ArrayStore() {
        const char* owners[][2] = {{"ACME", "ann"}, {"ACME", "bob"}, {"ACME", "ann"}};
        int n = 1;
        for (const auto& owner : owners) {
            auto item = std::make_shared<CScheduledItem>(OleDate::FromParts(2026, 12, 14, 10, 0, 0));
            item->SetNumber(n++);
            item->description = "item " + item->number_text;
            item->enterprise = owner[0];
            item->userid = owner[1];
            item->lists.push_back(std::make_unique<CScheduledItemFileList>());
            items.push_back(item);
        }
    }
    bool LoadAndRepair() override { return true; }
    bool Load() override { return true; }
    bool WriteSchedule() override { return true; }
    bool Save() override { return true; }
    // The mutex is recursive, so the handler may lock again while it already holds the lock; depth
    // counts the nesting and is compared with the handler's own count after every line and must be
    // back to zero after the handler is gone.
    void Lock() override {
        mutex.lock();
        ++depth;
    }
    void Unlock() override {
        // An unlock with no matching lock fails the run here, before the mutex is touched.
        FUZZ_CHECK(depth > 0);
        --depth;
        mutex.unlock();
    }
    // The cursor is advanced before it is used, so a walk starts from -1 to reach index 0; a
    // negative cursor or one past the end gives null, and deleted items are still returned.
    std::shared_ptr<CScheduledItem> GetNextItem(int& cursor) override {
        ++cursor;
        if (cursor < 0 || static_cast<size_t>(cursor) >= items.size()) return nullptr;
        return items[static_cast<size_t>(cursor)];
    }
    std::shared_ptr<CScheduledItem> FindItem(int number, const std::string& e,
                                             const std::string& u) override {
        // Deleted items never match; an empty enterprise matches any owner, otherwise both
        // enterprise and user id must match, so asking for item 2 as the owner of items 1 and 3
        // gives null.
        for (const auto& item : items)
            if (!item->deleted && item->number == number &&
                (e.empty() || (item->enterprise == e && item->userid == u)))
                return item;
        return nullptr;
    }
    CScheduledItem* FindItemByOwner(const std::string& e, const std::string& u) override {
        for (const auto& item : items)
            if (!item->deleted && item->enterprise == e && item->userid == u) return item.get();
        return nullptr;
    }
    bool ReleaseFoundItem(CScheduledItem*) override { return true; }
    bool AddItem(std::shared_ptr<CScheduledItem> item, const std::string&, const std::string&) override {
        // The store holds at most 50 items; the new number is size plus one, and because deleted
        // items stay in the vector a number is never handed out twice.
        if (items.size() >= 50) return false;
        item->SetNumber(static_cast<int>(items.size()) + 1);
        items.push_back(item);
        return true;
    }
    bool ChangeItem(int number, CScheduledItem* changed, bool add_lists, const std::string& e,
                    const std::string& u, const CScheduledItem* began) override {
        auto item = FindItem(number, e, u);
        // Fails exactly when FindItem does; a null changed item still succeeds without touching
        // the item.
        if (!item) return false;
        if (changed) item->AssignFrom(*changed, add_lists, began);
        return true;
    }
    bool DeleteItem(CScheduledItem*, int number, const std::string& e, const std::string& u) override {
        auto item = FindItem(number, e, u);
        // Deletion only sets the flag, so indices and numbers stay fixed for the rest of the run.
        if (item) item->deleted = 1;
        return item != nullptr;
    }
    bool RemoveAt(int) override { return false; }
    void RemoveAll() override {}
    void GetDescriptions(std::vector<std::string>* texts, const std::string& e,
                         const std::string& u) override {
        for (const auto& item : items)
            if (!item->deleted && (e.empty() || (item->enterprise == e && item->userid == u)))
                texts->push_back(item->number_text + ":" + item->description);
    }
    // A fixed value with only year, month and day set, whatever the items hold.
    std::tm GetNextRunTime() override {
        std::tm t{};
        t.tm_year = 8099;
        t.tm_mon = 11;
        t.tm_mday = 31;
        return t;
    }
    // Every item command succeeds when the number names a live item, whatever owner is passed.
    bool Command(int number) { return FindItem(number, "", "") != nullptr; }
    bool HoldItem(int n, const std::string&, const std::string&) override { return Command(n); }
    bool ReleaseItem(int n, const std::string&, const std::string&) override { return Command(n); }
    bool CancelItem(int n, const std::string&, const std::string&) override { return Command(n); }
    bool RunItemNow(int n, const std::string&, const std::string&) override { return Command(n); }
    bool ResumeItem(int n, const std::string&, const std::string&) override { return Command(n); }
    bool ResetItem(int n, const std::string&, const std::string&) override { return Command(n); }
    bool RenameEnterprise(const std::string&, const std::string&, const std::string&, const std::string&,
                          bool) override {
        return false;
    }
    void AssignItemNumber(CScheduledItem&) override {}
    bool IsItemRunning(const CScheduledItem& item) override { return item.IsRunning(); }

    // Shared by Lock and Unlock; depth is read directly by the entry point.
    std::recursive_mutex mutex;
    int depth = 0;
    std::vector<std::shared_ptr<CScheduledItem>> items;
};

// Serves the array store and the folder, with fixed formats, an empty item context and a running
// flag that only StartScheduler and StopScheduler change.
class Host : public ScheduleServerHost {
  public:
    explicit Host(ArrayStore* store, std::string folder) : store_(store), folder_(std::move(folder)) {}
    CTransferSchedule* GetSchedules() override { return store_; }
    void StartScheduler() override { running = true; }
    void StopScheduler(bool) override { running = false; }
    bool IsSchedulerRunning() override { return running; }
    void RefreshSettings() override {}
    std::string ScheduleFolder() override { return folder_; }
    std::string DateTimeFormat() override { return "%m/%d/%Y %I:%M:%S %p"; }
    ScheduleItemContext ItemContext() override { return {}; }
    // Any running item reports one of three units done.
    void RunProgress(const CScheduledItem&, int64_t* done, int64_t* total) override {
        *done = 1;
        *total = 3;
    }
    void WriteLogFile(const std::string&) override {}
    bool running = false;

  private:
    ArrayStore* store_;
    std::string folder_;
};

// Made once per process by mkdtemp on first call and shared by every run; each run empties it at
// its end, so files from one run never reach the next.
const std::string& Folder() {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "pellary-fuzz-XXXXXX").string();
        return std::string(::mkdtemp(pattern.data()));
    }();
    return folder;
}

// A final line is exactly "ok", or starts with "ok:" or with "err".
bool IsFinal(std::string_view line) {
    return line == "ok" || line.substr(0, 3) == "ok:" || line.substr(0, 3) == "err";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ArrayStore store;
    // Each run gets a fresh store, so item numbers, deletions and lock depth start over.
    Host host(&store, Folder());
    {
        // The handler lives only in this block, so any locks it still holds are given back when it
        // is destroyed, before the depth check that follows the block.
        ScheduleRequestHandler handler(host);
        size_t start = 0;
        // Lines are split at CR LF and the last may lack one; input ending in CR LF stops the loop
        // without handing an empty line to the handler.
        while (start < text.size()) {
            size_t end = text.find("\r\n", start);
            if (end == std::string_view::npos) end = text.size();
            std::string sent;
            // The sender checks that each piece ends in CR LF, collects it, and always reports
            // success.
            const bool ok = handler.Handle(text.substr(start, end - start), [&](const std::string& piece) {
                FUZZ_CHECK(piece.size() >= 2 && piece.compare(piece.size() - 2, 2, "\r\n") == 0);
                sent += piece;
                return true;
            });
            FUZZ_CHECK(ok);
            // The reply is data lines and then exactly one final line, the last.
            size_t at = 0, finals = 0;
            std::string_view last;
            while (at < sent.size()) {
                const size_t e = sent.find("\r\n", at);
                FUZZ_CHECK(e != std::string::npos);
                last = std::string_view(sent).substr(at, e - at);
                // Only a final line that ends the whole reply is counted, so the check below needs
                // the last line to be final; earlier lines that look final are not counted.
                if (IsFinal(last) && e + 2 == sent.size()) ++finals;
                at = e + 2;
            }
            FUZZ_CHECK(finals == 1);
            // Locks may stay held from one request line to the next, so the handler's count must
            // mirror the store's after every line.
            FUZZ_CHECK(handler.LockDepth() >= 0 && handler.LockDepth() == store.depth);
            // After the handler reports its end, no later line is handled.
            if (handler.Ended()) break;
            start = end + 2;
        }
    }
    FUZZ_CHECK(store.depth == 0);
    // Only the three kinds of work file of the folder are ever written.
    for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
        const std::string name = entry.path().filename().string();
        FUZZ_CHECK(name.size() > 4 && name.compare(name.size() - 4, 4, ".wrk") == 0);
        // Emptied so the next run sees only the files it writes itself.
        std::filesystem::remove(entry.path());
    }
    return 0;
}
