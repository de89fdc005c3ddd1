#pragma once
// One run of a schedule item, driven by the scheduler thread: its own request and engine session,
// its files one at a time from the item's enumerator, one "put" or "get" per file, retries and
// session restarts, and at its end the result lines, the post-transfer commands, the next run,
// the mail and the result line to the main window.
//
// The run touches its request only while the session is held idle (hold_idle_session), after the
// session has ended, or through the request's events; a function goes over with hand_over_work.
// Item fields change under the store's lock; a request a session may still hold after a cancel is
// kept alive, shared with that session's thread, until the thread has ended.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/transferrequest.h"
#include "scheduler/result_mail.h"
#include "scheduler/schedule_log_sink.h"
#include "scheduler/scheduler_thread.h"

class CScheduledItem;
class CTransferSchedule;
class RunEndFile;

// The files of one run: the item's enumerator and the per-file request step over it. The run makes
// one per run (private copies of the lists, checkpointing on).
class ScheduledRunFiles {
  public:
    virtual ~ScheduledRunFiles() = default;
    // Prepares the run (resuming from the checkpoint when the item's resume flag is set); the
    // number of find errors.
    virtual int Start() = 0;
    // The find errors as "<path> : <reason>" lines; they are cleared.
    virtual std::vector<std::string> TakeErrors() = 0;
    // Files handed out so far.
    virtual int FileCount() const = 0;
    // The return code and the files transferred of the part of the run before the checkpoint that
    // Start resumed from; false when it began anew or the checkpoint kept no result.
    virtual bool ResumedResult(int* return_code, int* files_transferred) const {
        (void)return_code;
        (void)files_transferred;
        return false;
    }
    // Of the current list.
    virtual bool IsArchivingList() const = 0;
    virtual std::string Cabinet() const = 0;
    virtual bool IsLocalStorage() const = 0;
    virtual bool OnlyChanged() const = 0;
    virtual bool ArchiveMode() const = 0;
    virtual bool Encrypts() const = 0;
    virtual int ModifiedTimeChoice() const = 0;
    virtual int CreationTimeChoice() const = 0;
    virtual void ExcludeCabinet(const std::string& cabinet) = 0;
    // Fills the request for the next file; false when none is left.
    virtual bool NextFile(CScheduledItem& item, engine::TransferRequest& request) = 0;
    // A file failed with a connection failure: true when it is tried again.
    virtual bool Retry(CScheduledItem& item, engine::TransferRequest& request) = 0;
    // A stored file of an archive-mode list becomes a stub document: the stub step's result.
    virtual int ReplaceWithStub(CScheduledItem& item, engine::TransferRequest& request) = 0;
    // A listing of this run started the session (it waits idle for the first file).
    virtual bool StartedSession() const { return false; }
    // A listing timed out and left the session busy: the request is not the run's again until
    // that session's thread has ended.
    virtual bool SessionAbandoned() const { return false; }
};

// Raises the item's return code and logs it: "Transfer failed. Non zero return code. rc=<rc>" for a
// code above 2 and "Return code set to <code>" when it rose, to the schedule log with the item and,
// with a request, to the message log.
void SetItemReturnCode(int rc, CScheduledItem& item, engine::TransferRequest* request, ScheduleLogSink* log);

struct ScheduledRunSetup {
    ScheduleItemContext context;  // the schedule log
    CTransferSchedule* store = nullptr;
    // Connection settings, client text, keep-alive and the notify window come from it.
    engine::TransferRequest* template_request = nullptr;
    std::function<std::unique_ptr<ScheduledRunFiles>(CScheduledItem&, engine::TransferRequest&)> make_files;
    std::function<std::string(const std::string& enterprise, const std::string& userid)> saved_password;
    // The item's checkpoint, which its files write once the pre-transfer commands have run:
    // whether a resume can go on from it, and its removal when a run begins anew, so that a run cut
    // before its files have a checkpoint of their own runs its pre-transfer commands again. Unset:
    // a resume goes on from whatever the files find.
    std::function<bool(const CScheduledItem&)> checkpoint_readable;
    std::function<void(const CScheduledItem&)> remove_checkpoint;
    std::function<void(CScheduledItem&, engine::TransferRequest*)> run_pre_commands;
    std::function<void(CScheduledItem&)> run_post_commands;
    // The staging drive's folder ("" none) and its check.
    std::function<std::string()> staging_drive;
    std::function<bool(const std::string&)> check_staging_drive;
    std::function<void(engine::TransferRequest*)> check_account_expiry;
    // Sends a run's result mail (to the item's logs with the item); unset: no run mails.
    std::function<void(CScheduledItem&, const ResultMailText&)> mail_result;
    // The server named another host and a logon there succeeded: the template and the application
    // take it (on the user-interface thread).
    std::function<void(const std::string& host)> server_redirected;
    // The archive attribute of a local file after it was stored; false when it could not be reset.
    std::function<bool(const std::string& path)> reset_archive_attribute;
    // A retrieved file's times from the request's file time.
    std::function<void(const std::string& path, const engine::FileTime& time, int modified_choice,
                       int creation_choice)>
        set_file_time;
    // How long a termination waits for the cancelled sessions.
    std::chrono::milliseconds termination_wait{30000};
    // Files a session carries before it is ended and started again.
    int files_per_session = 1000;
};

