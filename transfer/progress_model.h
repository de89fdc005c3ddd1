#pragma once
// What the progress dialog shows and decides, apart from its widgets: the step line of each
// function word, the texts of the current file and of the batch four times a second, the texts at
// the end of a step, and what a finished function or an ended session leads to. The restarts go
// through the one rule the command runner follows too (app/restart_rule.h).
#include <cstdint>
#include <string>
#include <string_view>

#include "app/restart_rule.h"

namespace progress {

// The counters of a request as one tick reads them.
struct Counters {
    int64_t done = 0;  // bytes done of the current file
    int64_t size = 0;  // size of the current file, 0 when unknown
    int64_t batch_done = 0;
    int64_t batch_total = 0;
    int32_t file_number = 0;
    int32_t file_count = 0;
};

// What the dialog shows after a tick.
struct View {
    bool size_known = false;  // false: the bars keep where they were
    int file_percent = 0;     // bar 1073
    int batch_percent = 0;    // bar 1318
    std::string progress;     // control 1086
    std::string total;        // control 1087
    std::string caption;      // empty: the caption stays
};

// The parts of a step's request the step line names.
struct StepFields {
    std::string_view function;
    uint32_t flags = 0;
    std::string_view local_path;
    std::string_view server_name;
    std::string_view cabinet;
    std::string_view password;  // masked out of the line
};

// True for every step that is neither a get, a put, a delete nor a command.
bool IsInformationStep(std::string_view function);
// The step's log line, with the password masked as the log masks it.
std::string StepLine(const StepFields& step);
// The file-name text of a step: the local path, "Retrieving File List for " + the server name for
// a listing, `current` for other information steps.
std::string FileNameText(const StepFields& step, const std::string& current);

// Percent of part in whole, at most 99 while a step runs; 0 for no whole.
int RunningPercent(int64_t part, int64_t whole);
// Percent of part in whole once a step has ended: 100 only when the whole was moved.
int EndPercent(int64_t part, int64_t whole);

// The timer's state for one step: ticks, rate and the cancelling flag.
class ProgressModel {
  public:
    // At every start of a step or of its new session.
    void Start(bool information_mode);
    void SetCancelling(bool on) { cancelling_ = on; }
    bool cancelling() const { return cancelling_; }
    bool information_mode() const { return information_mode_; }
    int ticks() const { return ticks_; }
    double rate() const { return rate_; }

    // One tick of the 250 ms timer over the counters as the engine left them. The size shown is
    // never below the bytes done; the request itself is not written.
    View Tick(const Counters& c);

    // The texts when a function completed with the session kept, and when the session ended.
    static View WorkDoneView(const Counters& c);
    static View ThreadEndedView(const Counters& c);

    // The transfer statistics' seconds of the step.
    int64_t ElapsedSeconds() const { return int64_t{ticks_} * 250 / 1000 + 1; }

  private:
    int ticks_ = 0;
    double rate_ = 0;
    bool cancelling_ = false;
    bool information_mode_ = false;
};

// Which step a reply leads to.
enum class Next {
    kNothing,     // "quit" completed: the session ends by itself
    kHandOver,    // the automatic logon succeeded: the saved function goes to the session
    kStartAgain,  // the session ended right after its logon: a new one carries the step
    kComplete,    // the step is over: report, log and ask the driver
    kRestart,     // socket failure: the same step in a new session, once
    kLogonAgain,  // class 1: the password is forgotten and asked for again
    kRedirected,  // class 13: a new session at the server the refusal named
    kRenamed,     // class 18: a new session under the enterprise's new name
    kRefused,     // class 1 that no new logon mends (the user placed in another enterprise)
    kEnd,         // report done: log the closing line and ask the driver
};

// After WM_TRANSFER_WORK_DONE: the function word the request holds now and its return code.
Next AfterWorkDone(const RestartInput& in);
// After WM_TRANSFER_THREAD_ENDED, before the failure is reported: kNothing for "quit" (only the
// end applies), kRestart for the one socket-failure restart, kStartAgain when the session timed
// out right after its logon, else kComplete (report, then AfterReport).
Next BeforeReport(const RestartInput& in);
// After the report has left its failure class in `in`.
Next AfterReport(const RestartInput& in);

// Whether a step's message lines go to the message log as a block when it completed with the
// session kept: never for a listing, nor for a command that succeeded.
bool BlockAfterWorkDone(std::string_view function, int32_t return_code);

// The flags of a request started again after a socket failure: the engine replaces a server
// file it already began without asking, and keeps a local file it already created; a get keeps
// its replace flag, and a step that copies to the staging drive too.
uint32_t RestartFlags(std::string_view function, uint32_t flags);

}  // namespace progress
