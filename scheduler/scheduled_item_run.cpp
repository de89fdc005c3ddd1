#include "scheduler/scheduled_item_run.h"

#include <algorithm>

#include "app/scheduler_services.h"
#include "engine/helpers.h"
#include "platform/text.h"
#include "platform/timing.h"
#include "scheduler/run_end_record.h"
#include "scheduler/schedule_item.h"
#include "scheduler/schedule_log.h"

struct ScheduledItemRuns::Run {
    std::shared_ptr<CScheduledItem> item;
    std::shared_ptr<engine::TransferRequest> request;
    std::unique_ptr<ScheduledRunFiles> files;
    std::vector<std::string> messages;
    std::string stale;               // the sessions the next logon ends
    bool session = false;            // the run's engine session runs
    bool restart = false;            // ended for the files-per-session limit: start again
    bool result_sent = false;        // the result line went with the session's quit
    bool quitting = false;           // a quit went to the session: it ends
    bool restart_after_end = false;  // a listing left the session busy: a new one takes the file
    std::string new_host;            // a redirection not yet confirmed by a logon there
    // The item's count of files transferred is the whole run's: false for a run resumed from a
    // checkpoint that kept no result, whose count is of the resumed part alone.
    bool files_known = true;
};

namespace {

// The store's lock released while the run waits (a listing, a session ending, a prompt): the
// engine threads take it for their session identifiers, the windows for their edits.
class StoreUnlocked {
  public:
    explicit StoreUnlocked(CTransferSchedule* store) : store_(store) {
        if (store_) store_->Unlock();
    }
    ~StoreUnlocked() {
        if (store_) store_->Lock();
    }
    StoreUnlocked(const StoreUnlocked&) = delete;
    StoreUnlocked& operator=(const StoreUnlocked&) = delete;

  private:
    CTransferSchedule* store_;
};

class StoreLocked {
  public:
    explicit StoreLocked(CTransferSchedule* store) : store_(store) {
        if (store_) store_->Lock();
    }
    ~StoreLocked() {
        if (store_) store_->Unlock();
    }
    StoreLocked(const StoreLocked&) = delete;
    StoreLocked& operator=(const StoreLocked&) = delete;

  private:
    CTransferSchedule* store_;
};

bool ThreadRuns(const engine::TransferRequest& request) {
    return request.thread_handle && request.thread_handle->Running();
}

bool SessionEndedIdle(engine::TransferRequest& request) {
    std::lock_guard<std::mutex> guard(request.handover.mutex);
    return request.handover.ending;
}

std::string FunctionOf(const ScheduledRunFiles* files) {
    return files && !files->IsArchivingList() ? "get" : "put";
}

}  // namespace

ScheduledItemRuns::ScheduledItemRuns(ScheduledRunSetup setup) : setup_(std::move(setup)) {}

ScheduledItemRuns::~ScheduledItemRuns() {
    // A request must outlive the session that holds it.
    for (auto& [item, run] : runs_)
        if (run->request && run->request->thread_handle) run->request->thread_handle->WaitEnded();
    // A session that did not end on its cancel keeps its run to the end of the process: the
    // program's end does not wait for it beyond the termination's bound.
    for (auto& run : abandoned_)
        if (run->request->thread_handle &&
            !run->request->thread_handle->WaitEnded(platform::Scaled(setup_.termination_wait)))
            static_cast<void>(run.release());
}

ScheduledItemRuns::Run* ScheduledItemRuns::RunOf(const CScheduledItem& item) {
    auto it = runs_.find(&item);
    return it == runs_.end() ? nullptr : it->second.get();
}

void ScheduledItemRuns::LogBoth(CScheduledItem& item, engine::TransferRequest* request,
                                const std::string& text) {
    if (setup_.context.log) setup_.context.log->WriteScheduleLog(text, &item);
    LogItemMessage(request ? request : setup_.template_request, text, &item);
}

