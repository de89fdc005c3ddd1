#pragma once
// How a command line with an item's values in it is written for sh: the values stay out of the text
// and reach the command as variables of its own environment, which the text refers to.
#include <string>
#include <vector>

// The values reach sh as PELLARY_VALUE_1, PELLARY_VALUE_2, ... of the command's own process, one
// for each variable of the line in order.
inline constexpr char kShellValueVariable[] = "PELLARY_VALUE_";

// One character of a line as the user wrote it, or one of its values.
struct ShellLineUnit {
    char c = 0;
    int value = -1;  // the value's place in the line's values; -1 for a character
};

struct ShellLineValues {
    std::vector<ShellLineUnit> units;
    std::vector<std::string> names;  // each value's variable name, without its &
    std::vector<std::string> values;
};

// The line for sh -c, each value a reference to its environment variable in the form the quotes
// around it want. sh never parses what a variable expands to, so there a value is only text; but
// bash evaluates a value once more where it stands in arithmetic or where a builtin takes it as a
// variable's name. A subscript is arithmetic, and bash reads one only where a variable's name
// stands (an assignment, a builtin's name argument, ${name[...]}); any other [ is a character of
// its word or pattern, a value beside it text. A value in arithmetic or a name's place must be a
// plain number (arithmetic) or a plain name, whether it stands there itself or through a shell
// variable the line gives it to; otherwise `refusal` says why the line is not to run. A line that
// itself evaluates text (eval, trap, source, ${v@P}, PS4 under set -x, ...) runs what it
// evaluates, under dash too: that is the line's own doing, and no reading here follows it.
std::string WriteShellLine(const ShellLineValues& line, std::string* refusal);

// Whether the shell is dash, which has no arrays and evaluates no value in arithmetic or as a name
// of its own accord; it still evaluates one where the line asks it to (eval, trap, a PS4 holding a
// value under set -x, whose parameters and arithmetic dash expands).
bool ShellIsDash(const std::string& shell);

// Why a shell other than dash is not given the line's values: one of them holds what bash could
// run as a command where it evaluates a value again (a `, $(, ${, $[, <( or >(, or a $ at its end
// that the line's next text may complete), or makes it with a $ that the line writes right before it,
// however quoted, or with text there that may end in one: a value that begins with (, { or [; or with
// a < or > that the line writes right before it, or that a value right before it ends in: a value
// that begins with (. Empty when none does.
std::string ValueBashCouldRun(const ShellLineValues& line);
