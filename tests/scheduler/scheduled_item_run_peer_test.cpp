// Runs of schedule items on their own engine sessions against the stand-in archive server, driven
// by the scheduler thread over a real schedule store. The item's files come from a plain list of
// local files here; the file enumerator has tests of its own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "app/scheduler_services.h"
#include "app/server_paths.h"
#include "engine/enginehost.h"
#include "engine/transferrequest.h"
#include "platform/thread.h"
#include "platform/timing.h"
#include "scheduler/enumerator_run_files.h"
#include "scheduler/schedule_checkpoint.h"
#include "scheduler/schedule_commands.h"
#include "scheduler/scheduled_item_run.h"
#include "scheduler/scheduler_thread.h"
#include "server/catalogue.h"
#include "tests/scheduler/item_run_peer_fixture.h"

namespace {

using namespace std::chrono_literals;

TEST_F(ItemRunPeerTest, ASimpleArchivingRunStoresEveryFileAndReportsItsResult) {
    Serve();
    auto item = AddItem("nightly");
    RunScheduler(MakeFiles(3));
    const auto texts = shared_log.Texts();
    const std::string n = item->number_text;
    EXPECT_EQ(shared_log.Count("Started, enterprise/user: ACME/ann"), 1);
    EXPECT_EQ(shared_log.Count("All files processed"), 1);
    EXPECT_EQ(shared_log.Count("Finished rc=0,Files transferred: 3"), 1);
    EXPECT_EQ(CommandCount("STOR", 3), 3);
    EXPECT_EQ(item->return_code, 0);
    EXPECT_FALSE(item->IsRunning());
    EXPECT_EQ(item->resume, 0);
    EXPECT_EQ(item->next_run, OleDate::FromParts(2026, 12, 15, 9, 0, 0));
    // The session names the item to the server, and its quit carries the result line, which then
    // does not go to the server again. The server's trace comes through its output, which may
    // still be on its way when the run has ended: the quit is waited for.
    const std::string result = "owner:ACME/ann sched=\"" + n + ":nightly\" rc=0 next=20261215-090000";
    EXPECT_TRUE(server->WaitForLine([&](const std::string& l) {
        return ArchiveServerProcess::IsCommand("QUIT")(l) &&
               l.find("MSG(" + result + ")") != std::string::npos;
    }));
    const auto lines = ServerLines();
    const std::string clnt = " scheduler " + n + " nightly ";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return ArchiveServerProcess::IsCommand("CLNT")(l) && l.find(clnt) != std::string::npos;
    })) << clnt;
    std::lock_guard<std::mutex> guard(window.mutex);
    ASSERT_EQ(window.results.size(), 1u);
    EXPECT_EQ(window.results[0], std::make_pair(result, 1));
}

TEST_F(ItemRunPeerTest, WithoutASavedPasswordTheRunEndsBeforeAnyConnection) {
    Serve();
    auto item = AddItem("nopw");
    RunScheduler(MakeFiles(2), 1, "");
    EXPECT_EQ(
        shared_log.Count("Password is not saved for enterprise/user ACME/ann Schedule item cannot be run."),
        1);
    EXPECT_EQ(shared_log.Count("Finished rc=8"), 1);
    EXPECT_EQ(CommandCount("USER", 0), 0);
    EXPECT_EQ(item->return_code, 8);
    EXPECT_EQ(item->resume, 0);
    EXPECT_EQ(item->next_run, OleDate::FromParts(2026, 12, 15, 9, 0, 0));
    std::lock_guard<std::mutex> guard(window.mutex);
    ASSERT_EQ(window.results.size(), 1u);
    EXPECT_EQ(window.results[0].second, 0) << "the result line goes to the server by the main window";
}

TEST_F(ItemRunPeerTest, NothingToSendEndsWithCodeZero) {
    Serve();
    auto item = AddItem("empty");
    RunScheduler({});
    EXPECT_EQ(shared_log.Count("No files to transfer"), 1);
    EXPECT_EQ(shared_log.Count("Finished rc=0"), 1);
    EXPECT_EQ(CommandCount("USER", 0), 0);
    EXPECT_EQ(item->complete, 1);
}

