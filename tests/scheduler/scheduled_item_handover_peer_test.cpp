// The hand-over of each file of a scheduled run to its engine session, against the scheduler's
// cycles that other items' sessions wake at any moment: one file handed over is judged once, after
// it was sent, and a run counts exactly the files the server stored.
#include <chrono>
#include <string>
#include <vector>

#include "scheduler/scheduled_item_enumerator.h"
#include "server/catalogue.h"
#include "tests/scheduler/item_run_peer_fixture.h"

namespace {

using namespace std::chrono_literals;

// A run's files, each found by a listing on the run's own session first, as a retrieval's walk lists
// a folder before it hands out the files in it. `before_listing` and `after_listing` run on the
// scheduler's thread around the n-th listing.
class ListingFirstFiles : public ListedFiles {
  public:
    using Step = std::function<void(int n, engine::TransferRequest&)>;
    ListingFirstFiles(std::vector<std::string> paths, engine::TransferRequest& request, Step before_listing,
                      Step after_listing)
        : ListedFiles(std::move(paths)),
          listing_(request),
          before_(std::move(before_listing)),
          after_(std::move(after_listing)) {}
    bool NextFile(CScheduledItem& item, engine::TransferRequest& request) override {
        ++listings_;
        before_(listings_, request);
        std::vector<std::string> lines;
        EXPECT_EQ(listing_.RunListing("docs\\*.*", "Documents", 0, &lines), ListingOutcome::kDone);
        after_(listings_, request);
        return ListedFiles::NextFile(item, request);
    }
    bool StartedSession() const override { return listing_.started_session(); }
    bool SessionAbandoned() const override { return listing_.abandoned(); }

  private:
    RequestListing listing_;
    Step before_, after_;
    int listings_ = 0;
};

class HandoverPeerTest : public ItemRunPeerTest {
  protected:
    // `count` small files named "<name>-f<n>.bin" in the folder `name`; their names.
    std::vector<std::string> MakeFilesIn(const std::string& name, int count) {
        std::filesystem::create_directories(Path(name));
        std::vector<std::string> names;
        for (int i = 1; i <= count; ++i) {
            names.push_back(name + "-f" + std::to_string(i) + ".bin");
            std::ofstream(Path(name + "/" + names.back()), std::ios::binary) << names.back() << "\n";
        }
        return names;
    }

    // The cycles a test took itself go on as the scheduler thread's do, until the run has ended
    // (it sends its result line); then the thread's end.
    void FinishRun() {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (window.ResultCount() == 0 && std::chrono::steady_clock::now() < deadline) {
            scheduler->Wait();
            scheduler->RunCycle();
        }
        ASSERT_EQ(window.ResultCount(), 1u) << ::testing::PrintToString(shared_log.Texts());
        scheduler->End();
    }