void SetItemReturnCode(int rc, CScheduledItem& item, engine::TransferRequest* request, ScheduleLogSink* log) {
    auto say = [&](const std::string& text) {
        if (log) log->WriteScheduleLog(text, &item);
        if (request) LogItemMessage(request, text, &item);
    };
    if (rc > 2) say("Transfer failed. Non zero return code. rc=" + std::to_string(rc));
    if (item.RaiseReturnCode(rc)) say("Return code set to " + std::to_string(item.return_code));
}

void ScheduledItemRuns::SetItemReturnCode(int rc, CScheduledItem& item, engine::TransferRequest* request) {
    ::SetItemReturnCode(rc, item, request, setup_.context.log);
}

void ScheduledItemRuns::ScheduleNext(CScheduledItem& item) {
    const OleDate ran_from = item.last_run_started;
    item.ScheduleNextRun(setup_.context, &ran_from);
}

void ScheduledItemRuns::PostResult(Run& run, CScheduledItem& item) {
    LogItemResult(run.request ? run.request.get() : setup_.template_request, item, run.result_sent);
}

void ScheduledItemRuns::Discard(CScheduledItem& item) {
    auto it = runs_.find(&item);
    if (it == runs_.end()) return;
    {
        // The schedule log appends the item's lines to the run's list under its lock.
        std::lock_guard<std::mutex> guard(ScheduleLogLock());
        item.run_request = nullptr;
        if (it->second->request) it->second->request->message_lines = nullptr;
    }
    runs_.erase(it);
}

void ScheduledItemRuns::EndEarly(SchedulerCycle& cycle, CScheduledItem& item, Run& run,
                                 const std::string& text) {
    engine::TransferRequest* request = run.request.get();
    LogBoth(item, request, text);
    StoreLocked lock(setup_.store);
    item.last_run_finished = SchedulerClock::Now();
    item.RaiseReturnCode(8);
    ScheduleNext(item);
    const std::string finished = "Finished rc=" + std::to_string(item.return_code);
    const std::unique_ptr<RunEndFile> kept = SaveEnd(item, finished, false);
    LogBoth(item, request, finished);
    if (kept) kept->Remove();
    cycle.changed = true;
    PostResult(run, item);
    Discard(item);
}

void ScheduledItemRuns::StartSession(Run& run) {
    engine::TransferRequest& request = *run.request;
    run.stale = run.item->session_ids;
    request.stale_sessions = &run.stale;
    // A scheduled request never asks the user anything and wakes the scheduler after each function.
    request.flags |= engine::TF_SCHEDULED;
    engine::start_transfer_thread(&request);
    run.session = true;
    run.quitting = false;
}

bool ScheduledItemRuns::AdoptListingSession(Run& run) {
    engine::TransferRequest& request = *run.request;
    // Held until the work is handed over, so that it does not end on its idle time meanwhile.
    const bool held = !run.files->SessionAbandoned() && engine::hold_idle_session(&request);
    if (!held && !ThreadRuns(request)) return false;
    run.session = true;
    run.quitting = false;
    // A listing that timed out left the session busy, or it is ending: the work waits for a new
    // session.
    run.restart_after_end = !held;
    return true;
}

void ScheduledItemRuns::HandOver(Run& run) {
    engine::TransferRequest& request = *run.request;
    run.quitting = request.function == "quit";
    request.flags |= engine::TF_SCHEDULED;
    // A session that a listing of this step let go may have ended on its idle time meanwhile: the
    // prepared function then waits for a new session, and the old one's end is no outcome of it.
    if (!engine::hand_over_work(&request)) run.restart_after_end = true;
}

// The run's first state, written to the schedule file before anything of the run starts: from
// then on another program that keeps the file shows the run and refuses what it would undo, and
// what that program changed before is what the run starts from.
bool ScheduledItemRuns::Begin(CScheduledItem& item) {
    const auto begin = [this](CScheduledItem& i) {
        // Deleted, held or rescheduled by another program since the cycle chose it.
        if (i.deleted || !i.IsDue(setup_.context)) return false;
        i.running = 1;
        i.last_run_started = SchedulerClock::Now();
        i.return_code = 0;
        i.cancel = 0;
        i.complete = 0;
        i.files_transferred = 0;
        // Before the file says that the run began: a checkpoint of an earlier run would have this
        // one, cut in its pre-transfer commands, resumed past them.
        if (!i.resume && setup_.remove_checkpoint) setup_.remove_checkpoint(i);
        return true;
    };
    if (setup_.store) return setup_.store->BeginItemRun(item, begin);
    return begin(item);
}