TEST_F(ItemRunPeerTest, AFileThatFailsMarksTheRunWithErrorsAndTheOthersGoOn) {
    Serve();
    auto item = AddItem("partly");
    auto files = MakeFiles(3);
    files.insert(files.begin() + 1, Path("files/missing.txt"));
    RunScheduler(files);
    EXPECT_EQ(shared_log.Count("All files processed,some with errors"), 1);
    EXPECT_EQ(shared_log.Count("Finished rc=8,Files transferred: 3"), 1);
    EXPECT_EQ(CommandCount("STOR", 3), 3);
    EXPECT_EQ(item->return_code, 8);
}

// A store the server resets ends the session; the file is tried again in a new one while the
// item's retries allow, else it is abandoned with the connection's code and the run goes on.
TEST_F(ItemRunPeerTest, AConnectionResetIsRetriedWhileTheLimitAllows) {
    const struct {
        int limit;
        const char* finished;
        int rc;
    } cases[] = {{0, "Finished rc=12,Files transferred: 2", 12},
                 {2, "Finished rc=0,Files transferred: 3", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        Serve({"STOR#2=reset"});
        store->RemoveAll();
        auto item = AddItem("retry");
        item->retry_limit = c.limit;
        RunScheduler(MakeFiles(3));
        EXPECT_EQ(shared_log.Count(c.finished), 1) << ::testing::PrintToString(shared_log.Texts());
        EXPECT_EQ(item->return_code, c.rc);
        scheduler.reset();
        runs.reset();
        shared_log.lines.clear();
        std::lock_guard<std::mutex> guard(window.mutex);
        window.results.clear();
    }
}

// The clock goes back while an item runs (set by hand or by the time service, or the autumn's
// hour, when a run that starts at 02:30 summer time ends at 02:15 winter time): the item is still
// due only on the next day, never again on the day it ran.
TEST_F(ItemRunPeerTest, AClockThatGoesBackDuringARunDoesNotMakeTheItemDueAgain) {
    const struct {
        const char* name;
        const char* zone;
        int y, mo, d, h, mi;  // the day and the daily time of the run
        const char* started;
        const char* ended;
    } cases[] = {
        {"set back an hour", nullptr, 2026, 12, 14, 10, 0, "20261214:100030", "20261214:092000"},
        {"the autumn's hour in Berlin", "Europe/Berlin", 2027, 10, 31, 2, 30, "20271031:023010",
         "20271031:021500"},
    };
    std::filesystem::create_directories(Path("temp"));
    ScheduleCommandSetup commands;
    commands.temp_dir = Path("temp");
    commands.log = &shared_log;
    commands.item_message = [](engine::TransferRequest*, const std::string&, const CScheduledItem*) {};
    run_pre_commands = [&commands](CScheduledItem& item, engine::TransferRequest* request) {
        RunPreTransferCommands(commands, item, request);
    };
    const char* zone = std::getenv("TZ");
    const std::string old_zone = zone ? zone : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.zone) setenv("TZ", c.zone, 1);
        tzset();
        Serve();
        store->RemoveAll();
        SetNow(c.started);
        auto item = AddItem("daily");
        item->time_of_day = Day(c.y, c.mo, c.d, c.h, c.mi);
        item->next_run = OleDate::FromParts(c.y, c.mo, c.d, c.h, c.mi, 0);
        item->run_pre_commands = 1;
        item->pre_commands = "printf '%s\\n' " + std::string(c.ended) + " > '" + clock_file_ + "'";
        RunScheduler(MakeFiles(2));
        EXPECT_EQ(shared_log.Count("Finished rc=0,Files transferred: 2"), 1)
            << ::testing::PrintToString(shared_log.Texts());
        const OleDate next_day = OleDate::FromParts(c.y, c.mo, c.d, c.h, c.mi, 0) + 1.0;
        EXPECT_EQ(item->next_run, next_day) << item->next_run.Format(kNextRunFormat);
        EXPECT_FALSE(item->IsDue(context));
        scheduler.reset();
        runs.reset();
        shared_log.lines.clear();
        std::lock_guard<std::mutex> guard(window.mutex);
        window.results.clear();
    }
    if (zone)
        setenv("TZ", old_zone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// A nightly archive of a folder whose top level holds only sub-folders, into a cabinet that keeps
// paths (without it a folder is never sent): the second night finds the folder on the server,
// which is no failure.
TEST_F(ItemRunPeerTest, AFolderThatExistsOnTheServerEndsTheNextNightsRunWithoutErrors) {
    Serve();
    cabinet_keeps_path = true;
    for (const char* name : {"tree/a/x.txt", "tree/b/y.txt"}) {
        std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
        std::ofstream(Path(name)) << name << "\n";
    }
    auto item = AddItem("tree");
    auto list = std::make_unique<CScheduledItemFileList>();
    list->folder = list->local_folder = Path("tree") + "/";
    list->file_mask = "*";
    list->include_sub_folders = 1;
    list->cabinet = "Documents";
    list->keep_path = true;
    list->store_as_flag = false;
    list->modified_timestamp = "File";
    list->retention_mode = 1;
    list->retention_value = "1";
    list->retention_unit = "Years";
    item->lists.push_back(std::move(list));
    for (const char* now : {"20261214:100000", "20261215:100000"}) {
        SCOPED_TRACE(now);
        SetNow(now);
        RunScheduler({});
        EXPECT_EQ(shared_log.CountPrefix("Finished rc=0"), 1) << ::testing::PrintToString(shared_log.Texts());
        EXPECT_EQ(item->return_code, 0);
        scheduler.reset();
        runs.reset();
        shared_log.lines.clear();
        std::lock_guard<std::mutex> guard(window.mutex);
        window.results.clear();
    }
    // The folder itself, on both nights.
    const std::string made = " < MKD '" + LocalToServerPath(Path("tree")).value_or("<none>") + "'";
    EXPECT_EQ(server->CountOnceAtLeast(made, 2), 2u) << server->Output();
}

// A stop while a store hangs: No terminates the run (code 21, resumable, no result line); Yes waits
// for it, which here means the server's silence ends it.
TEST_F(ItemRunPeerTest, AStopAnsweredNoTerminatesARunningItemThatStaysResumable) {
    Serve({"STOR#2=hold-at:0,final-silence"});
    // The engine's rounds and the termination's wait shortened alike.
    platform::SetTestTimeDivisor(20);
    auto item = AddItem("held");
    RunScheduler(MakeFiles(3), 0);
    const auto first = server->WaitForLine(ArchiveServerProcess::IsCommand("STOR"));
    ASSERT_TRUE(first);
    ASSERT_TRUE(server->WaitForLine(ArchiveServerProcess::IsCommand("STOR"), 60s, *first + 1));
    stop_event.Set();
    ASSERT_TRUE(thread->WaitEnded(60s));
    EXPECT_EQ(shared_log.Count("Terminated due to scheduler stopping"), 1)
        << ::testing::PrintToString(shared_log.Texts());
    EXPECT_EQ(shared_log.Count("WARNING: Schedule is incomplete"), 1);
    EXPECT_EQ(shared_log.Count("Finished rc=21,Files transferred: 1"), 1);
    EXPECT_EQ(item->return_code, 21);
    EXPECT_EQ(item->resume, 1);
    EXPECT_FALSE(item->IsRunning());
    EXPECT_TRUE(item->IsDue(context)) << "a resumable item runs again at the next cycle";
    std::lock_guard<std::mutex> guard(window.mutex);
    EXPECT_TRUE(window.results.empty());
    EXPECT_EQ(window.stopped, (std::vector<int>{2}));
}

// The sessions carry a fixed number of files each: the run ends its session when that many are
// done and goes on in a new one, which says it continues.
TEST_F(ItemRunPeerTest, ASessionEndsAtItsFileLimitAndTheRunGoesOnInANewOne) {
    Serve();
    files_per_session = 4;
    auto item = AddItem("long");
    RunScheduler(MakeFiles(10));
    EXPECT_EQ(shared_log.Count("Finished rc=0,Files transferred: 10"), 1);
    EXPECT_EQ(CommandCount("STOR", 10), 10);
    const auto lines = ServerLines();
    const int continued =
        static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return ArchiveServerProcess::IsCommand("CLNT")(l) && l.find(" continued ") != std::string::npos;
        }));
    EXPECT_EQ(CommandCount("CLNT", 3), 3);
    EXPECT_EQ(continued, 2);
    const auto texts = shared_log.Texts();
    EXPECT_EQ(
        std::count_if(texts.begin(), texts.end(),
                      [](const std::string& t) { return t.rfind("Started scheduler thread ", 0) == 0; }),
        2);
}

