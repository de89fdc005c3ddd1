#pragma once
// The commands a schedule item runs before its first transfer and after its last one: each line
// goes to /bin/sh with the item's "&name" variables filled in, its output lands in two files of the
// temporary folder and from there in the schedule log.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "scheduler/schedule_log_sink.h"

namespace engine {
struct TransferRequest;
}
class CScheduledItem;

struct ScheduleCommandSetup {
    std::string temp_dir;          // TempDir: where <number>.txt and <number>.err go
    std::string date_time_format;  // the application's date and time format
    ScheduleLogSink* log = nullptr;
    // The item's lines in the main window's message log; LogItemMessage when not set.
    std::function<void(engine::TransferRequest*, const std::string&, const CScheduledItem*)> item_message;
    // SchedCommandTimeout: a command still running after it is ended; 0 means no limit.
    std::chrono::seconds time_limit{14400};
    std::string shell = "/bin/sh";
};

// The value of one variable; false for a name that is not one.
bool CommandVariableValue(const std::string& name, const CScheduledItem& item,
                          const std::string& date_time_format, std::string* value);
// The line with its variables replaced by their values as they are.
std::string ExpandCommandVariables(const std::string& line, const CScheduledItem& item,
                                   const std::string& date_time_format);
// The same with every value written as literal text for sh at the point where it stands (outside
// quotes, in '...', in "...", in a substitution), so that a description or a file name is only
// ever text: the form that is run. *closed (when given) is false when a quote of the line never
// closes, and such a line is not run.
std::string ExpandCommandLineForShell(const std::string& line, const CScheduledItem& item,
                                      const std::string& date_time_format, bool* closed = nullptr);
// One value as sh reads it back unchanged.
std::string QuoteForShell(const std::string& value);

// The lines of a commands text, split at CR LF, a lone CR or a lone LF; no empty line after a
// final line end.
std::vector<std::string> SplitCommandLines(const std::string& text);
// The result of a list of commands: 0 changes nothing, the first other result is taken, then the
// larger one.
int CombineCommandResult(int maxrc, int rc);

int RunCommand(const ScheduleCommandSetup& setup, CScheduledItem& item, const std::string& line,
               engine::TransferRequest* request, int priority);
int RunCommands(const ScheduleCommandSetup& setup, CScheduledItem& item, const std::string& text,
                engine::TransferRequest* request);
int RunPreTransferCommands(const ScheduleCommandSetup& setup, CScheduledItem& item,
                           engine::TransferRequest* request);
int RunPostTransferCommands(const ScheduleCommandSetup& setup, CScheduledItem& item);

class CQuarlowwApp;
// Global SchedCommandTimeout (default 14,400 seconds; 0 means no limit, a negative value the
// default), read from the profile at each call, so a changed setting holds for the next run.
std::chrono::seconds SchedCommandTimeout(CQuarlowwApp& app);