void ScheduledItemRuns::StartItem(SchedulerCycle& cycle, const std::shared_ptr<CScheduledItem>& shared) {
    CScheduledItem& item = *shared;
    if (!Begin(item)) return;
    auto owned = std::make_unique<Run>();
    Run& run = *owned;
    run.item = shared;
    run.request = std::make_shared<engine::TransferRequest>();
    engine::TransferRequest& request = *run.request;
    {
        StoreLocked lock(setup_.store);
        std::lock_guard<std::mutex> guard(ScheduleLogLock());
        request.scheduled_item = &item;
        request.message_lines = &run.messages;
        item.run_request = &request;
    }
    runs_[&item] = std::move(owned);
    request.message_callback = engine::route_transfer_messages;
    request.callback_data = &request;
    // The run's first lines reach the main window too.
    if (setup_.template_request) request.notify_hwnd = setup_.template_request->notify_hwnd;

    bool resuming = item.resume != 0;
    if (resuming && setup_.checkpoint_readable && !setup_.checkpoint_readable(item)) {
        // Cut before its files had a checkpoint: nothing of the run is known to have ended, and it
        // begins anew with its pre-transfer commands.
        StoreLocked lock(setup_.store);
        item.resume = 0;
        resuming = false;
    }
    const std::string owner = item.enterprise + "/" + item.userid;
    LogBoth(item, &request, (resuming ? "Resumed, enterprise/user: " : "Started, enterprise/user: ") + owner);
    request.userid = item.userid;
    request.enterprise = item.enterprise;
    if (item.shutdown) {
        cycle.shutdown = true;
        LogBoth(item, &request, "Machine will be shutdown after transfer terminates");
    }
    run.result_sent = false;

    request.work_event.Reset();
    if (const engine::TransferRequest* t = setup_.template_request) {
        request.server_host = t->server_host;
        request.server_port = t->server_port;
        request.client_text = t->client_text;
        request.keepalive_secs = t->keepalive_secs;
        request.notify_hwnd = t->notify_hwnd;
    }
    request.flags = 0;
    request.session_opened_callback = engine::register_server_session;
    request.session_closed_callback = engine::unregister_server_session;

    const std::string tag = item.number_text + " " + item.description;
    request.status_text = "Schedule " + tag;
    request.client_text += " " + tag;
    if (resuming) {
        request.status_text += " Resumed";
        request.client_text += " Resumed";
    }
    if (!resuming && setup_.run_pre_commands) setup_.run_pre_commands(item, &request);

    request.password = setup_.saved_password ? setup_.saved_password(item.enterprise, item.userid) : "";
    if (request.password.empty()) {
        EndEarly(cycle, item, run,
                 "Password is not saved for enterprise/user " + owner + " Schedule item cannot be run.");
        return;
    }

    if (setup_.make_files) run.files = setup_.make_files(item, request);
    if (!run.files) {
        // A program built without the file enumerator cannot tell what to transfer.
        EndEarly(cycle, item, run, "Cannot process files: the file enumerator is not built");
        return;
    }
    if (run.files && run.files->Start() > 0) {
        for (const std::string& line : run.files->TakeErrors())
            if (setup_.context.log) setup_.context.log->WriteScheduleLog("Cannot process " + line, &item);
        StoreLocked lock(setup_.store);
        item.RaiseReturnCode(8);
    }
    if (resuming) {
        // The part of the run before the cut counts as much as the rest: a file that failed then
        // still fails the run, and a file stored then is one of its files.
        StoreLocked lock(setup_.store);
        int kept_code = 0;
        int kept_files = 0;
        if (run.files->ResumedResult(&kept_code, &kept_files)) {
            item.files_transferred = kept_files;
            if (item.RaiseReturnCode(kept_code))
                LogBoth(item, &request, "Return code set to " + std::to_string(item.return_code));
        } else if (item.resume) {
            run.files_known = false;
        }
    }
    request.file_number = run.files ? run.files->FileCount() : 0;
    request.function = FunctionOf(run.files.get());
    {
        StoreLocked lock(setup_.store);
        item.resume = 1;
        item.rescheduled = 0;
    }

    if (run.files && run.files->IsArchivingList() && run.files->IsLocalStorage()) {
        const std::string drive = setup_.staging_drive ? setup_.staging_drive() : "";
        if (drive.empty() || (setup_.check_staging_drive && !setup_.check_staging_drive(drive))) {
            EndEarly(cycle, item, run, "Staging drive not specified or not inserted");
            return;
        }
        request.staging_folder = drive;
        if (run.files->OnlyChanged())
            LogBoth(item, &request,
                    "\"Only Changed Files\" option ignored as cabinet is a local staging drive.");
    }

    const bool more = run.files && run.files->NextFile(item, request);
    // A listing of the list (at its start or for this first file) may have started the run's
    // session: it is the run's from here on, checked, cancelled and ended as one it started.
    const bool session_runs = run.files && run.files->StartedSession() && AdoptListingSession(run);
    if (more) {
        request.file_number = run.files->FileCount();
        StoreLocked lock(setup_.store);
        item.retried_file = -1;
        item.retries_done = 0;
        if (!session_runs)
            StartSession(run);
        else if (!run.restart_after_end)
            HandOver(run);
        item.running = 1;
        ++cycle.running_count;
        cycle.changed = true;
        return;
    }

    LogBoth(item, &request, "No files to transfer");
    StoreLocked lock(setup_.store);
    if (!session_runs) {
        item.last_run_finished = SchedulerClock::Now();
        item.RaiseReturnCode(0);
        if (resuming) {
            // Its files had all been handed out when the run was cut: it ends as the whole run
            // would have, with its post-transfer commands (which may not have run, or not to their
            // end), its result and its mail.
            item.complete = 1;
            FinishRun(cycle, item, run, false);
            return;
        }
        ScheduleNext(item);
        item.complete = 1;
        const std::string finished = "Finished rc=" + std::to_string(item.return_code);
        const std::unique_ptr<RunEndFile> kept = SaveEnd(item, finished, false);
        LogBoth(item, &request, finished);
        if (kept) kept->Remove();
        cycle.changed = true;
        PostResult(run, item);
        Discard(item);
        return;
    }
    run.files.reset();
    request.status_text = FormatItemResultLine(item);
    request.function = "quit";
    run.quitting = true;
    run.result_sent = !run.restart_after_end;
    item.running = 1;
    item.complete = 1;
    ++cycle.running_count;
    cycle.changed = true;
    if (!run.restart_after_end) HandOver(run);
}