// A scheduler process killed while its item's twelfth store hangs: the next scheduler on the folder
// may start at once, repairs the item (code 21, resumable) and resumes it at that file, found by
// the item's own file list; the server ends with every file once, in one version.
TEST_F(ItemRunPeerTest, AKilledSchedulersItemIsRepairedAndResumedByTheNextOne) {
    Serve({"STOR#12=hold-at:0,final-silence"});
    MakeFiles(20);
    const int number = AddListedItem("killed", Path("files"), "*.txt")->number;
    ASSERT_GE(number, 1);
    const std::string sched = folder;
    std::vector<std::string> args = {SCHEDULED_RUN_CHILD, sched, Path("pellary.ini"),
                                     std::to_string(server->Port())};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, SCHEDULED_RUN_CHILD, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    std::optional<size_t> at;
    for (int n = 0; n < 12; ++n) {
        at = server->WaitForLine(ArchiveServerProcess::IsCommand("STOR"), 60s, at ? *at + 1 : 0);
        ASSERT_TRUE(at) << "store " << n + 1;
    }
    // The name of the held store, as the trace writes the command.
    auto stored_name = [](const std::string& line) {
        const size_t from = line.find(" < STOR ") + 8;
        return line.substr(from, line.find_first_of(" ,", from) - from);
    };
    const std::string held = stored_name(server->Lines()[*at]);
    ASSERT_TRUE(SchedulerFolderLock::HeldElsewhere(sched));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);

    // The kill released the folder; the next scheduler's store repairs the item as it loads.
    EXPECT_FALSE(SchedulerFolderLock::HeldElsewhere(sched));
    registration.reset();
    host.reset();
    TransferScheduleSetup setup;
    setup.folder = sched;
    setup.profile = &profile;
    setup.context = context;
    setup.set_item_return_code = [this](CScheduledItem& item, int rc) {
        SetItemReturnCode(rc, item, nullptr, &shared_log);
    };
    store = std::make_unique<LocalTransferSchedule>(setup);
    ASSERT_TRUE(store->LoadAndRepair());
    auto item = store->FindItem(number, "", "");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->return_code, 21);
    EXPECT_EQ(item->resume, 1);
    EXPECT_FALSE(item->IsRunning());
    EXPECT_EQ(shared_log.Count("Return code set to 21"), 1);
    EXPECT_EQ(shared_log.Count("Unknown Termination rc=21"), 1);

    // The same server, without the hold, keeps what it stored before.
    server->Restart({});
    template_request.server_port = server->Port();
    host = std::make_unique<SchedulerHost>(shared_log, *store);
    registration = std::make_unique<engine::EngineHostRegistration>(host.get());
    RunScheduler({});
    EXPECT_EQ(shared_log.Count("Resumed, enterprise/user: ACME/ann"), 1);
    EXPECT_EQ(shared_log.CountPrefix("Finished rc=0,"), 1) << ::testing::PrintToString(shared_log.Texts());
    EXPECT_EQ(item->resume, 0);
    // The resumed run's first store, which may still be on its way in the trace when the run has ended.
    const auto first = server->WaitForLine(ArchiveServerProcess::IsCommand("STOR"));
    ASSERT_TRUE(first);
    EXPECT_EQ(stored_name(server->Lines()[*first]), held);
    EXPECT_EQ(CommandCount("STOR", 9), 9);

    std::string error;
    auto catalogue = archive::Catalogue::Open(server->DataDir(), &error);
    ASSERT_TRUE(catalogue) << error;
    const auto enterprise = catalogue->FindEnterprise("ACME");
    ASSERT_TRUE(enterprise);
    const auto cabinet = catalogue->FindCabinet(enterprise->id, "Documents");
    ASSERT_TRUE(cabinet);
    std::vector<std::string> names, expected;
    for (const auto& file : catalogue->ListFolder(cabinet->id, "").files) {
        names.push_back(file.name);
        EXPECT_EQ(file.versions.size(), 1u) << file.name;
    }
    for (int i = 1; i <= 20; ++i) expected.push_back("f" + std::to_string(i) + ".txt");
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

