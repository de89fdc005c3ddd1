// The item's file enumerator over real folders on disk: masks, exclusions, only-changed rules,
// links, the checkpoint, and the dialogs' cursor over an item's lists.
#include "scheduler/scheduled_item_enumerator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>

#include "engine/transferrequest.h"
#include "platform/archive_attribute.h"
#include "platform/timing.h"
#include "server/listing.h"
#include "tests/scheduler/scheduler_fixture.h"
#include "tests/scheduler/store_fixture.h"

namespace fs = std::filesystem;

namespace {

// Each test builds on a source folder holding two top-level files, a hidden file, an empty folder,
// a folder "sub" with two files, a link to "sub" and a link inside "sub" back to itself. Tests add
// lists to item_ and walk them with real enumerators.
class EnumeratorTest : public SchedulerTest {
  protected:
    EnumeratorTest() {
        // src_ keeps its closing slash. Relative can then strip it as a prefix, and can recognise
        // the folder itself by appending one.
        src_ = Path("src") + "/";
        fs::create_directories(src_ + "sub");
        fs::create_directories(src_ + "empty");
        // Each file holds the single byte "x", so a.txt alone weighs 1 byte in the byte totals
        // below.
        for (const char* name : {"a.txt", "b.tmp", ".hidden", "sub/c.txt", "sub/d.tmp"}) Write(name);
        // A link to a folder is neither entered nor sent; one to itself would loop.
        fs::create_directory_symlink(src_ + "sub", src_ + "link");
        // The link target "." resolves against "sub", so entering the link would walk "sub" again
        // without end.
        fs::create_directory_symlink(".", src_ + "sub/loop");
        item_.number = 7;
        item_.description = "walk";
    }

    void Write(const std::string& name, const std::string& text = "x") { std::ofstream(src_ + name) << text; }

    // The returned reference points into the list owned by item_.lists, so clearing item_.lists
    // leaves an earlier reference dangling. Each list reads from and writes to the same folder, in
    // the "Documents" cabinet.
    CScheduledItemFileList& AddList(const std::string& mask, bool sub_folders = true) {
        auto list = std::make_unique<CScheduledItemFileList>();
        list->folder = src_;
        list->local_folder = src_;
        list->file_mask = mask;
        list->include_sub_folders = sub_folders;
        list->cabinet = "Documents";
        item_.lists.push_back(std::move(list));
        return *item_.lists.back();
    }

    // The enumerator's clock reads now_ at each call. The day rules therefore compare file times
    // against the fixture's fixed moment rather than the wall clock.
    EnumeratorSetup MakeSetup() {
        EnumeratorSetup setup;
        setup.context = context;
        setup.sched_dir = root_.string();
        setup.archive_store_folder = root_.string();
        setup.now = [this] { return now_; };
        return setup;
    }