bool ScheduledItemRuns::AfterStoredFile(CScheduledItem& item, Run& run, int* rc) {
    engine::TransferRequest& request = *run.request;
    const bool folder = (request.flags & engine::TF_FOLDER) != 0;
    if (!folder && request.reason_code != 13) ++item.files_transferred;
    if (!run.files) return true;
    if (run.files->IsArchivingList()) {
        // Only a file the server took changes the local file.
        if (!request.stored) return true;
        if (!run.files->ArchiveMode() || folder) {
            if (setup_.reset_archive_attribute && !setup_.reset_archive_attribute(request.local_path)) {
                LogBoth(item, &request, "Unable to reset archive attribute for " + request.local_path);
                *rc = 8;
                SetItemReturnCode(8, item, &request);
            }
        } else {
            *rc = run.files->ReplaceWithStub(item, request);
            SetItemReturnCode(*rc, item, &request);
        }
    } else if (setup_.set_file_time) {
        setup_.set_file_time(request.local_path, request.file_time, run.files->ModifiedTimeChoice(),
                             run.files->CreationTimeChoice());
    }
    return true;
}

void ScheduledItemRuns::AllProcessed(CScheduledItem& item, Run& run) {
    item.complete = 1;
    std::string text = "All files processed";
    if (item.return_code == 2)
        text += ",some with warnings";
    else if (item.return_code != 0)
        text += ",some with errors";
    LogBoth(item, run.request.get(), text);
}

