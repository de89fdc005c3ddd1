#pragma once
// Runs of schedule items on their own engine sessions against the stand-in archive server, driven
// by the scheduler thread over a real schedule store: the log every thread writes to, the
// program's side of the engine, the main window's side and the fixture that starts them.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>

#include "app/scheduler_services.h"
#include "engine/enginehost.h"
#include "engine/transferrequest.h"
#include "platform/thread.h"
#include "platform/timing.h"
#include "scheduler/enumerator_run_files.h"
#include "scheduler/scheduled_item_run.h"
#include "scheduler/scheduler_thread.h"
#include "tests/scheduler/listed_run_files.h"
#include "tests/scheduler/store_fixture.h"
#include "tests/support/archive_server.h"
#include "tests/support/work_done_gate.h"

// Every line, from whichever thread writes it.
class SharedLog : public ScheduleLogSink {
  public:
    void WriteScheduleLog(const std::string& text, const CScheduledItem* item) override {
        std::lock_guard<std::mutex> guard(mutex);
        lines.push_back({text, item ? item->number : 0});
    }
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<std::string> texts;
        for (const auto& l : lines) texts.push_back(l.text);
        return texts;
    }
    int Count(const std::string& text) {
        std::lock_guard<std::mutex> guard(mutex);
        return static_cast<int>(
            std::count_if(lines.begin(), lines.end(), [&](const LoggedLine& l) { return l.text == text; }));
    }
    int CountPrefix(const std::string& prefix) {
        std::lock_guard<std::mutex> guard(mutex);
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const LoggedLine& l) {
            return l.text.compare(0, prefix.size(), prefix) == 0;
        }));
    }
    std::mutex mutex;
    std::vector<LoggedLine> lines;
};

// The program's side of the engine: an item's messages to its schedule log, its session ids kept.
class SchedulerHost : public engine::QuietEngineHost {
  public:
    SchedulerHost(SharedLog& log, CTransferSchedule& store) : log_(log), store_(store) {}
    void WriteScheduleLog(CScheduledItem* item, const std::string& text) override {
        log_.WriteScheduleLog(text, item);
        if (wake_on_lines) engine::g_SchedWake.Set();
    }
    void AddSessionIds(CScheduledItem* item, const std::string& a, const std::string& b) override {
        store_.Lock();
        item->AddSessionIds(a, b);
        store_.Unlock();
    }
    void RemoveSessionIds(CScheduledItem* item, const std::string& a, const std::string& b) override {
        store_.Lock();
        item->RemoveSessionIds(a, b);
        store_.Unlock();
    }
    int64_t IdleTimeMs() override { return idle_ms; }
    std::atomic<int64_t> idle_ms{1'800'000};
    // Every line a session writes wakes the scheduler, as the sessions of many items wake it.
    std::atomic<bool> wake_on_lines{false};

  private:
    SharedLog& log_;
    CTransferSchedule& store_;
};

// Answers the stop question as told.
class StopAnswer : public UnattendedSchedulerPrompts {
  public:
    bool AskWaitForTransfers(const std::string&) override { return wait; }
    std::atomic<bool> wait{false};
};

class ResultWindow {
  public:
    ResultWindow() {
        handle = platform::RegisterWindow([this](const platform::WindowMessage& m) {
            gate.Pass(m);
            if (m.message == WM_ADD_LOG_MESSAGE && wake_on_lines) engine::g_SchedWake.Set();
            std::lock_guard<std::mutex> guard(mutex);
            if (m.message == WM_ADD_LOG_MESSAGE || m.message == WM_SCHEDULE_RESULT) {
                std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(m.lparam));
                if (m.message == WM_SCHEDULE_RESULT) results.push_back({*text, static_cast<int>(m.wparam)});
            } else if (m.message == WM_SCHEDULER_STOPPED) {
                stopped.push_back(static_cast<int>(m.wparam));
            }
            arrived.notify_all();
        });
    }
    ~ResultWindow() { platform::UnregisterWindow(handle); }
    bool WaitResults(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(120), [&] { return results.size() >= n; });
    }
    size_t ResultCount() {
        std::lock_guard<std::mutex> guard(mutex);
        return results.size();
    }
    platform::WindowHandle handle = 0;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::pair<std::string, int>> results;
    std::vector<int> stopped;
    // Every line the scheduler thread posts wakes it again.
    std::atomic<bool> wake_on_lines{false};
    // The item runs' sessions tell this window when a function is done.
    WorkDoneGate gate;
};