    // Every name handed out, relative to the source folder ("." for the folder itself).
    std::vector<std::string> Walk(CScheduledItemEnumerator& e, bool sorted = true) {
        // Start must come before NextFile. Sorting makes results independent of directory order;
        // tests that check order pass false.
        e.Start();
        std::vector<std::string> names;
        while (e.NextFile()) names.push_back(Relative(e.GetCurrentName()));
        if (sorted) std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> Walk() {
        // A new enumerator is made per call, so lists edited between walks are read afresh.
        CScheduledItemEnumerator e(&item_, true, MakeSetup());
        return Walk(e);
    }
    std::string Relative(const std::string& name) const {
        // With src_ "/r/src/", "/r/src" gives "." and "/r/src/sub/c.txt" gives "sub/c.txt". A
        // server name such as "docs\\a.txt" has no such prefix and comes back unchanged.
        if (name + "/" == src_) return ".";
        return name.compare(0, src_.size(), src_) == 0 ? name.substr(src_.size()) : name;
    }

    std::string src_;
    CScheduledItem item_;
    std::time_t now_ = std::time(nullptr);
};

using Names = std::vector<std::string>;

TEST_F(EnumeratorTest, MaskTokensApplyInOrderAndTheEmptyMaskSendsFolders) {
    struct Case {
        std::string mask;
        Names expected;
    };
    // Tokens are trimmed and empty ones skipped. In the last case only "*.txt" and "-a*" count, so
    // a.txt is taken and then removed. The empty folder is sent as itself in every case, while
    // neither link is ever sent.
    const Case cases[] = {
        // The exclusion removes what the first token took.
        {"*.*,-*.tmp", {".hidden", "a.txt", "empty", "sub/c.txt"}},
        // An exclusion first has nothing to remove yet.
        {"-*.tmp,*.*", {".hidden", "a.txt", "b.tmp", "empty", "sub/c.txt", "sub/d.tmp"}},
        // No token finds nothing: every folder goes as itself.
        {"", {".", "empty", "sub"}},
        {" *.txt , ,-a*", {"empty", "sub/c.txt"}},
    };
    // Clearing first leaves one list per walk.
    for (const Case& c : cases) {
        item_.lists.clear();
        AddList(c.mask);
        EXPECT_EQ(Walk(), c.expected) << c.mask;
    }
}

TEST_F(EnumeratorTest, WithoutSubFoldersOnlyTheTopLevelIsWalked) {
    AddList("*.txt", false);
    EXPECT_EQ(Walk(), (Names{"a.txt"}));
}

TEST_F(EnumeratorTest, ALocalFolderWithoutItsClosingSlashStillNamesItsFiles) {
    CScheduledItemFileList& list = AddList("*.txt", false);
    // The folder loses its closing slash, yet names still come out under src_, which Relative
    // relies on.
    list.folder = src_.substr(0, src_.size() - 1);
    EXPECT_EQ(Walk(), (Names{"a.txt"}));
}

TEST_F(EnumeratorTest, AFolderEntryIsWalkedAfterTheListFolderItself) {
    CScheduledItemFileList& list = AddList("*.txt");
    // The entry "sub" is a folder. The list's own folder is handed out first as ".", then sub's
    // matches, and the file count of 2 counts both.
    list.files = {"sub"};
    CScheduledItemEnumerator e(&item_, true, MakeSetup());
    const Names names = Walk(e, false);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), ".");
    EXPECT_EQ(Names(names.begin() + 1, names.end()), (Names{"sub/c.txt"}));
    EXPECT_EQ(e.GetFileCount(), 2);
}

TEST_F(EnumeratorTest, ExcludedAndMissingEntries) {
    CScheduledItemFileList& list = AddList("*.*");
    // "nothing" is excluded but never listed, which changes nothing. The byte total of 1 is
    // a.txt's single byte, so missing.txt adds nothing and raises no error.
    list.files = {"a.txt", "missing.txt", "b.tmp", "link"};
    list.excluded_files = {"b.tmp", "nothing"};
    CScheduledItemEnumerator e(&item_, true, MakeSetup());
    // The missing entry stays for the per-file step to report; the linked folder is not sent.
    EXPECT_EQ(Walk(e), (Names{"a.txt", "missing.txt"}));
    EXPECT_EQ(e.GetTotalBytes(), 1);
    EXPECT_EQ(e.GetErrorCount(), 0);
}