// A FIFO in place of an item's checkpoint record, or of its positions, where the run starting on
// the scheduler thread reads them: the run goes on, from its first file when there is nothing to
// resume from, to its end, and the scheduler then stops when asked.
TEST_F(ItemRunPeerTest, AFifoInPlaceOfACheckpointFileHoldsNeitherTheRunNorTheStop) {
    const struct {
        const char* name;
        bool earlier_run;  // a run that ended left its record and positions
        int resume;
        std::vector<std::string> fifos;  // after "Checkpoint_<n>"
    } cases[] = {
        {"the record, on a new run", false, 0, {""}},
        {"the record, on a resumed run", false, 1, {""}},
        {"the positions, on a resumed run", true, 1, {".pos", ".pos2"}},
    };
    Serve();
    MakeFiles(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store->RemoveAll();
        auto item = AddItem("guarded");
        auto list = std::make_unique<CScheduledItemFileList>();
        list->folder = list->local_folder = Path("files") + "/";
        list->file_mask = "*.txt";
        list->cabinet = "Documents";
        list->keep_path = false;
        list->store_as_flag = false;
        list->replace = 1;
        list->modified_timestamp = "File";
        list->retention_mode = 1;
        list->retention_value = "1";
        list->retention_unit = "Years";
        item->lists.push_back(std::move(list));
        const std::string checkpoint = folder + "/Checkpoint_" + item->number_text;
        RemoveCheckpoint(folder, item->number);
        if (c.earlier_run) {
            RunScheduler({});
            ASSERT_TRUE(std::filesystem::exists(checkpoint + ".pos2"));
            scheduler.reset();
            runs.reset();
            std::lock_guard<std::mutex> guard(window.mutex);
            window.results.clear();
        }
        std::vector<std::string> fifos;
        for (const std::string& suffix : c.fifos) {
            fifos.push_back(checkpoint + suffix);
            std::filesystem::remove(fifos.back());
            ASSERT_EQ(::mkfifo(fifos.back().c_str(), 0600), 0);
        }
        item->resume = c.resume;
        shared_log.lines.clear();

        // Should the scheduler thread wait on a FIFO all the same, it is asked to stop and a writer
        // that comes and goes lets it go, so that the test fails instead of holding.
        struct LetGo {
            ~LetGo() {
                if (thread && thread->Running()) stop.Set();
                for (int round = 0; thread && thread->Running() && round < 600; ++round) {
                    for (const std::string& fifo : fifos) {
                        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                        if (fd >= 0) ::close(fd);
                    }
                    thread->WaitEnded(100ms);
                }
            }
            std::shared_ptr<platform::Thread>& thread;
            platform::Event& stop;
            const std::vector<std::string>& fifos;
        } let_go{thread, stop_event, fifos};

        // The run ends with its result, and then the scheduler stops.
        RunScheduler({});
        if (HasFatalFailure()) return;
        EXPECT_EQ(shared_log.Count("Finished rc=0,Files transferred: 3"), 1)
            << ::testing::PrintToString(shared_log.Texts());
        EXPECT_EQ(item->resume, 0);
        EXPECT_FALSE(item->IsRunning());
        // What the run left of its checkpoint is files, written where the FIFOs were.
        for (const char* suffix : {"", ".pos", ".pos2"}) {
            struct stat st {};
            if (::lstat((checkpoint + suffix).c_str(), &st) == 0) {
                EXPECT_TRUE(S_ISREG(st.st_mode)) << checkpoint + suffix;
            }
        }
        scheduler.reset();
        runs.reset();
        std::lock_guard<std::mutex> guard(window.mutex);
        window.results.clear();
    }
}