bool ScheduledItemRuns::TakeNextFile(CScheduledItem& item, Run& run) {
    engine::TransferRequest& request = *run.request;
    bool more = false;
    if (run.files) {
        // The walk and any listing go on without the store's lock.
        StoreUnlocked unlocked(setup_.store);
        more = run.files->NextFile(item, request);
    }
    if (more) request.file_number = run.files->FileCount();
    return more;
}

void ScheduledItemRuns::IdleStep(SchedulerCycle& cycle, CScheduledItem& item, Run& run, bool session_ended) {
    (void)cycle;
    engine::TransferRequest& request = *run.request;
    int rc = request.return_code;
    // The first function after a redirection has run: the logon at the new host succeeded.
    if (!run.new_host.empty()) {
        if (setup_.server_redirected) setup_.server_redirected(run.new_host);
        run.new_host.clear();
    }
    SetItemReturnCode(rc, item, &request);
    bool retrying = false;
    if (rc == 0) {
        AfterStoredFile(item, run, &rc);
        request.return_code = rc;
    } else {
        if (request.reason_code == 14 && run.files) {
            const std::string cabinet = run.files->Cabinet();
            LogBoth(item, &request,
                    "Cabinet \"" + cabinet + "\" excluded from further processing due to previous error");
            run.files->ExcludeCabinet(cabinet);
        }
        if (rc == 12 && !item.cancel && run.files) retrying = run.files->Retry(item, request);
    }
    if (!retrying) {
        if (TakeNextFile(item, run)) {
            item.retried_file = -1;
            item.retries_done = 0;
            if (!session_ended && setup_.files_per_session > 0 &&
                request.file_number % setup_.files_per_session == 0) {
                request.function = "quit";
                request.flags |= engine::TF_SCHEDULER_MARK;
                run.restart = true;
            }
        } else {
            AllProcessed(item, run);
            ScheduleNext(item);
            request.status_text = FormatItemResultLine(item);
            request.function = "quit";
            run.result_sent = !session_ended;
            run.files.reset();
        }
    }
    if (session_ended) return;
    if (run.files && run.files->SessionAbandoned()) {
        run.restart_after_end = true;
        return;
    }
    HandOver(run);
}

void ScheduledItemRuns::CheckRunningItem(SchedulerCycle& cycle,
                                         const std::shared_ptr<CScheduledItem>& shared) {
    CScheduledItem& item = *shared;
    Run* run = RunOf(item);
    if (!run) {
        // A running item without a run of this scheduler (left over): not running any more.
        item.running = 0;
        cycle.changed = true;
        return;
    }
    engine::TransferRequest& request = *run->request;
    // The cancel ends the function in flight. A session that waits for work learns of it with the
    // function handed over next: woken on its own it would begin to work under the hold taken
    // below, or end before the function it finished was judged.
    if (item.cancel) request.cancel_event.Set();
    if (run->session && !run->quitting && !run->restart_after_end) {
        bool held = false;
        {
            // An ending session is waited for here: it may need the store for its identifiers.
            StoreUnlocked unlocked(setup_.store);
            held = engine::hold_idle_session(&request);
        }
        if (held) {
            IdleStep(cycle, item, *run, false);
            return;
        }
    }
    if (run->session && !request.busy && ThreadRuns(request)) {
        // The session has ended and its thread is returning: the wake came just before.
        StoreUnlocked unlocked(setup_.store);
        request.thread_handle->WaitEnded(platform::Scaled(std::chrono::milliseconds(5000)));
    }
    if (run->session && !ThreadRuns(request)) SessionEnded(cycle, item, *run);
}