TEST_F(EnumeratorTest, OnlyChangedByArchiveAttributeAndByDays) {
    // a.txt carries the archive mark, so under rule 0 only .hidden, never marked, counts as
    // changed.
    ASSERT_TRUE(platform::MarkArchived(src_ + "a.txt", root_.string()));
    CScheduledItemFileList& list = AddList("*.txt", false);
    list.files = {"a.txt", ".hidden"};
    list.only_changed = 1;
    list.only_changed_rule = 0;
    EXPECT_EQ(Walk(), (Names{".hidden"}));

    // Rule 1, 7 days: a file written 8 days ago stays behind, one of 6 days goes.
    auto age = [&](const std::string& name, int days) {
        // Access and modification times both move back by whole days of 86400 seconds: 6 days is
        // 518400 seconds before now_.
        struct timespec times[2] = {{now_ - days * 86400, 0}, {now_ - days * 86400, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (src_ + name).c_str(), times, 0), 0);
    };
    age("a.txt", 6);
    age(".hidden", 8);
    list.only_changed_rule = 1;
    list.days = 7;
    EXPECT_EQ(Walk(), (Names{"a.txt"}));
    // The same rules in a folder walk.
    list.files.clear();
    list.file_mask = "*.*";
    age("b.tmp", 8);
    // In the folder walk, b.tmp and .hidden are 8 days old and a.txt is 6, so only a.txt passes
    // the 7-day rule.
    EXPECT_EQ(Walk(), (Names{"a.txt"}));
    // Nothing left at all: the list's folder itself goes.
    list.files = {".hidden"};
    // .hidden fails the rule and leaves the list empty, so "." goes in its place.
    EXPECT_EQ(Walk(), (Names{"."}));
}

TEST_F(EnumeratorTest, AnExcludedFileWhoseStatusCannotBeReadIsDroppedWithTheBox) {
    // The link points at a path that does not exist, so its status cannot be read.
    fs::create_symlink(src_ + "nowhere", src_ + "dangling.lnk");
    AddList("*.*,-*.lnk", false);
    EnumeratorSetup setup = MakeSetup();
    std::vector<std::string> shown;
    // The callback takes the place of the box: each message it would show is collected here, and
    // exactly one is expected.
    setup.file_status_unreadable = [&](const std::string& text) { shown.push_back(text); };
    CScheduledItemEnumerator e(&item_, true, setup);
    // Excluded by "-*.lnk", the unreadable link is dropped after one message.
    EXPECT_EQ(Walk(e), (Names{".hidden", "a.txt", "b.tmp"}));
    EXPECT_EQ(shown, Names{"File status cannot be read. Skipping file"});
    // Not excluded, it is handed out for the per-file step to report.
    item_.lists.clear();
    AddList("*.lnk", false);
    EXPECT_EQ(Walk(), Names{"dangling.lnk"});
}

TEST_F(EnumeratorTest, AFolderWithMoreEntriesThanAWalkTakesEndsItsList) {
    AddList("*.*");
    AddList("*.*", false).files = {"a.txt"};
    EnumeratorSetup setup = MakeSetup();
    // With at most three steps per walk, the first list's folder walk cannot finish. It ends with
    // one error naming its folder and hands out nothing, while the second list, with its single
    // named file, still yields a.txt.
    setup.max_steps = 3;
    CScheduledItemEnumerator e(&item_, true, setup);
    EXPECT_EQ(Walk(e), Names{"a.txt"});  // the second list goes on
    EXPECT_EQ(e.GetFirstError(), src_ + " : Too many entries");
    // An empty string shows that no further error is queued.
    EXPECT_EQ(e.GetNextError(), "");
}

TEST_F(EnumeratorTest, ArchiveModeNeverSendsStubDocuments) {
    Write("old.qvd");
    CScheduledItemFileList& list = AddList("*.*", false);
    list.archive = 1;
    // old.qvd is left out in archive mode while every other top-level file goes.
    EXPECT_EQ(Walk(), (Names{".hidden", "a.txt", "b.tmp"}));
}

TEST_F(EnumeratorTest, ListsRunInChainOrderSkippingDeletedAndExcludedCabinets) {
    AddList("a.txt", false);
    AddList("b.tmp", false).deleted = 1;
    AddList("*.txt", false).cabinet = "Other";
    AddList(".hidden", false);
    CScheduledItemEnumerator e(&item_, true, MakeSetup());
    // The cabinet is excluded after construction but before Walk calls Start. The deleted list is
    // skipped as well, and the others keep the order they were added in.
    e.ExcludeCabinet("Other");
    EXPECT_EQ(Walk(e, false), (Names{"a.txt", ".hidden"}));
}

