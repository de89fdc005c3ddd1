// Retrieval lists expanded through real listings of the stand-in server, on one engine session as
// the item run holds it: sub-folder depths, masks, the replace-older and single-retrieval checks,
// failed and silent listings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/passphrase_list.h"
#include "app/scheduler_services.h"
#include "engine/enginehost.h"
#include "platform/timing.h"
#include "scheduler/enumerator_run_files.h"
#include "scheduler/scheduled_item_enumerator.h"
#include "tests/engine/engine_harness.h"
#include "tests/scheduler/scheduler_fixture.h"
#include "tests/support/archive_server.h"

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

namespace {

// Sets both the access and the modification time of the file at path to when, in whole seconds; a
// failing call fails the test, and since ASSERT only returns from this void function, the caller
// goes on.
void SetTime(const std::string& path, std::time_t when) {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class ListingPeerTest : public SchedulerTest {
  protected:
    // Stops the shared session if a test left it running, then undoes the global settings that
    // tests change.
    void TearDown() override {
        if (request_.thread_handle && request_.thread_handle->Running()) {
            // Cancel comes before the quit so that a listing still waiting on the server ends
            // first; the quit is then handed over as ordinary work and the wait is capped at 20 s.
            request_.cancel_event.Set();
            request_.function = "quit";
            request_.work_event.Set();
            request_.thread_handle->WaitEnded(std::chrono::seconds(20));
        }
        // Some tests shorten the engine's waits with a divisor of 100; resetting it keeps that
        // from reaching later tests.
        platform::SetTestTimeDivisor(1);
        // Only the test that registers a message window sets this; 0 means there is nothing to
        // remove.
        if (message_log_) platform::UnregisterWindow(message_log_);
    }

    // Writes text to a file named "source-" plus name and returns its path, for use as the content
    // of an --add-file argument.
    std::string Source(const std::string& name, const std::string& text) {
        const std::string path = Path("source-" + name);
        std::ofstream(path) << text;
        return path;
    }

    void Serve(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {
            "--add-user",    "ACME/ann:pw",
            "--add-cabinet", "ACME/Documents:Office",
            "--add-file",    "ACME/Documents:docs\\a.txt=" + Source("a", "aaaa"),
            "--add-file",    "ACME/Documents:docs\\x.tmp=" + Source("x", "x"),
            "--add-file",    "ACME/Documents:docs\\s1\\b.txt=" + Source("b", "bb") + ";sret=P",
            "--add-file",    "ACME/Documents:docs\\s1\\s2\\c.txt=" + Source("c", "c")};
        // Extra arguments follow the defaults, so a test can add files or faults without repeating
        // the base set.
        args.insert(args.end(), extra.begin(), extra.end());
        server_ = std::make_unique<ArchiveServerProcess>(args);
        // These credentials must match the --add-user entry above, or every listing fails to log
        // on.
        enginetest::FillRequest(request_, host_, window_, server_->Port(), "ACME", "ann", "pw");
        listing_ = std::make_unique<RequestListing>(request_);
        into_ = Path("into") + "/";
    }

    CScheduledItemFileList& List(const std::string& mask, int depth) {
        item_.lists.clear();
        auto list = std::make_unique<CScheduledItemFileList>();
        list->direction = 1;
        list->archiving_list = 0;
        list->folder = "docs\\";
        list->local_folder = into_;
        list->file_mask = mask;
        list->include_sub_folders = depth != 0;
        list->sub_folder_depth = depth;
        list->cabinet = "Documents";
        item_.lists.push_back(std::move(list));
        return *item_.lists.back();
    }

    // Each enumerator gets the same listing_, so a new enumerator reuses the session of the
    // earlier ones instead of starting its own.
    EnumeratorSetup MakeSetup() {
        EnumeratorSetup setup;
        setup.context = context;
        setup.sched_dir = root_.string();
        setup.listing = listing_.get();
        return setup;
    }

    // Each name handed out with its local target relative to the list's local folder.
    Names Walk(CScheduledItemEnumerator& e) {
        // Start must come before NextFile.
        e.Start();
        Names names;
        while (e.NextFile()) {
            std::string target = e.GetLocalTarget();
            // The into_ prefix is removed so that expectations are relative paths. A folder entry
            // whose target is the local folder itself becomes empty, as in "docs -> ".
            if (target.compare(0, into_.size(), into_) == 0) target = target.substr(into_.size());
            names.push_back(e.GetCurrentName() + " -> " + target);
        }
        // Names are sorted so that no test depends on the order of the server's listing.
        std::sort(names.begin(), names.end());
        return names;
    }

    enginetest::RecordingHost host_;
    enginetest::RecordingWindow window_;
    std::unique_ptr<ArchiveServerProcess> server_;
    // The one request whose session carries every listing and transfer; TearDown quits it.
    engine::TransferRequest request_;
    std::unique_ptr<RequestListing> listing_;
    CScheduledItem item_;
    std::string into_;
    platform::WindowHandle message_log_ = 0;
};

TEST_F(ListingPeerTest, SubFolderDepthsMasksAndAFolderWithoutMatches) {
    Serve();
    struct Case {
        std::string mask;
        int depth;
        Names expected;
        int64_t total;
    };
    const Case cases[] = {
        {"*.*,-*.tmp",
         1,
         {"docs\\a.txt -> a.txt", "docs\\s1\\b.txt -> s1/b.txt", "docs\\s1\\s2\\c.txt -> s1/s2/c.txt"},
         4},
        {"*.*,-*.tmp", 2, {"docs\\a.txt -> a.txt", "docs\\s1\\b.txt -> s1/b.txt"}, 4},
        {"*.tmp", 0, {"docs\\x.tmp -> x.tmp"}, 1},
        // Nothing matches: the folder itself, which the retrieval only creates.
        {"*.none", 0, {"docs -> "}, 0},
    };
    // Every case builds a fresh list and enumerator but keeps listing_, which is what the session
    // checks after the loop test.
    for (const Case& c : cases) {
        List(c.mask, c.depth);
        CScheduledItemEnumerator e(&item_, true, MakeSetup());
        EXPECT_EQ(Walk(e), c.expected) << c.mask << " " << c.depth;
        EXPECT_EQ(e.GetErrorCount(), 0) << e.GetFirstError();
    }
    // The first listing started the session, which then stayed for the others.
    EXPECT_TRUE(listing_->started_session());
    EXPECT_TRUE(request_.thread_handle && request_.thread_handle->Running());
}

TEST_F(ListingPeerTest, ReplaceOlderBypassesALocalFileThatIsNotOlder) {
    Serve();
    // Mode 2 is the replace-older check named by the test.
    List("*.txt", 0).SetReplaceMode(2);
    fs::create_directories(into_);
    std::ofstream(into_ + "a.txt") << "local";
    // The stand-in gives a file it was started with the time it was added.
    const std::time_t added = std::time(nullptr);
    // An hour later than the server's time makes the local file newer, so the walk bypasses it and
    // logs why.
    SetTime(into_ + "a.txt", added + 3600);
    CScheduledItemEnumerator e(&item_, true, MakeSetup());
    EXPECT_EQ(Walk(e), Names{});
    EXPECT_EQ(log.Texts(),
              Names{"Transfer of \"docs\\a.txt\" bypassed, local file \"" + into_ + "a.txt\" is newer"});
    // The application's comparison gets the server's time as its date format writes it.
    std::vector<std::string> lines;
    // A one-file listing with TF_SHOW_SRET gives the server's modified time as the enumerator sees
    // it.
    ASSERT_EQ(listing_->RunListing("docs\\a.txt", "Documents", engine::TF_SHOW_SRET, &lines),
              ListingOutcome::kDone);
    // The digits are read as year at 0–3, month at 4–5, day at 6–7, hour at 9–10, minute at 11–12
    // and second at 13–14; the character at 8 is skipped.
    const std::string m = ReadSingleFileListing(lines, true).modified;
    const std::string expected = engine::engine_host().FormatDateTime(
        std::stoi(m.substr(0, 4)), std::stoi(m.substr(4, 2)), std::stoi(m.substr(6, 2)),
        std::stoi(m.substr(9, 2)), std::stoi(m.substr(11, 2)), std::stoi(m.substr(13, 2)));
    EnumeratorSetup setup = MakeSetup();
    Names compared;
    // The injected comparison records what it is given and returns 4. The empty walk that follows
    // shows this result leads to a bypass.
    setup.compare_local_file_time = [&](const std::string& local, const std::string& server) {
        compared.push_back(local + " | " + server);
        return 4;
    };
    CScheduledItemEnumerator app_compared(&item_, true, setup);
    EXPECT_EQ(Walk(app_compared), Names{});
    EXPECT_EQ(compared, Names{into_ + "a.txt | " + expected});
    // An older local file is replaced.
    SetTime(into_ + "a.txt", added - 2 * 86400);
    CScheduledItemEnumerator again(&item_, true, MakeSetup());
    EXPECT_EQ(Walk(again), Names{"docs\\a.txt -> a.txt"});
}

TEST_F(ListingPeerTest, SingleRetrievalTakesOnlyPendingFiles) {
    Serve();
    CScheduledItemFileList& list = List("*.txt", 1);
    // Only entries whose state is pending pass, which here means b.txt alone.
    list.single_retrieval = 1;
    CScheduledItemEnumerator e(&item_, true, MakeSetup());
    EXPECT_EQ(Walk(e), Names{"docs\\s1\\b.txt -> s1/b.txt"});
    EXPECT_EQ(log.Texts(),
              (Names{"Transfer of \"docs\\a.txt\" bypassed, single retrieval specified and state not pend",
                     "Transfer of \"docs\\s1\\s2\\c.txt\" bypassed, single retrieval specified and "
                     "state not pend"}));
}

TEST_F(ListingPeerTest, SingleRetrievalTakesAnEntryThatNamesAFolder) {
    // A folder that holds only a folder: its one-file listing ends with "<dir>".
    Serve({"--add-file", "ACME/Documents:docs\\t\\u\\d.txt=" + Source("d", "d")});
    CScheduledItemFileList& list = List("*.*", 0);
    list.single_retrieval = 1;
    // Explicit names are checked one by one: the folder t passes and x.tmp is bypassed.
    list.files = {"t", "x.tmp"};
    CScheduledItemEnumerator e(&item_, true, MakeSetup());
    EXPECT_EQ(Walk(e), Names{"docs\\t -> t"});
    EXPECT_EQ(log.Texts(),
              Names{"Transfer of \"docs\\x.tmp\" bypassed, single retrieval specified and state not pend"});
}

TEST_F(ListingPeerTest, AFailedListingIsAnErrorPair) {
    // The 550 reply fails the listing. The walk still hands out the folder itself and records an
    // error.
    Serve({"--fault", "LIST=reply:550 RUQF018E Cabinet not found"});
    List("*.*", 0);
    CScheduledItemEnumerator e(&item_, true, MakeSetup());
    EXPECT_EQ(Walk(e), Names{"docs -> "});
    EXPECT_EQ(e.GetFirstError(), "docs\\ : Unable to obtain listing from server");
}

TEST_F(ListingPeerTest, ASilentListingTimesOutAndTheRequestGetsItsCountersBack) {
    // Shortens the listing's timeout a hundredfold so the silent server's timeout comes quickly.
    platform::SetTestTimeDivisor(100);
    Serve({"--fault", "LIST=final-silence"});
    List("*.*", 0);
    // Counters are set beforehand to check that a timed-out listing gives them back to the
    // request.
    request_.file_number = 41;
    request_.batch_bytes_total = 1234;
    CScheduledItemEnumerator e(&item_, true, MakeSetup());
    EXPECT_EQ(Walk(e), Names{"docs -> "});
    EXPECT_EQ(e.GetFirstError(), "docs\\ : Connection timed out. Unable to obtain listing from server");
    // abandoned() means the session did not answer its cancel; the request then stays with that
    // session, and further listings only time out.
    if (!listing_->abandoned()) {
        EXPECT_EQ(request_.file_number, 41);
        EXPECT_EQ(request_.batch_bytes_total, 1234);
    } else {
        // A session that did not answer its cancel keeps the request: nothing more is asked of it.
        std::vector<std::string> lines;
        EXPECT_EQ(listing_->RunListing("docs\\*.*", "Documents", 0, &lines), ListingOutcome::kTimedOut);
    }
}

}  // namespace

namespace {

// Hands the filled request to the run's session, started when none runs, and waits for it.
bool Transfer(engine::TransferRequest& r) {
    // When no running session takes the work, a new session thread is started on it; either way
    // the request's done event is awaited for up to 30 s.
    if (!engine::hand_over_work(&r)) engine::start_transfer_thread(&r);
    return r.done_event.Wait(std::chrono::seconds(30));
}

TEST_F(ListingPeerTest, ARunsFilesGoToTheServerAndComeBackWhole) {
    Serve();
    const std::string src = Path("src") + "/";
    fs::create_directories(src + "deep");
    std::ofstream(src + "one.txt") << "first file";
    std::ofstream(src + "deep/two.txt") << std::string(70'000, 't');
    std::ofstream(src + "skip.tmp") << "left behind";
    RunApplicationState state;
    CCabinet documents;
    documents.SetName("Documents");
    documents.SetKeepPath(false);
    documents.SetStoreAs(true);
    state.cabinets.push_back(documents);
    state.enterprise = "ACME";
    state.userid = "ann";
    state.pass_phrase = "a phrase";
    RunFilesSurroundings with;
    with.state = std::make_shared<const RunApplicationState>(state);
    with.log = &log;
    with.sched_dir = root_.string();
    // The application's list knows the phrase by its stamp, which reading the files back needs.
    with.pass_phrase_stamp = [](const std::string&) { return int64_t{4242}; };
    host_.stamped.emplace_back(4242u, PassPhraseChecksum("a phrase"), "a phrase");
    item_.enterprise = "ACME";
    item_.userid = "ann";
    item_.number = 12;
    auto put = std::make_unique<CScheduledItemFileList>();
    put->folder = put->local_folder = src;
    put->file_mask = "*.*,-*.tmp";
    put->include_sub_folders = 1;
    put->cabinet = "Documents";
    put->keep_path = 0;
    put->store_as_flag = 1;
    put->store_as = "back\\**\\*.*";
    put->modified_timestamp = "File";
    put->retention_mode = 1;
    put->retention_value = "1";
    put->retention_unit = "Years";
    put->runtime_pass_phrase = 1;
    put->keep_versions = 1;
    item_.lists.push_back(std::move(put));
    auto get = std::make_unique<CScheduledItemFileList>();
    get->direction = 1;
    get->archiving_list = 0;
    get->folder = "back\\";
    get->local_folder = into_;
    get->file_mask = "*.*";
    get->include_sub_folders = 1;
    get->sub_folder_depth = 1;
    get->cabinet = "Documents";
    get->runtime_pass_phrase = 1;
    item_.lists.push_back(std::move(get));

    // The item's lines for the message log come as texts the receiver owns.
    message_log_ = platform::RegisterWindow([](const platform::WindowMessage& m) {
        if (m.message == WM_ADD_LOG_MESSAGE) delete reinterpret_cast<std::string*>(m.lparam);
    });
    request_.notify_hwnd = message_log_;
    const std::unique_ptr<ScheduledRunFiles> files = MakeEnumeratorRunFiles(with, item_, request_);
    EXPECT_EQ(files->Start(), 0);
    Names sent;
    // Each NextFile fills request_ with the next put or get, which Transfer runs on the shared
    // session.
    while (files->NextFile(item_, request_)) {
        ASSERT_TRUE(Transfer(request_)) << request_.server_name;
        EXPECT_EQ(request_.return_code, 0)
            << request_.function << " " << request_.server_name << " " << request_.option_text;
        sent.push_back(request_.function + " " + request_.server_name);
        // The run counts its own transferred files, as an item run would.
        ++item_.files_transferred;
    }
    std::sort(sent.begin(), sent.end());
    // skip.tmp is excluded by the -*.tmp mask, so two files go out and the same two come back.
    EXPECT_EQ(sent, (Names{"get back\\deep\\two.txt", "get back\\one.txt", "put back\\deep\\two.txt",
                           "put back\\one.txt"}));
    EXPECT_EQ(files->FileCount(), 4);
    std::ifstream one(into_ + "one.txt"), two(into_ + "deep/two.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(one), {}), "first file");
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(two), {}) == std::string(70'000, 't'));
    EXPECT_EQ(item_.return_code, 0);
}

}  // namespace