void ScheduledItemRuns::SessionEnded(SchedulerCycle& cycle, CScheduledItem& item, Run& run) {
    engine::TransferRequest& request = *run.request;
    // The run goes on whatever becomes of its session: it stays running, in memory and in every
    // save meanwhile (the walk to the next file lets the store go), and keeps its run lock, until
    // its end is saved.
    run.session = false;
    const int exit_code = static_cast<int>(request.thread_handle->ExitCode());
    bool restart = false;

    if (run.restart_after_end) {
        // The file was prepared while a timed-out listing held the session: a new one takes it.
        run.restart_after_end = false;
        const bool quit_prepared = request.function == "quit";
        if (quit_prepared && run.restart) {
            run.restart = false;
            request.function = FunctionOf(run.files.get());
            request.flags &= ~engine::TF_SCHEDULER_MARK;
        }
        if (quit_prepared && !run.files) run.result_sent = false;
        restart = run.files != nullptr;
    } else if (SessionEndedIdle(request) && run.files && !run.quitting && !run.restart) {
        // It waited for work past its idle time: its last function's outcome is taken now, and a
        // new session carries on with the next file.
        IdleStep(cycle, item, run, true);
        restart = run.files != nullptr;
    } else if (run.restart) {
        run.restart = false;
        restart = true;
        request.function = FunctionOf(run.files.get());
        request.flags &= ~engine::TF_SCHEDULER_MARK;
        if (request.client_text.find("continued") == std::string::npos) request.client_text += " continued";
    } else if (exit_code == 12 || request.logon_failure == 13 || request.logon_failure == 18 ||
               request.logon_failure == 19) {
        if (request.logon_failure == 13) {
            run.new_host = request.server_host;
        } else if (request.logon_failure == 18 && !request.new_enterprise.empty()) {
            const std::string old_name = item.enterprise;
            const std::string new_name = request.new_enterprise;
            if (setup_.store)
                setup_.store->RenameEnterprise("enterprise", old_name, new_name, old_name, true);
            LogBoth(item, &request, "Renamed enterprise \"" + old_name + "\" to \"" + new_name + "\"");
            item.enterprise = new_name;
            request.enterprise = new_name;
        } else if (request.logon_failure == 19) {
            item.enterprise = request.enterprise;
            item.userid = request.userid;
        }
        request.logon_failure = 0;
        if (run.files && !item.cancel && run.files->Retry(item, request)) {
            restart = true;
        } else if (run.files) {
            SetItemReturnCode(request.return_code, item, &request);
            if (TakeNextFile(item, run)) {
                restart = true;
            } else {
                AllProcessed(item, run);
                run.files.reset();
            }
        }
    }
    if (item.cancel) restart = false;

    if (ThreadRuns(request)) {
        // The walk to the next file listed a folder on a session of its own, which now waits for
        // work: it carries what was prepared (the next file, or the quit with the result line), as
        // at the item's start. A second session on the request would first wait for that one to
        // end on its idle time, and the run's end would leave the request to it.
        if (!restart && run.files) {
            request.function = "quit";
            request.status_text.clear();
        }
        if (AdoptListingSession(run)) {
            if (!run.files) run.result_sent = !run.restart_after_end;
            if (!run.restart_after_end) HandOver(run);
            return;
        }
    }
    if (restart) {
        StartSession(run);
        if (setup_.context.log)
            setup_.context.log->WriteScheduleLog(
                platform::strprintf("Started scheduler thread %d(0x%x)", static_cast<int>(request.thread_id),
                                    request.thread_id),
                &item);
        return;
    }
    EndOfRun(cycle, item, run, exit_code);
}

