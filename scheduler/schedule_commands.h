#pragma once
// The commands a schedule item runs before its first transfer and after its last one: each line
// goes to /bin/sh with the item's "&name" variables handed over in its environment, its output
// lands in two files of the temporary folder and from there in the schedule log.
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
// A line as sh is to run it: each "&name" becomes a reference to a variable of the command's own
// environment, written for the quotes it stands in, so that a description or a file name is only
// ever text. bash evaluates a variable's contents again in arithmetic and where a builtin takes a
// variable's name: a variable that may stand there, itself or through a shell variable the line
// gives it to, must hold a plain decimal number (arithmetic) or a plain name; otherwise the line
// is not run. RunCommand also refuses, under any shell but dash, a value bash could run there.
struct ShellCommandLine {
    std::string text;                      // what sh -c is given
    std::vector<std::string> environment;  // "PELLARY_VALUE_<n>=<value>", n counting the variables from 1
    std::string refusal;                   // why the line is not run; empty when it runs
};
ShellCommandLine ExpandCommandLineForShell(const std::string& line, const CScheduledItem& item,
                                           const std::string& date_time_format);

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