    // The server's cabinet holds exactly these files, each in one version, each stored once.
    void ExpectStoredOnce(std::vector<std::string> expected) {
        EXPECT_EQ(CommandCount("STOR", static_cast<int>(expected.size())), static_cast<int>(expected.size()));
        std::string error;
        auto catalogue = archive::Catalogue::Open(server->DataDir(), &error);
        ASSERT_TRUE(catalogue) << error;
        const auto enterprise = catalogue->FindEnterprise("ACME");
        ASSERT_TRUE(enterprise);
        const auto cabinet = catalogue->FindCabinet(enterprise->id, "Documents");
        ASSERT_TRUE(cabinet);
        std::vector<std::string> names;
        for (const auto& file : catalogue->ListFolder(cabinet->id, "").files) {
            names.push_back(file.name);
            EXPECT_EQ(file.versions.size(), 1u) << file.name;
        }
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
    }
};

// The run hands its second file to its session, whose thread is held before it wakes to take it
// (where a busy machine leaves it for a while); meanwhile another item's session wakes the
// scheduler, twice. Those cycles find the session working: the second file is neither counted nor
// followed by the third before it was sent, and the run ends with every file stored once.
TEST_F(HandoverPeerTest, ACycleWokenBeforeTheSessionTakesItsFileLeavesTheRunAlone) {
    Serve();
    const std::vector<std::string> names = MakeFilesIn("one", 3);
    auto item = AddListedItem("handover", Path("one"), "*.bin");
    MakeScheduler({});
    ASSERT_TRUE(scheduler->Begin());
    window.gate.Arm();
    // The item starts; its session logs on, stores the first file and is held at its end.
    scheduler->RunCycle();
    ASSERT_TRUE(window.gate.WaitHeld(60s)) << ::testing::PrintToString(shared_log.Texts());
    const auto woken_cycle = [this] {
        engine::g_SchedWake.Set();
        ASSERT_FALSE(scheduler->Wait());
        scheduler->RunCycle();
    };
    woken_cycle();
    EXPECT_EQ(item->files_transferred, 1) << "the first file judged, the second handed over";
    EXPECT_EQ(shared_log.CountPrefix("File 2,put,"), 1);
    woken_cycle();
    woken_cycle();
    EXPECT_EQ(item->files_transferred, 1) << "the second file is not counted before it is sent";
    EXPECT_EQ(shared_log.CountPrefix("File 3,put,"), 0) << ::testing::PrintToString(shared_log.Texts());
    EXPECT_EQ(shared_log.CountPrefix("All files processed"), 0);

    // The session wakes; the scheduler goes on as its thread does, until the run has ended.
    window.gate.Open();
    FinishRun();
    EXPECT_EQ(shared_log.Count("Finished rc=0,Files transferred: 3"), 1)
        << ::testing::PrintToString(shared_log.Texts());
    EXPECT_EQ(shared_log.CountPrefix("File 3,put,"), 1);
    ExpectStoredOnce(names);
}

// The user cancels the item while its session waits for the next file. The cancel reaches the
// session with the hand-over of that file, not as a wake of its own behind the cycle that holds the
// session: the file stored last is judged once, and the run ends cancelled.
TEST_F(HandoverPeerTest, ACancelBetweenTwoFilesCountsTheFileStoredBeforeIt) {
    Serve();
    MakeFilesIn("one", 3);
    auto item = AddListedItem("cancelled", Path("one"), "*.bin");
    MakeScheduler({});
    ASSERT_TRUE(scheduler->Begin());
    scheduler->RunCycle();
    ASSERT_TRUE(window.gate.WaitDone(1, 60s)) << ::testing::PrintToString(shared_log.Texts());
    ASSERT_TRUE(store->CancelItem(item->number, "ACME", "ann"));
    FinishRun();
    EXPECT_EQ(shared_log.Count("Finished rc=20,Files transferred: 1"), 1)
        << ::testing::PrintToString(shared_log.Texts());
    EXPECT_EQ(CommandCount("STOR", 1), 1);
}

// The run holds its idle session to judge a file and lists the next folder on it, which lets the
// session go; the walk then takes longer than the session's idle time, and the session ends before
// the next file is handed to it. The file goes over in a new session: the old one's end is not
// taken for that file's outcome, so no file is counted that was not stored.
TEST_F(HandoverPeerTest, AFileForASessionThatEndedAfterAListingGoesInANewOne) {
    const std::string seed = Path("seed");
    std::ofstream(seed) << "on the server\n";
    Serve({}, {"--add-file", "ACME/Documents:docs\\seed.txt=" + seed});
    const std::vector<std::string> names = MakeFilesIn("one", 3);
    std::vector<std::string> paths;
    for (const std::string& name : names) paths.push_back(Path("one/" + name));
    const auto normal_idle = host->idle_ms.load();
    // Before the second file's listing the idle time becomes nothing; after it the walk waits for
    // the session's end.
    const auto before = [this](int n, engine::TransferRequest&) {
        if (n == 2) host->idle_ms = 0;
    };
    const auto after = [this, normal_idle](int n, engine::TransferRequest& request) {
        if (n != 2) return;
        EXPECT_TRUE(request.thread_handle->WaitEnded(60s));
        host->idle_ms = normal_idle;
    };
    make_run_files = [&](CScheduledItem&, engine::TransferRequest& request) {
        return std::make_unique<ListingFirstFiles>(paths, request, before, after);
    };
    AddItem("listed");
    RunScheduler({});
    EXPECT_EQ(shared_log.Count("Finished rc=0,Files transferred: 3"), 1)
        << ::testing::PrintToString(shared_log.Texts());
    EXPECT_EQ(CommandCount("STOR", 3), 3);
    std::vector<std::string> stored;
    for (const std::string& line : ServerLines())
        if (ArchiveServerProcess::IsCommand("STOR")(line)) stored.push_back(line);
    for (const std::string& name : names)
        EXPECT_EQ(std::count_if(stored.begin(), stored.end(),
                                [&](const std::string& l) { return l.find(name) != std::string::npos; }),
                  1)
            << name;
}

// A run's session ends on its idle time after a file, before the scheduler judged it; the walk to
// the next file then lists a folder on a session of its own, which waits for that file. That
// session carries it, and the rest of the run: a second session on the request would first wait
// for the listing's to end on its idle time, holding the scheduler all along.
TEST_F(HandoverPeerTest, TheSessionOfAListingAfterARunsSessionEndedCarriesTheNextFile) {
    const std::string seed = Path("seed");
    std::ofstream(seed) << "on the server\n";
    Serve({}, {"--add-file", "ACME/Documents:docs\\seed.txt=" + seed});
    const std::vector<std::string> names = MakeFilesIn("one", 3);
    std::vector<std::string> paths;
    for (const std::string& name : names) paths.push_back(Path("one/" + name));
    // The first file's session ends as soon as it is done; the second listing's session waits for
    // work long enough to hold a second session back for all to see.
    const auto before = [this](int n, engine::TransferRequest&) {
        if (n == 2) host->idle_ms = 20'000;
    };
    const auto after = [this](int n, engine::TransferRequest&) {
        if (n == 1) host->idle_ms = 0;
    };
    make_run_files = [&](CScheduledItem&, engine::TransferRequest& request) {
        return std::make_unique<ListingFirstFiles>(paths, request, before, after);
    };
    auto item = AddItem("listed");
    MakeScheduler({});
    ASSERT_TRUE(scheduler->Begin());
    scheduler->RunCycle();
    ASSERT_TRUE(item->run_request);
    ASSERT_TRUE(item->run_request->thread_handle->WaitEnded(60s)) << "ended on its idle time";
    FinishRun();
    EXPECT_EQ(shared_log.Count("Finished rc=0,Files transferred: 3"), 1)
        << ::testing::PrintToString(shared_log.Texts());
    EXPECT_EQ(CommandCount("STOR", 3), 3);
    EXPECT_EQ(CommandCount("CLNT", 2), 2) << "the first file's session and the second listing's";
}

// Items of several small files side by side, up to three at once and the others starting as
// those end, with the scheduler woken at every line a session or a run writes, as the sessions of
// many items wake it: every file of every run is stored once, and each run counts what it stored.
TEST_F(HandoverPeerTest, RunsSideBySideWithTheCycleWokenOftenStoreEveryFileOnce) {
    Serve();
    max_schedule_threads = 3;
    host->wake_on_lines = true;
    window.wake_on_lines = true;
    constexpr int kItems = 5;
    constexpr int kFiles = 6;
    std::vector<std::string> names;
    std::vector<std::shared_ptr<CScheduledItem>> items;
    for (int i = 1; i <= kItems; ++i) {
        const std::string name = "item" + std::to_string(i);
        const std::vector<std::string> made = MakeFilesIn(name, kFiles);
        names.insert(names.end(), made.begin(), made.end());
        items.push_back(AddListedItem(name, Path(name), "*.bin"));
    }
    RunScheduler({}, kItems);
    EXPECT_EQ(shared_log.Count("Finished rc=0,Files transferred: " + std::to_string(kFiles)), kItems)
        << ::testing::PrintToString(shared_log.Texts());
    for (const auto& item : items) {
        EXPECT_EQ(item->files_transferred, kFiles) << item->description;
        EXPECT_EQ(item->return_code, 0) << item->description;
        EXPECT_FALSE(item->IsRunning()) << item->description;
    }
    ExpectStoredOnce(names);
}

}  // namespace
