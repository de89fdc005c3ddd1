#pragma once
// The files of a run as the program takes them: the item's file enumerator (private lists,
// checkpointing on, listings on the run's own request) and the per-file request step, with what
// they need of the application around them.
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/cabinet.h"
#include "scheduler/scheduled_item_run.h"

class CQuarlowwApp;

// What a run reads of the application's user-interface state: the cabinet list, the logged-on
// owner with the current pass phrase, the class setting and the enterprise mapping. Those values
// belong to the user-interface thread, so that thread copies them and a run (on the scheduler's or
// an engine thread) reads only its copy: one consistent state for the whole run, however the user
// changes them meanwhile.
struct RunApplicationState {
    std::vector<CCabinet> cabinets;
    std::string enterprise, userid, pass_phrase;
    std::string class_setting = "FILE";
    std::string mapoldent, mapnewent;
    // The result mail's server and sender, as the preferences last set them.
    std::string smtp_server, sender;
};

// Copies them; call on the user-interface thread.
RunApplicationState CopyRunApplicationState(const CQuarlowwApp& app);

// The latest copy. The user-interface thread replaces it; each run keeps the copy it started with.
class RunApplicationStateHolder {
  public:
    void Set(RunApplicationState state) {
        auto copy = std::make_shared<const RunApplicationState>(std::move(state));
        std::lock_guard<std::mutex> guard(mutex_);
        state_ = std::move(copy);
    }
    std::shared_ptr<const RunApplicationState> Get() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return state_;
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const RunApplicationState> state_ = std::make_shared<const RunApplicationState>();
};

// The surroundings of one run's files. Unset callbacks: no verify, the enumerator's own file-time
// comparison, no stub (the archived file stays, reported failed), the pass phrase's own stamp.
struct RunFilesSurroundings {
    std::shared_ptr<const RunApplicationState> state;
    ScheduleLogSink* log = nullptr;
    // The store whose lock guards the item.
    CTransferSchedule* store = nullptr;
    SchedulerPrompts* prompts = nullptr;
    std::string sched_dir;             // where the checkpoint lives
    std::string archive_store_folder;  // empty: ArchiveStoreFolder()
    std::function<bool()> verify_transfers;
    // The stamp the user's pass-phrase list keeps for a phrase (cipher-2 streams are read back by
    // it); the list has its own lock and engine prompts add to it, so it is asked, not copied.
    std::function<int64_t(const std::string& phrase)> pass_phrase_stamp;
    std::function<int(const std::string& local_target, const std::string& server_modified)>
        compare_local_file_time;
    std::function<int(const std::string& local_path, const std::string& server_name, bool binary,
                      int64_t size, const std::string& cabinet, const std::string& server_class)>
        replace_file_with_stub;
};

// The surroundings over the application, with its state as last copied into `state`.
RunFilesSurroundings ApplicationRunFiles(CQuarlowwApp& app, const RunApplicationStateHolder& state,
                                         ScheduleLogSink* log, CTransferSchedule* store,
                                         SchedulerPrompts* prompts);

std::unique_ptr<ScheduledRunFiles> MakeEnumeratorRunFiles(RunFilesSurroundings surroundings,
                                                          CScheduledItem& item,
                                                          engine::TransferRequest& request);