TEST_F(EnumeratorTest, AnInterruptedRunResumesWithTheFileItWasAt) {
    // Eight files f1 to f8 go into sub, and "f*" matches none of the fixture's other names there,
    // nor the "loop" link.
    for (int i = 1; i <= 8; ++i) Write("sub/f" + std::to_string(i));
    AddList("f*", true).files = {"sub"};
    Names first;
    {
        // This enumerator is scoped so that it is destroyed after five names, in the middle of its
        // run.
        CScheduledItemEnumerator e(&item_, true, MakeSetup());
        e.Start();
        // The five names are the folder "." and the first four files.
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(e.NextFile());
            first.push_back(e.GetCurrentName());
        }
        EXPECT_EQ(e.GetFileCount(), 5);
    }
    // The item's lists change meanwhile: the run goes on with its own copies.
    item_.lists.front()->file_mask = "nothing";
    item_.resume = 1;
    CScheduledItemEnumerator e(&item_, true, MakeSetup());
    e.Start();
    // A checkpoint was found, so resume stays set.
    EXPECT_EQ(item_.resume, 1);
    // Start restores a count of 4, one less than the first run reached, because the name it
    // stopped at is handed out again by the next call.
    EXPECT_EQ(e.GetFileCount(), 4);
    ASSERT_TRUE(e.NextFile());
    EXPECT_EQ(e.GetCurrentName(), first.back());
    int rest = 0;
    while (e.NextFile()) ++rest;
    EXPECT_EQ(rest, 4);  // the folder itself was the first; eight files in all
    EXPECT_EQ(e.GetFileCount(), 9);
}