void ScheduledItemRuns::EndOfRun(SchedulerCycle& cycle, CScheduledItem& item, Run& run, int exit_code) {
    engine::TransferRequest& request = *run.request;
    if (run.files && run.files->Encrypts()) request.passphrase.clear();
    if (exit_code == 0 && (request.flags & engine::TF_STOP_AFTER_WORK)) {
        int rc = 0;
        AfterStoredFile(item, run, &rc);
        exit_code = rc;
    }
    item.last_run_finished = SchedulerClock::Now();
    SetItemReturnCode(exit_code, item, &request);
    if (!item.complete) {
        LogBoth(item, &request, "WARNING: Schedule is incomplete");
        SetItemReturnCode(8, item, &request);
    }
    FinishRun(cycle, item, run, true);
}

std::unique_ptr<RunEndFile> ScheduledItemRuns::SaveEnd(CScheduledItem& item, const std::string& finished,
                                                       bool mail) {
    item.running = 0;
    item.resume = 0;
    std::unique_ptr<RunEndFile> kept;
    const std::string folder = setup_.store ? setup_.store->Folder() : std::string();
    if (!folder.empty() && item.number >= 1) {
        // Kept before the schedule file says that the run ended: a kill from here on leaves the
        // run ended, never to run a step again, and its report to the next start.
        RunEndRecord record = RunEndRecord::Of(item);
        record.finished = finished;
        if (setup_.context.log) record.log_mark = setup_.context.log->Mark();
        if (mail) {
            const ResultMailText text = ResultMailOf(item);
            record.mail = 1;
            record.recipients = text.recipients;
            record.subject = text.subject;
            record.body = text.body;
        }
        kept = std::make_unique<RunEndFile>(folder, item.number);
        if (!kept->Write(record)) {
            // The run ends as before; only a kill before its report ends would lose the report.
            if (setup_.context.log)
                setup_.context.log->WriteScheduleLog("Error on " + kept->path() + "\nRun end not kept.",
                                                     &item);
            kept.reset();
        }
    }
    // Saved here, with this program's run lock let go once the file says that the run ended.
    if (setup_.store) setup_.store->Save();
    return kept;
}

void ScheduledItemRuns::FinishRun(SchedulerCycle& cycle, CScheduledItem& item, Run& run, bool counted) {
    engine::TransferRequest& request = *run.request;
    if (setup_.run_post_commands) {
        StoreUnlocked unlocked(setup_.store);
        setup_.run_post_commands(item);
    }
    if (!item.rescheduled) ScheduleNext(item);
    std::string result = "Finished rc=" + std::to_string(item.return_code);
    if (run.files_known) result += ",Files transferred: " + std::to_string(item.files_transferred);
    const bool mail = setup_.mail_result && ResultMailWanted(item);
    const std::unique_ptr<RunEndFile> kept = SaveEnd(item, result, mail);
    LogBoth(item, &request, result);
    // A run that never started a session has no account state to check.
    if (counted && setup_.check_account_expiry) setup_.check_account_expiry(&request);
    if (mail) {
        // Its body is the run's lines, the "Finished" line the last of them.
        const ResultMailText text = ResultMailOf(item);
        StoreUnlocked unlocked(setup_.store);
        setup_.mail_result(item, text);
    }
    if (kept) kept->Remove();
    if (counted) --cycle.running_count;
    cycle.changed = true;
    PostResult(run, item);
    Discard(item);
}

bool ScheduledItemRuns::QuitWhenIdle(Run& run) {
    engine::TransferRequest& request = *run.request;
    if (run.quitting || !engine::hold_idle_session(&request)) return false;
    request.function = "quit";
    // A terminated run sends no result line.
    request.status_text.clear();
    HandOver(run);
    return true;
}