class ItemRunPeerTest : public StoreTest {
  protected:
    ItemRunPeerTest() {
        context.log = &shared_log;
        store = MakeStore();
        store->LoadAndRepair();
        host = std::make_unique<SchedulerHost>(shared_log, *store);
        registration = std::make_unique<engine::EngineHostRegistration>(host.get());
        std::filesystem::create_directories(Path("files"));
    }
    ~ItemRunPeerTest() override {
        // A session held at the end of a function goes on, so that it can end.
        window.gate.Open();
        if (thread && thread->Running()) {
            stop_event.Set();
            thread->WaitEnded(std::chrono::seconds(60));
        }
        scheduler.reset();
        // A session a termination left behind ends with its server.
        server.reset();
        if (runs) {
            EXPECT_TRUE(runs->WaitAbandonedSessions(std::chrono::seconds(60)));
        }
        runs.reset();
        registration.reset();
        platform::SetTestTimeDivisor(1);
    }

    // `extra`: more of the stand-in's arguments (the files it starts with).
    void Serve(std::vector<std::string> faults = {}, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--add-user", "ACME/ann:pw", "--add-cabinet",
                                         "ACME/Documents:Office"};
        for (const auto& f : faults) {
            args.push_back("--fault");
            args.push_back(f);
        }
        args.insert(args.end(), extra.begin(), extra.end());
        server = std::make_unique<ArchiveServerProcess>(args);
        template_request.server_host = "127.0.0.1";
        template_request.server_port = server->Port();
        template_request.client_text = "pellary 3.84 Linux scheduler";
        template_request.notify_hwnd = window.handle;
    }

    std::vector<std::string> MakeFiles(int count) {
        std::vector<std::string> paths;
        for (int i = 1; i <= count; ++i) {
            const std::string path = Path("files/f" + std::to_string(i) + ".txt");
            std::ofstream(path) << "file " << i << "\n";
            paths.push_back(path);
        }
        return paths;
    }

    std::shared_ptr<CScheduledItem> AddItem(const std::string& description) {
        auto item = Item(-1, description, "ACME", "ann");
        item->frequency = kDaily;
        item->time_of_day = Day(2026, 12, 14, 9, 0, 0);
        item->next_run = OleDate::FromParts(2026, 12, 14, 9, 0, 0);
        EXPECT_TRUE(store->AddItem(item, "ACME", "ann"));
        return item;
    }

    // An item whose one archiving list takes the files `mask` finds in the folder `from`.
    std::shared_ptr<CScheduledItem> AddListedItem(const std::string& description, const std::string& from,
                                                  const std::string& mask) {
        auto item = Item(-1, description, "ACME", "ann");
        item->frequency = kDaily;
        item->time_of_day = Day(2026, 12, 14, 9, 0, 0);
        item->next_run = OleDate::FromParts(2026, 12, 14, 9, 0, 0);
        auto list = std::make_unique<CScheduledItemFileList>();
        list->folder = list->local_folder = from + "/";
        list->file_mask = mask;
        list->cabinet = "Documents";
        list->keep_path = false;
        list->store_as_flag = false;
        list->modified_timestamp = "File";
        list->retention_mode = 1;
        list->retention_value = "1";
        list->retention_unit = "Years";
        item->lists.push_back(std::move(list));
        EXPECT_TRUE(store->AddItem(item, "ACME", "ann"));
        return item;
    }

    // Runs the scheduler until `results` result lines have come, then stops it. No files given: the
    // items' own file lists are walked, as the program walks them.
    void RunScheduler(std::vector<std::string> files, size_t results = 1, std::string password = "pw") {
        MakeScheduler(std::move(files), std::move(password));
        thread = platform::Thread::CreateSuspended([this] { return scheduler->Run(); });
        thread->Resume();
        if (results == 0) return;
        ASSERT_TRUE(window.WaitResults(results)) << ::testing::PrintToString(shared_log.Texts());
        stop_event.Set();
        ASSERT_TRUE(thread->WaitEnded(std::chrono::seconds(60)));
    }

    // The item runs and the scheduler over them, not yet started: a test may take its steps itself.
    void MakeScheduler(std::vector<std::string> files, std::string password = "pw") {
        ScheduledRunSetup setup;
        setup.context = context;
        setup.store = store.get();
        setup.template_request = &template_request;
        if (make_run_files) {
            setup.make_files = make_run_files;
        } else if (files.empty()) {
            RunApplicationState state;
            state.enterprise = "ACME";
            state.userid = "ann";
            CCabinet documents;
            documents.SetName("Documents");
            documents.SetKeepPath(cabinet_keeps_path);
            documents.SetStoreAs(false);
            documents.SetEncrypt(false);
            state.cabinets.push_back(documents);
            RunFilesSurroundings with;
            with.state = std::make_shared<const RunApplicationState>(state);
            with.log = &shared_log;
            with.store = store.get();
            with.sched_dir = folder;
            setup.make_files = [with](CScheduledItem& item, engine::TransferRequest& request) {
                return MakeEnumeratorRunFiles(with, item, request);
            };
        } else {
            setup.make_files = [files](CScheduledItem&, engine::TransferRequest&) {
                return std::make_unique<ListedFiles>(files);
            };
        }
        setup.saved_password = [password](const std::string&, const std::string&) { return password; };
        setup.files_per_session = files_per_session;
        setup.run_pre_commands = run_pre_commands;
        runs = std::make_unique<ScheduledItemRuns>(setup);
        SchedulerThreadSetup thread_setup;
        thread_setup.get_schedule = [this]() -> CTransferSchedule* { return store.get(); };
        thread_setup.context = context;
        thread_setup.template_request = &template_request;
        thread_setup.runs = runs.get();
        thread_setup.prompts = &prompts;
        thread_setup.stop_event = &stop_event;
        thread_setup.wake_event = &engine::g_SchedWake;
        thread_setup.max_schedule_threads = max_schedule_threads;
        scheduler = std::make_unique<SchedulerThread>(thread_setup);
    }

    std::vector<std::string> ServerLines() { return server ? server->Lines() : std::vector<std::string>{}; }
    // How many commands that begin with `prefix` the stand-in received, once `expected` of them are
    // in: its trace is read beside the test, and a run's last commands may still be on their way
    // when the run has ended.
    int CommandCount(const std::string& prefix, int expected) {
        if (!server) return 0;
        return static_cast<int>(
            server->CountOnceAtLeast(ArchiveServerProcess::IsCommand(prefix), static_cast<size_t>(expected)));
    }

    SharedLog shared_log;
    std::unique_ptr<LocalTransferSchedule> store;
    std::unique_ptr<SchedulerHost> host;
    std::unique_ptr<engine::EngineHostRegistration> registration;
    std::unique_ptr<ArchiveServerProcess> server;
    engine::TransferRequest template_request;
    ResultWindow window;
    StopAnswer prompts;
    platform::Event stop_event{platform::Event::Reset::Auto};
    int files_per_session = 1000;
    int max_schedule_threads = 2;
    bool cabinet_keeps_path = false;
    std::function<void(CScheduledItem&, engine::TransferRequest*)> run_pre_commands;
    // The runs' files, when neither a plain list nor the items' own lists.
    std::function<std::unique_ptr<ScheduledRunFiles>(CScheduledItem&, engine::TransferRequest&)>
        make_run_files;
    std::unique_ptr<ScheduledItemRuns> runs;
    std::unique_ptr<SchedulerThread> scheduler;
    std::shared_ptr<platform::Thread> thread;
};