TEST_F(EnumeratorTest, AMissingCheckpointStartsOverAndClearsResume) {
    AddList("*.txt", false);
    item_.resume = 1;
    // No checkpoint exists for this item, so the walk starts from the beginning, clears resume and
    // writes nothing to the log.
    EXPECT_EQ(Walk(), (Names{"a.txt"}));
    EXPECT_EQ(item_.resume, 0);
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(EnumeratorTest, ARetrievalEntryThatWouldLeaveItsFolderIsRefused) {
    CScheduledItemFileList& list = AddList("*.*");
    // In a retrieval list, names come from the server with backslashes, and each local target is
    // built under local_folder with slashes.
    list.direction = 1;
    list.archiving_list = 0;
    list.folder = "\\docs\\";
    list.local_folder = Path("into") + "/";
    // "..\\x" would climb out of the local folder and is refused with an error; "a\\b.txt" maps to
    // the sub-folder path a/b.txt.
    list.files = {"..\\x", "ok.txt", "a\\b.txt"};
    CScheduledItemEnumerator e(&item_, true, MakeSetup());
    e.Start();
    Names targets;
    while (e.NextFile()) targets.push_back(e.GetCurrentName() + " -> " + e.GetLocalTarget());
    EXPECT_EQ(targets, (Names{"\\docs\\ok.txt -> " + Path("into") + "/ok.txt",
                              "\\docs\\a\\b.txt -> " + Path("into") + "/a/b.txt"}));
    EXPECT_EQ(e.GetFirstError(), "..\\x : Invalid file name from server");
    EXPECT_EQ(e.GetNextError(), "");
}

TEST_F(EnumeratorTest, TheDialogsCursorReadsAndEditsTheItemsOwnLists) {
    CScheduledItemFileList& first = AddList("*.txt");
    first.files = {"a.txt"};
    first.folders = {"sub"};
    first.excluded_files = {"b.tmp"};
    CScheduledItemFileList& second = AddList("*.*");
    second.direction = 1;
    second.replace = 1;
    second.replace_older = 1;

    // Built with false and no setup, the enumerator serves as a cursor over the item's lists,
    // starting at the first one.
    CScheduledItemEnumerator e(&item_, false);
    EXPECT_EQ(e.GetFileList(), &first);
    EXPECT_TRUE(e.HasFiles());
    EXPECT_EQ(e.GetFileEntry(0), "a.txt");
    // Out-of-range indexes, past the end or negative, read as an empty string.
    EXPECT_EQ(e.GetFileEntry(1), "");
    EXPECT_EQ(e.GetFolderEntry(0), "sub");
    EXPECT_EQ(e.GetExcludedEntry(0), "b.tmp");
    EXPECT_EQ(e.GetExcludedEntry(-1), "");
    EXPECT_TRUE(e.GetEncrypt());  // no cabinet list: as a cabinet not in it
    EXPECT_FALSE(e.IsLocalStorage());

    ASSERT_TRUE(e.SetFileList(&second));
    EXPECT_FALSE(e.HasFiles());
    // replace together with replace_older reads as mode 2.
    EXPECT_EQ(e.GetReplaceMode(), 2);
    e.SetKeepVersions(true);
    e.SetNumberOfVersions("3");
    EXPECT_TRUE(second.keep_versions);
    EXPECT_EQ(second.number_of_versions, "3");
    CScheduledItemFileList stranger;
    // A list the item does not hold is refused, and the cursor stays on the current list.
    EXPECT_FALSE(e.SetFileList(&stranger));
    EXPECT_EQ(e.GetFileList(), &second);

    e.SetSingleRetrievalAll(true);
    // The setting applies to every list of the item, not just the current one.
    EXPECT_TRUE(first.single_retrieval && second.single_retrieval);

    // The file-list dialog's removal marks a list with nothing left deleted.
    ASSERT_TRUE(e.SetFileList(&first));
    EXPECT_TRUE(e.RemoveEntry("a.txt", false));
    EXPECT_TRUE(e.RemoveEntry("sub", false));
    // A second removal of the same entry finds nothing and returns false.
    EXPECT_FALSE(e.RemoveEntry("sub", false));
    EXPECT_FALSE(first.IsDeleted());
    // The last argument picks the excluded entries. Once files, folders and exclusions are all
    // empty, the list is marked deleted.
    EXPECT_TRUE(e.RemoveEntry("b.tmp", true));
    EXPECT_TRUE(first.IsDeleted());
    // FirstFileList passes over the deleted first list and lands on the second.
    ASSERT_TRUE(e.FirstFileList());
    EXPECT_EQ(e.GetFileList(), &second);
    EXPECT_FALSE(e.NextFileList());
    // Past the last list the cursor holds null, and the cabinet and direction read as empty and 0.
    EXPECT_EQ(e.GetFileList(), nullptr);
    EXPECT_EQ(e.GetCabinet(), "");
    EXPECT_EQ(e.GetDirection(), 0);
}

TEST_F(EnumeratorTest, CabinetOptionsComeFromTheCabinetRecord) {
    AddList("*.*").cabinet = "Local";
    EnumeratorSetup setup = MakeSetup();
    // Only "Local" has a record: a local cabinet without encryption.
    setup.find_cabinet = [](const std::string& name) -> std::optional<CCabinet> {
        if (name != "Local") return std::nullopt;
        CCabinet c;
        c.SetName(name);
        c.SetLocal(true);
        c.SetEncrypt(false);
        return c;
    };
    CScheduledItemEnumerator e(&item_, false, setup);
    EXPECT_FALSE(e.GetEncrypt());
    // Compression reads as on although the record never sets it.
    EXPECT_TRUE(e.GetCompress());
    EXPECT_TRUE(e.IsLocalStorage());
    // A name with no record falls back to encryption on and no local storage.
    e.SetCabinet("Unknown");
    EXPECT_TRUE(e.GetEncrypt());
    EXPECT_FALSE(e.IsLocalStorage());
}

}  // namespace