class ScheduledItemRuns : public SchedulerItemRuns {
  public:
    // How often a termination looks whether a cancelled session has ended or waits for work.
    static constexpr std::chrono::milliseconds kTerminationPoll{200};

    explicit ScheduledItemRuns(ScheduledRunSetup setup);
    ~ScheduledItemRuns() override;

    void StartItem(SchedulerCycle& cycle, const std::shared_ptr<CScheduledItem>& item) override;
    void CheckRunningItem(SchedulerCycle& cycle, const std::shared_ptr<CScheduledItem>& item) override;
    void TerminateRunningItems(SchedulerCycle& cycle) override;
    void ReportKeptRunEnds() override;

    // Raises the item's code and logs it; with a request also to the message log.
    void SetItemReturnCode(int rc, CScheduledItem& item, engine::TransferRequest* request);
    // To the schedule log with the item and to the message log.
    void LogBoth(CScheduledItem& item, engine::TransferRequest* request, const std::string& text);

    // Requests of terminated runs whose sessions had not ended: kept until their threads end.
    size_t AbandonedSessions();
    // Waits up to `timeout` for each of those sessions to end; true when none is left.
    bool WaitAbandonedSessions(std::chrono::milliseconds timeout);

  private:
    struct Run;
    Run* RunOf(const CScheduledItem& item);
    // Marks the run begun in the store; false when the item is not to run after all.
    bool Begin(CScheduledItem& item);
    void StartSession(Run& run);
    // The session a listing of the run's files started becomes the run's; false when it has ended.
    bool AdoptListingSession(Run& run);
    // The prepared function goes to the run's idle session.
    void HandOver(Run& run);
    // A terminated run's session that waits for work is told to quit; false when it does not wait.
    bool QuitWhenIdle(Run& run);
    // The early ends of a start and the end of a run share the discarding.
    void Discard(CScheduledItem& item);
    void EndEarly(SchedulerCycle& cycle, CScheduledItem& item, Run& run, const std::string& text);
    void IdleStep(SchedulerCycle& cycle, CScheduledItem& item, Run& run, bool session_ended);
    bool AfterStoredFile(CScheduledItem& item, Run& run, int* rc);
    bool TakeNextFile(CScheduledItem& item, Run& run);
    void AllProcessed(CScheduledItem& item, Run& run);
    void SessionEnded(SchedulerCycle& cycle, CScheduledItem& item, Run& run);
    void EndOfRun(SchedulerCycle& cycle, CScheduledItem& item, Run& run, int exit_code);
    // The end every run that went on to its files comes to, whole or resumed: its post-transfer
    // commands, its next run, its result and its mail. `counted`: the run counts as running.
    void FinishRun(SchedulerCycle& cycle, CScheduledItem& item, Run& run, bool counted);
    // The run's end, its fields set: not running, not to resume, kept beside the schedule file and
    // then saved in it, all before it is reported. The caller holds the store's lock, reports the
    // end (`finished`, and the mail when `mail`) and then lets the kept end go.
    std::unique_ptr<RunEndFile> SaveEnd(CScheduledItem& item, const std::string& finished, bool mail);
    void ScheduleNext(CScheduledItem& item);
    void PostResult(Run& run, CScheduledItem& item);

    ScheduledRunSetup setup_;
    std::map<const CScheduledItem*, std::unique_ptr<Run>> runs_;
    std::vector<std::unique_ptr<Run>> abandoned_;
};
