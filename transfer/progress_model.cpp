#include "transfer/progress_model.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "app/server_error.h"
#include "engine/helpers.h"
#include "engine/transferrequest.h"
#include "platform/text.h"

namespace progress {

namespace {

// The rate switches to a coarser formula from here on, so that d × 1000 cannot overflow and the
// shown rate does not jitter with each byte of a large file.
constexpr int64_t kCoarseRateFrom = 1'000'000;
constexpr int64_t kTickMs = 250;
constexpr double kKilobyteRateFrom = 10240.0;
constexpr int kMinutesFrom = 120;

struct Rate {
    double value;
    const char* unit;
};

Rate Shown(double rate) {
    if (rate > kKilobyteRateFrom) return {rate / 1024.0, "KB/sec"};
    return {rate, "bytes/sec"};
}

// The batch's total as shown is never below what is done: a file that grew on its way (a stored
// size that differs from the one listed) must not read as more done than there is.
std::string TotalText(const Counters& c, int batch_percent) {
    return platform::strprintf("File %d of %d, %lld of %lld total bytes (%d%%) ", c.file_number, c.file_count,
                               static_cast<long long>(c.batch_done),
                               static_cast<long long>(std::max(c.batch_total, c.batch_done)), batch_percent);
}

// After a completed function both counters must be non-zero for the whole-file text; after the
// session ended, the size alone decides. The percent is of the bytes really moved: a session that
// ended part way never reads as whole.
std::string DoneText(const Counters& c, bool needs_done) {
    const int64_t size = std::max(c.size, c.done);
    if (c.size != 0 && (c.done != 0 || !needs_done))
        return platform::strprintf("%lld of %lld bytes (%d%%)", static_cast<long long>(c.done),
                                   static_cast<long long>(size), EndPercent(c.done, size));
    return platform::strprintf("%lld bytes transferred  ", static_cast<long long>(c.done));
}

}  // namespace

bool IsInformationStep(std::string_view function) {
    return function != "get" && function != "put" && function != "del" && function != "cmd";
}

std::string StepLine(const StepFields& s) {
    std::string line;
    const std::string local(s.local_path), server(s.server_name), cabinet(s.cabinet);
    if (s.function == "get") {
        line = "**** Transferring " + server + " from cabinet " + cabinet + " as " + local;
    } else if (s.function == "put") {
        if (s.flags & engine::TF_FOLDER)
            line = "**** Creating folder " + local + " in cabinet " + cabinet;
        else
            line = "**** Transferring " + local + " to cabinet " + cabinet;
        if (server != local) line += " as " + server;
    } else if (s.function == "del") {
        line = "**** Deleting from cabinet " + cabinet + " file " + server;
    } else if (s.function == "cmd") {
        line = "**** Issued command " + server;
    } else {
        line = "**** Retrieving Server Information ...";
    }
    return engine::mask_for_log(line, std::string(s.password));
}

std::string FileNameText(const StepFields& step, const std::string& current) {
    if (!IsInformationStep(step.function)) return std::string(step.local_path);
    if (step.function == "list") return "Retrieving File List for " + std::string(step.server_name);
    return current;
}

int EndPercent(int64_t part, int64_t whole) {
    if (whole <= 0 || part <= 0) return 0;
    if (part >= whole) return 100;
    return RunningPercent(part, whole);
}

int RunningPercent(int64_t part, int64_t whole) {
    if (whole <= 0 || part <= 0) return 0;
    // A size read from a listing can be as large as the type holds: part × 100 would run over.
    if (part > INT64_MAX / 100)
        return static_cast<int>(std::min(static_cast<double>(part) / whole * 100, 99.0));
    return static_cast<int>(std::min<int64_t>(part * 100 / whole, 99));
}

void ProgressModel::Start(bool information_mode) {
    ticks_ = 0;
    rate_ = 0;
    cancelling_ = false;
    information_mode_ = information_mode;
}

View ProgressModel::Tick(const Counters& c) {
    if (!cancelling_) ++ticks_;
    const int64_t d = c.done;
    // No tick has passed yet while cancelling from the start: nothing to divide by.
    if ((rate_ == 0 || ticks_ % 2 == 0) && ticks_ > 0) {
        const int64_t ms = int64_t{ticks_} * kTickMs;
        rate_ =
            d >= kCoarseRateFrom ? static_cast<double>(d / ms) * 1000.0 : static_cast<double>(d * 1000 / ms);
    }

    View v;
    int secs = 0;
    const char* left = "time unknown";
    const int64_t s = std::max(c.size, d);
    if (c.size != 0 && rate_ != 0) {
        // A rate of a few bytes a second leaves more seconds than an int holds.
        secs = static_cast<int>(std::min(static_cast<double>(s - d) / rate_, double{INT_MAX}));
        if (secs > kMinutesFrom) {
            secs /= 60;
            left = " minutes remaining";
        } else {
            left = " seconds remaining";
        }
    }
    const Rate shown = Shown(rate_);
    if (c.size != 0) {
        v.size_known = true;
        v.file_percent = RunningPercent(d, s);
        v.batch_percent = RunningPercent(c.batch_done, c.batch_total);
        v.progress = platform::strprintf("%lld of %lld bytes (%d%%) %.2f %s %d %s", static_cast<long long>(d),
                                         static_cast<long long>(s), v.file_percent, shown.value, shown.unit,
                                         secs, left);
        v.caption = platform::strprintf(cancelling_ ? "%d%% Complete- Cancel in progress" : "%d%% Complete",
                                        v.batch_percent);
        v.total = TotalText(c, v.batch_percent);
    } else {
        v.progress = platform::strprintf("%lld bytes transferred of unknown %.2f %s",
                                         static_cast<long long>(d), shown.value, shown.unit);
        v.total = information_mode_ ? std::string()
                                    : platform::strprintf("File %d of %d\n", c.file_number, c.file_count);
    }
    return v;
}

View ProgressModel::WorkDoneView(const Counters& c) {
    View v;
    v.size_known = c.size != 0 && c.done != 0;
    v.file_percent = v.size_known ? EndPercent(c.done, c.size) : 0;
    v.batch_percent = RunningPercent(c.batch_done, c.batch_total);
    v.progress = DoneText(c, true);
    v.total = TotalText(c, v.batch_percent);
    return v;
}

View ProgressModel::ThreadEndedView(const Counters& c) {
    View v;
    v.size_known = c.size != 0;
    v.file_percent = v.size_known ? EndPercent(c.done, c.size) : 0;
    v.batch_percent = v.size_known ? EndPercent(c.batch_done, c.batch_total) : 0;
    v.progress = DoneText(c, false);
    return v;
}

Next AfterWorkDone(const RestartInput& in) {
    if (in.function == "quit") return Next::kNothing;
    if (in.function == "logon")
        return DecideRestart(in) == RestartStep::kGoOn ? Next::kHandOver : Next::kComplete;
    return Next::kComplete;
}

Next BeforeReport(const RestartInput& in) {
    if (in.function == "quit") return Next::kNothing;
    const RestartStep step = DecideRestart(in);
    // The session ended on its idle time-out between its logon and the step: a new one runs it.
    if (in.function == "logon" && step == RestartStep::kGoOn) return Next::kStartAgain;
    if (in.return_code == 12 && step == RestartStep::kRestart) return Next::kRestart;
    return Next::kComplete;
}

Next AfterReport(const RestartInput& in) {
    if (in.cancelling) return Next::kEnd;
    if (in.failure_class == kFailureLogonRefused && in.engine_class == 19) return Next::kRefused;
    if (DecideRestart(in) != RestartStep::kRestart) return Next::kEnd;
    switch (in.failure_class) {
        case kFailureLogonRefused:
            return Next::kLogonAgain;
        case kFailureServerRedirect:
            return Next::kRedirected;
        case kFailureEnterpriseRenamed:
            return Next::kRenamed;
        default:
            return Next::kEnd;
    }
}

bool BlockAfterWorkDone(std::string_view function, int32_t return_code) {
    return function != "list" && !(function == "cmd" && return_code == 0);
}

uint32_t RestartFlags(std::string_view function, uint32_t flags) {
    flags |= engine::TF_RESTARTED;
    if (!(flags & engine::TF_LOCAL_STORAGE) && function != "get") flags &= ~uint32_t{engine::TF_REPLACE};
    return flags;
}

}  // namespace progress