void ScheduledItemRuns::TerminateRunningItems(SchedulerCycle& cycle) {
    // A working session is cancelled, which ends the function in flight (a transfer is aborted on
    // the wire), and told to quit once it waits for work. It is never woken without work: the
    // cancel is spent on the function, and a wake would have it do the same function again.
    for (auto& [item, run] : runs_)
        if (run->session && !QuitWhenIdle(*run)) run->request->cancel_event.Set();
    const auto deadline = std::chrono::steady_clock::now() + platform::Scaled(setup_.termination_wait);
    for (;;) {
        for (auto& [item, run] : runs_)
            if (run->session) QuitWhenIdle(*run);
        bool active = false;
        std::vector<Run*> ended;
        {
            StoreLocked lock(setup_.store);
            for (auto& [item, run] : runs_) {
                if (!run->session) continue;
                if (ThreadRuns(*run->request))
                    active = true;
                else
                    ended.push_back(run.get());
            }
            const bool give_up = active && std::chrono::steady_clock::now() >= deadline;
            if (give_up) {
                for (auto& [item, run] : runs_)
                    if (run->session && ThreadRuns(*run->request)) ended.push_back(run.get());
                active = false;
            }
            for (Run* run : ended) {
                CScheduledItem& item = *run->item;
                engine::TransferRequest& request = *run->request;
                run->session = false;
                item.running = 0;
                if (run->files && run->files->Encrypts() && !ThreadRuns(request)) request.passphrase.clear();
                item.last_run_finished = SchedulerClock::Now();
                SetItemReturnCode(21, item, &request);
                LogBoth(item, &request, "Terminated due to scheduler stopping");
                LogBoth(item, &request, "WARNING: Schedule is incomplete");
                LogBoth(item, &request,
                        "Finished rc=" + std::to_string(item.return_code) +
                            ",Files transferred: " + std::to_string(item.files_transferred));
                --cycle.running_count;
                cycle.changed = true;
                if (ThreadRuns(request)) {
                    // Its session is still active: the run (request, item, message list) lives on
                    // with it, untouched, until its thread has ended.
                    auto it = runs_.find(&item);
                    {
                        std::lock_guard<std::mutex> guard(ScheduleLogLock());
                        item.run_request = nullptr;
                    }
                    abandoned_.push_back(std::move(it->second));
                    runs_.erase(it);
                    continue;
                }
                Discard(item);
            }
        }
        if (!active) break;
        // A short pass, as long as a session is still ending or has yet to be told to quit.
        for (auto& [item, run] : runs_)
            if (run->session && ThreadRuns(*run->request)) {
                run->request->thread_handle->WaitEnded(platform::Scaled(kTerminationPoll));
                break;
            }
    }
    cycle.running_count = 0;
}

void ScheduledItemRuns::ReportKeptRunEnds() {
    if (!setup_.store) return;
    const std::string folder = setup_.store->Folder();
    if (folder.empty()) return;
    for (const int number : setup_.store->RunEndsToReport()) {
        RunEndFile file(folder, number);
        RunEndRecord record;
        const int taken = file.Take(&record);
        // None, or its own program is there and reports it.
        if (taken == 0) continue;
        if (taken < 0) {
            if (setup_.context.log)
                setup_.context.log->WriteScheduleLog("Error on " + file.path() + "\nRun end not read.",
                                                     nullptr);
            file.PutAside();
            continue;
        }
        // Named as the run named it, also once the item is gone.
        CScheduledItem named;
        named.number = record.number;
        named.number_text = record.number_text;
        named.description = record.description;
        ScheduleLogSink* log = setup_.context.log;
        if (!log || !log->WrittenSince(record.log_mark, named, record.finished))
            LogBoth(named, nullptr, record.finished);
        if (record.mail && setup_.mail_result)
            setup_.mail_result(named, {record.recipients, record.subject,
                                       record.body + ScheduleLogItemLine(SchedulerClock::NowTime(), named,
                                                                         record.finished)});
        file.Remove();
    }
}

size_t ScheduledItemRuns::AbandonedSessions() {
    std::erase_if(abandoned_, [](const std::unique_ptr<Run>& run) { return !ThreadRuns(*run->request); });
    return abandoned_.size();
}

bool ScheduledItemRuns::WaitAbandonedSessions(std::chrono::milliseconds timeout) {
    for (auto& run : abandoned_)
        if (run->request->thread_handle) run->request->thread_handle->WaitEnded(timeout);
    return AbandonedSessions() == 0;
}