namespace {

// A listing whose size fields say more than 64 bits hold (a damaged or hostile server's): such a
// file counts as the largest size, and the list's total stays there rather than running over.
class HugeSizes : public ScheduledListingPort {
  public:
    // The sub-folder listing returns nothing. In the files listing, the lines for a.txt and b.txt
    // have their first five characters replaced by "1e50M", while c.txt keeps its size of 5.
    ListingOutcome RunListing(const std::string&, const std::string&, uint32_t flags,
                              std::vector<std::string>* lines) override {
        lines->clear();
        if (flags & engine::TF_LIST_DLST) return ListingOutcome::kDone;  // no sub-folders
        lines->push_back(archive::listing_header(false));
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
            archive::ListingEntry e;
            e.name = name;
            e.size = 5;
            e.modified = "20240131:235959";
            e.captured = "20241213:101500";
            std::string line = archive::listing_line(e, false);
            if (std::string(name) != "c.txt") line.replace(0, 5, "1e50M");
            lines->push_back(line);
        }
        lines->push_back(std::string(archive::kListingTrailer));
        return ListingOutcome::kDone;
    }
};

TEST_F(EnumeratorTest, AListedTotalPastSixtyFourBitsStopsAtTheLargest) {
    auto list = std::make_unique<CScheduledItemFileList>();
    list->direction = 1;
    list->folder = "docs\\";
    list->local_folder = Path("into") + "/";
    list->file_mask = "*.txt";
    item_.lists.push_back(std::move(list));
    HugeSizes listing;
    EnumeratorSetup setup = MakeSetup();
    setup.listing = &listing;
    CScheduledItemEnumerator e(&item_, true, setup);
    EXPECT_EQ(Walk(e), (Names{"docs\\a.txt", "docs\\b.txt", "docs\\c.txt"}));
    // The first oversized file already puts the total at INT64_MAX, and later sizes leave it
    // there.
    EXPECT_EQ(e.GetTotalBytes(), INT64_MAX);
}

// The store's lock guards the item, never a walk or a listing: the scheduler and the windows
// reach the store while a run waits for the server.
class StoreProbe : public ScheduledListingPort {
  public:
    // store_ must outlive the probe. The futures kept in others_ wait for their threads when the
    // probe is destroyed, as futures from std::async do.
    explicit StoreProbe(CTransferSchedule& store) : store_(store) {}
    ListingOutcome RunListing(const std::string&, const std::string&, uint32_t,
                              std::vector<std::string>*) override {
        // Another thread takes the lock; it gets it at once unless the enumerator holds it.
        others_.push_back(std::async(std::launch::async, [this] {
            store_.Lock();
            store_.Unlock();
        }));
        if (others_.back().wait_for(platform::Scaled(std::chrono::seconds(30))) != std::future_status::ready)
            held = true;
        ++listings;
        // Every listing fails, so no files come back and the list's folder gets an error.
        return ListingOutcome::kFailed;
    }
    bool held = false;
    int listings = 0;

  private:
    CTransferSchedule& store_;
    std::vector<std::future<void>> others_;  // joined last, when nothing holds the lock
};

TEST_F(StoreTest, ListingsWaitWithTheStoreUnlocked) {
    auto store = MakeStore();
    store->LoadAndRepair();
    auto item = Item(0, "fetch");
    auto list = std::make_unique<CScheduledItemFileList>();
    list->direction = 1;
    list->folder = "docs\\";
    list->local_folder = Path("into") + "/";
    list->file_mask = "*.txt";
    list->include_sub_folders = 1;
    list->sub_folder_depth = 1;
    item->lists.push_back(std::move(list));
    ASSERT_TRUE(store->AddItem(item, "ENT", "bob"));
    // resume is set although no checkpoint was ever saved for this item.
    item->resume = 1;

    StoreProbe probe(*store);
    EnumeratorSetup setup;
    setup.context = context;
    setup.sched_dir = folder;
    setup.store = store.get();
    setup.listing = &probe;
    CScheduledItemEnumerator e(item.get(), true, setup);
    e.Start();
    EXPECT_EQ(item->resume, 0);  // no checkpoint: started over
    while (e.NextFile()) {
    }
    EXPECT_EQ(probe.listings, 2);  // the files and the sub folders of the list's folder
    EXPECT_FALSE(probe.held);
    // The failed listings are reported as one error, against the list's folder.
    EXPECT_EQ(e.GetFirstError(), "docs\\ : Unable to obtain listing from server");
}

}  // namespace
