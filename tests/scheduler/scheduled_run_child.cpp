// A process that runs the schedule of a schedule folder against the stand-in until it is killed:
// each item's files are found by its file lists, as the program finds them, for ACME/ann with the
// cabinet Documents.
//   scheduled_run_child <schedule folder> <profile> <port>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/enginehost.h"
#include "engine/transferrequest.h"
#include "scheduler/enumerator_run_files.h"
#include "scheduler/scheduled_item_run.h"
#include "scheduler/scheduler_thread.h"
#include "scheduler/transfer_schedule.h"

namespace {

// Engine host that wraps each change to an item's session ids in the store's Lock/Unlock pair, so
// the change takes the same lock as other users of the store.
class StoreHost : public engine::QuietEngineHost {
  public:
    explicit StoreHost(CTransferSchedule& store) : store_(store) {}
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

  private:
    // Held by reference: the store is declared before the host in main, so it outlives it.
    CTransferSchedule& store_;
};

}  // namespace

int main(int argc, char** argv) {
    // Exactly three arguments are needed, otherwise the exit code is 2. A port that is not a
    // number becomes 0 through atoi, and one above 65535 wraps in the cast, e.g. 70000 becomes
    // 4464.
    if (argc != 4) return 2;
    const std::string folder = argv[1];
    platform::IniFile profile(argv[2]);
    const auto port = static_cast<uint16_t>(std::atoi(argv[3]));

    TransferScheduleSetup store_setup;
    store_setup.folder = folder;
    store_setup.profile = &profile;
    // Each item's return code is handed to SetItemReturnCode with both trailing arguments null.
    store_setup.set_item_return_code = [](CScheduledItem& item, int rc) {
        SetItemReturnCode(rc, item, nullptr, nullptr);
    };
    LocalTransferSchedule store(store_setup);
    StoreHost host(store);
    // The store, the host and the registration are built in that order, so they are destroyed in
    // reverse and the host is unregistered before the store goes.
    engine::EngineHostRegistration registration(&host);

    // Runs take the server address, port and client text from this template request.
    engine::TransferRequest template_request;
    template_request.server_host = "127.0.0.1";
    template_request.server_port = port;
    template_request.client_text = "pellary 3.84 Linux scheduler";

    RunApplicationState state;
    state.enterprise = "ACME";
    state.userid = "ann";
    CCabinet documents;
    documents.SetName("Documents");
    documents.SetKeepPath(false);
    documents.SetStoreAs(false);
    documents.SetEncrypt(false);
    state.cabinets.push_back(documents);
    RunFilesSurroundings with;
    // The lambda below captures `with` by value, so make_files keeps its own copy, sharing the
    // const state and the store pointer.
    with.state = std::make_shared<const RunApplicationState>(state);
    with.store = &store;
    with.sched_dir = folder;
    ScheduledRunSetup run_setup;
    run_setup.store = &store;
    run_setup.template_request = &template_request;
    run_setup.make_files = [with](CScheduledItem& item, engine::TransferRequest& request) {
        return MakeEnumeratorRunFiles(with, item, request);
    };
    // Every saved-password lookup answers "pw", whatever the two strings are.
    run_setup.saved_password = [](const std::string&, const std::string&) { return std::string("pw"); };
    ScheduledItemRuns runs(run_setup);

    auto lock = std::make_shared<SchedulerFolderLock>();
    // The folder lock must be taken before the thread is built; if Take fails the process exits 3.
    // The shared lock is handed to the thread setup.
    if (!lock->Take(folder)) return 3;
    UnattendedSchedulerPrompts prompts;
    platform::Event stop;
    SchedulerThreadSetup setup;
    // Each call reloads and repairs the schedule from disk, and gives null when that fails.
    setup.get_schedule = [&]() -> CTransferSchedule* { return store.LoadAndRepair() ? &store : nullptr; };
    setup.template_request = &template_request;
    setup.runs = &runs;
    setup.prompts = &prompts;
    setup.stop_event = &stop;
    setup.wake_event = &engine::g_SchedWake;
    setup.folder_lock = lock;
    SchedulerThread thread(setup);
    // The thread's Run result becomes the process exit code.
    return static_cast<int>(thread.Run());
}