// Sessions that give up waiting for work at once (idle time 0): the run finds each one ended on its
// idle time with its file done, judges that file and goes on in a new session; every file goes once
// and the run ends whole.
TEST_F(ItemRunPeerTest, SessionsEndingOnTheirIdleTimeStillCarryEveryFileOnce) {
    Serve();
    host->idle_ms = 0;
    auto item = AddItem("impatient");
    RunScheduler(MakeFiles(4));
    EXPECT_EQ(shared_log.Count("Finished rc=0,Files transferred: 4"), 1)
        << ::testing::PrintToString(shared_log.Texts());
    EXPECT_EQ(CommandCount("STOR", 4), 4);
    EXPECT_EQ(item->return_code, 0);
}

// A retrieval of a server folder lists it on the run's own session, which then carries the files;
// with single retrieval set, a folder the server does not have lists nothing and leaves no file.
// Either way the run ends, frees its slot, schedules its next run and reports its result.
TEST_F(ItemRunPeerTest, AListedFoldersRetrievalEndsWithEveryFile) {
    std::vector<std::string> extra;
    for (int i = 1; i <= 5; ++i) {
        const std::string source = Path("source" + std::to_string(i));
        std::ofstream(source, std::ios::binary) << "server file " << i << std::string(i * 1000, 'x') << "\n";
        extra.insert(extra.end(),
                     {"--add-file", "ACME/Documents:docs\\g" + std::to_string(i) + ".txt=" + source});
    }
    const struct {
        const char* folder;
        int single_retrieval;
        int files;
        const char* line;
    } cases[] = {{"docs\\", 0, 5, "Finished rc=0,Files transferred: 5"},
                 {"none\\", 1, 0, "No files to transfer"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        Serve({}, extra);
        store->RemoveAll();
        auto item = AddItem("fetch");
        auto list = std::make_unique<CScheduledItemFileList>();
        list->direction = 1;
        list->archiving_list = 0;
        list->folder = c.folder;
        list->local_folder = Path("into") + "/";
        list->file_mask = "*.*";
        list->cabinet = "Documents";
        list->replace = 1;
        list->single_retrieval = c.single_retrieval;
        item->lists.push_back(std::move(list));
        RunScheduler({});
        EXPECT_EQ(shared_log.Count(c.line), 1) << ::testing::PrintToString(shared_log.Texts());
        EXPECT_EQ(shared_log.CountPrefix("Finished rc=0"), 1);
        EXPECT_EQ(item->return_code, 0);
        EXPECT_EQ(item->complete, 1);
        EXPECT_FALSE(item->IsRunning());
        EXPECT_EQ(item->next_run, OleDate::FromParts(2026, 12, 15, 9, 0, 0));
        EXPECT_EQ(CommandCount("RETR", c.files), c.files);
        for (int i = 1; i <= c.files; ++i) {
            const std::string name = "g" + std::to_string(i) + ".txt";
            EXPECT_EQ(ReadBytes(Path("into/" + name)), ReadBytes(Path("source" + std::to_string(i)))) << name;
        }
        {
            std::lock_guard<std::mutex> guard(window.mutex);
            EXPECT_EQ(window.results.size(), 1u);
        }
        scheduler.reset();
        runs.reset();
        shared_log.lines.clear();
        std::lock_guard<std::mutex> guard(window.mutex);
        window.results.clear();
    }
}

// A stop answered No while a retrieval's data comes slowly: the transfer in flight ends on the
// cancel, without being asked for again, and its session ends with it, well within the
// termination's wait; the item stays resumable and the file half retrieved is not left behind.
TEST_F(ItemRunPeerTest, AStopDuringASlowRetrievalEndsItWithoutARetry) {
    const std::string source = Path("big");
    std::ofstream(source, std::ios::binary) << std::string(4 << 20, 'b');
    Serve({"RETR=slow:400"}, {"--add-file", "ACME/Documents:docs\\big.bin=" + source});
    auto item = AddItem("slow");
    auto list = std::make_unique<CScheduledItemFileList>();
    list->direction = 1;
    list->archiving_list = 0;
    list->folder = "docs\\";
    list->local_folder = Path("into") + "/";
    list->file_mask = "*.*";
    list->cabinet = "Documents";
    list->replace = 1;
    item->lists.push_back(std::move(list));
    RunScheduler({}, 0);
    ASSERT_TRUE(server->WaitForLine(ArchiveServerProcess::IsCommand("RETR")));
    const auto stopped = std::chrono::steady_clock::now();
    stop_event.Set();
    ASSERT_TRUE(thread->WaitEnded(120s));
    // Far below the termination's wait of 30 s, which the session outlived when it fetched the
    // file again.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 15s);
    EXPECT_EQ(shared_log.Count("Terminated due to scheduler stopping"), 1)
        << ::testing::PrintToString(shared_log.Texts());
    EXPECT_EQ(shared_log.Count("Finished rc=21,Files transferred: 0"), 1);
    EXPECT_EQ(CommandCount("RETR", 1), 1);
    EXPECT_EQ(CommandCount("ABOR", 1), 1);
    EXPECT_EQ(CommandCount("QUIT", 1), 1);
    EXPECT_EQ(runs->AbandonedSessions(), 0u);
    EXPECT_EQ(item->resume, 1);
    EXPECT_FALSE(item->IsRunning());
    // Nothing of the file is left, whole or partial.
    EXPECT_TRUE(std::filesystem::is_empty(Path("into")));
}

}  // namespace
