#include "scheduler/schedule_commands.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/application.h"
#include "platform/timing.h"
#include "scheduler/schedule_item.h"
#include "scheduler/schedule_log.h"

namespace {

constexpr int kFailedRc = 8;
constexpr size_t kOutputPiece = 255;

bool IsTerminator(char c) {
    return c == '&' || c == '.' || c == ' ' || c == '\r' || c == '\n';
}

std::string TimeOfDayText(const platform::SystemTime& t) {
    int hour = t.hour % 12 == 0 ? 12 : t.hour % 12;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d %s", hour, t.minute % 60, t.hour < 12 ? "AM" : "PM");
    return buf;
}

const CScheduledItemFileList* FirstList(const CScheduledItem& item) {
    for (const auto& list : item.lists)
        if (!list->deleted) return list.get();
    return nullptr;
}

// The values reach sh as the environment variables PELLARY_VALUE_1, PELLARY_VALUE_2, ... of the
// command's own process, one for each "&name" of the line in order.
constexpr char kValueVariable[] = "PELLARY_VALUE_";

// One character of a line as the user wrote it, or one of its variables.
struct LinePiece {
    char c = 0;
    int value = -1;  // the variable's place in the line's values; -1 for a character
};

struct LineParts {
    std::vector<LinePiece> pieces;
    std::vector<std::string> names;
    std::vector<std::string> values;
};

LineParts SplitAtVariables(const std::string& line, const CScheduledItem& item, const std::string& format) {
    LineParts parts;
    auto literal = [&](const std::string& text) {
        for (char c : text) parts.pieces.push_back({c, -1});
    };
    size_t i = 0;
    while (i < line.size()) {
        size_t amp = line.find('&', i);
        if (amp == std::string::npos) {
            literal(line.substr(i));
            break;
        }
        literal(line.substr(i, amp - i));
        i = amp + 1;
        if (i >= line.size()) break;  // a mark at the very end is dropped
        if (IsTerminator(line[i])) {
            literal("&");
            if (line[i] == '&') ++i;
            continue;
        }
        size_t end = i;
        while (end < line.size() && !IsTerminator(line[end])) ++end;
        const std::string name = line.substr(i, end - i);
        std::string value;
        if (!CommandVariableValue(name, item, format, &value)) {
            literal("&" + name);
        } else {
            parts.pieces.push_back({0, static_cast<int>(parts.values.size())});
            parts.names.push_back(name);
            parts.values.push_back(value);
        }
        i = end;
    }
    return parts;
}

bool IsPlainNumber(const std::string& value) {
    size_t i = !value.empty() && value[0] == '-' ? 1 : 0;
    if (i == value.size()) return false;
    for (; i < value.size(); ++i)
        if (value[i] < '0' || value[i] > '9') return false;
    return true;
}

// Writes a line for sh with each variable as a reference to its environment variable, in the form
// the quotes around it want: "${V}" outside quotes, ${V} in "...", '"${V}"' in '...'. sh never
// parses what a variable expands to, so where this guesses the quoting wrong the command gets
// wrong text, never code. Arithmetic is the exception, since bash evaluates a variable's contents
// there (array subscripts and the commands in them included): a variable that may stand in
// arithmetic must hold a plain decimal number, else the line is refused.
class ShellLineWriter {
  public:
    ShellLineWriter(const LineParts& line, const std::vector<LinePiece>& pieces, bool arithmetic,
                    std::string* refusal)
        : line_(line), pieces_(pieces), arithmetic_(arithmetic), refusal_(refusal) {}

    std::string Write() {
        for (i_ = 0; i_ < pieces_.size(); ++i_) {
            if (pieces_[i_].value >= 0)
                Value(pieces_[i_].value);
            else
                Char(pieces_[i_].c);
        }
        EndWord();
        return out_;
    }

  private:
    // kAnsi is bash's $'...', in which a \ escapes a quote: the writer follows bash where it and
    // dash differ, since only bash turns a wrong guess about arithmetic into code.
    enum class Kind { kTop, kSingle, kAnsi, kDouble, kCommand, kParameter, kArithmetic };
    struct Frame {
        Kind kind = Kind::kTop;
        bool quoted = false;   // kParameter: a ${...} inside "..."
        bool bracket = false;  // kArithmetic: $[...] or a [...] in a word (a subscript), which ends at ]
        int depth = 0;         // ( or [ opened inside the frame and not yet closed
        int phase = 0;         // kParameter: 0 the name, 1 its subscript, 2 the word, 3 offset and length
        int cases = 0;         // case ... esac open in the frame: their patterns end in a )
        bool command_start = true;
        bool word_started = false;
        bool plain_word = true;     // the word so far is unquoted characters only
        std::string word;           // kParameter: the name
        bool let = false;           // the command is let, whose words are arithmetic
        bool numeric_test = false;  // in a [[ ... ]] that compares numbers
        bool comment = false;
    };

    // The next character; '\0' at the end and before a variable.
    char Next() const {
        return i_ + 1 < pieces_.size() && pieces_[i_ + 1].value < 0 ? pieces_[i_ + 1].c : '\0';
    }
    bool AtEnd() const { return i_ + 1 >= pieces_.size(); }
    bool Unquoted(const Frame& f) const { return f.kind == Kind::kTop || f.kind == Kind::kCommand; }
    bool DoubleLike() const {
        const Frame& f = frames_.back();
        return f.kind == Kind::kDouble ||
               (f.kind == Kind::kParameter && f.quoted && (f.phase == 0 || f.phase == 2));
    }
    bool InArithmetic() const {
        if (arithmetic_) return true;
        for (const Frame& f : frames_) {
            if (f.kind == Kind::kArithmetic || f.let || f.numeric_test) return true;
            if (f.kind == Kind::kParameter && (f.phase == 1 || f.phase == 3)) return true;
        }
        return false;
    }

    void Push(Frame frame) {
        if (Unquoted(frames_.back())) Started(false, '\0');
        frames_.push_back(std::move(frame));
    }
    void Push(Kind kind) {
        Frame frame;
        frame.kind = kind;
        Push(std::move(frame));
    }
    void PushArithmetic(bool bracket) {
        Frame frame;
        frame.kind = Kind::kArithmetic;
        frame.bracket = bracket;
        Push(std::move(frame));
    }
    void Pop() {
        if (frames_.size() > 1) frames_.pop_back();
    }

    void Started(bool plain, char c) {
        Frame& f = frames_.back();
        f.word_started = true;
        if (plain)
            f.word += c;
        else
            f.plain_word = false;
    }
    void EndWord() {
        Frame& f = frames_.back();
        if (!Unquoted(f) || !f.word_started) return;
        const std::string& w = f.word;
        if (!f.plain_word) {
            f.command_start = false;
        } else if (w == "esac") {
            if (f.cases > 0) --f.cases;
        } else if (w == "]]") {
            f.numeric_test = false;
        } else if (w == "[[") {
            f.numeric_test = ComparesNumbers();
            f.command_start = false;
        } else if (f.command_start) {
            static const char* const kLeadIns[] = {"if",    "then",  "else", "elif",    "do",
                                                   "while", "until", "!",    "{",       "}",
                                                   "time",  "fi",    "done", "builtin", "command"};
            if (w == "case") ++f.cases;
            if (w == "let") f.let = true;
            if (std::find_if(std::begin(kLeadIns), std::end(kLeadIns),
                             [&](const char* k) { return w == k; }) == std::end(kLeadIns))
                f.command_start = false;
        }
        f.word.clear();
        f.word_started = false;
        f.plain_word = true;
    }
    void EndCommand() {
        EndWord();
        frames_.back().command_start = true;
        frames_.back().let = false;
    }
    // Whether the [[ just read may compare numbers (-eq and its kin), whose operands bash evaluates;
    // the rest of the line is searched, which errs on the side of arithmetic.
    bool ComparesNumbers() const {
        std::string rest;
        for (size_t j = i_; j < pieces_.size(); ++j) rest += pieces_[j].value < 0 ? pieces_[j].c : 'x';
        for (const char* op : {"-eq", "-ne", "-lt", "-le", "-gt", "-ge"})
            if (rest.find(op) != std::string::npos) return true;
        return false;
    }

    void Char(char c) {
        Frame& f = frames_.back();
        if (f.comment) {
            out_ += c;
            return;
        }
        if (f.kind == Kind::kSingle) {
            out_ += c;
            if (c == '\'') Pop();
            return;
        }
        if (f.kind == Kind::kAnsi) {
            out_ += c;
            if (escape_)
                escape_ = false;
            else if (c == '\\')
                escape_ = true;
            else if (c == '\'')
                Pop();
            return;
        }
        if (escape_) {
            escape_ = false;
            out_ += c;
            if (Unquoted(f)) Started(false, c);
            // An escaped ( still counts, an escaped ) does not: arithmetic is taken to go on too
            // long rather than end too soon.
            if (f.kind == Kind::kArithmetic && c == '(') ++f.depth;
            return;
        }
        const bool dollar = dollar_;
        dollar_ = false;
        if (c == '\\') {
            escape_ = true;
            out_ += c;
            if (Unquoted(f)) Started(false, c);
            return;
        }
        if (c == '`') {
            Backquote();
            return;
        }
        if (dollar && Dollar(c)) return;
        dollar_ = c == '$';
        switch (f.kind) {
            case Kind::kDouble:
                out_ += c;
                if (c == '"') Pop();
                return;
            case Kind::kArithmetic:
                Arithmetic(c);
                return;
            case Kind::kParameter:
                Parameter(c);
                return;
            default:
                UnquotedChar(c);
                return;
        }
    }

    // A character right after an unquoted $.
    bool Dollar(char c) {
        if (c == '(') {
            out_ += c;
            if (Next() == '(') {
                out_ += '(';
                ++i_;
                PushArithmetic(false);
            } else {
                Push(Kind::kCommand);
            }
            return true;
        }
        if (c == '[') {
            out_ += c;
            PushArithmetic(true);
            return true;
        }
        if (c == '{') {
            out_ += c;
            Frame frame;
            frame.kind = Kind::kParameter;
            frame.quoted = DoubleLike();
            Push(std::move(frame));
            return true;
        }
        const Frame& f = frames_.back();
        if (c == '\'' && (Unquoted(f) || (f.kind == Kind::kParameter && !f.quoted && f.phase == 2))) {
            out_ += c;
            Push(Kind::kAnsi);
            return true;
        }
        return false;
    }

    void Arithmetic(char c) {
        Frame& f = frames_.back();
        out_ += c;
        if (f.bracket) {
            if (c == '[') {
                ++f.depth;
            } else if (c == ']') {
                if (f.depth == 0)
                    Pop();
                else
                    --f.depth;
            }
        } else if (c == '(') {
            ++f.depth;
        } else if (c == ')') {
            if (f.depth > 0) {
                --f.depth;
            } else if (Next() == ')') {
                out_ += ')';
                ++i_;
                Pop();
            }
        }
    }

    void Parameter(char c) {
        Frame& f = frames_.back();
        out_ += c;
        if (c == '}' && f.phase != 1) {
            Pop();
            return;
        }
        switch (f.phase) {
            case 0:
                if (c == '[') {
                    f.phase = 1;
                } else if (c == ':') {
                    const char next = Next();
                    f.phase = next != '\0' && std::strchr("-=?+", next) ? 2 : 3;
                } else if (f.word.empty() || std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
                    f.word += c;
                } else {
                    f.phase = 2;  // the operator
                }
                return;
            case 1:
                if (c == '[') {
                    ++f.depth;
                } else if (c == ']') {
                    if (f.depth == 0)
                        f.phase = 0;
                    else
                        --f.depth;
                } else {
                    Quotes(c);
                }
                return;
            case 2:
                if (f.quoted) {
                    if (c == '"') Push(Kind::kDouble);  // in "${...}" a ' is a plain character
                } else {
                    Quotes(c);
                }
                return;
            default:
                Quotes(c);
                return;
        }
    }
    void Quotes(char c) {
        if (c == '\'') Push(Kind::kSingle);
        if (c == '"') Push(Kind::kDouble);
    }

    void UnquotedChar(char c) {
        Frame& f = frames_.back();
        if (c == '#' && !f.word_started) {
            f.comment = true;
            out_ += c;
            return;
        }
        if (c == '\'' || c == '"') {
            out_ += c;
            Quotes(c);
            return;
        }
        if (c == ' ' || c == '\t' || c == '<' || c == '>') {
            EndWord();
            out_ += c;
            return;
        }
        if (c == ';' || c == '&' || c == '|' || c == '\n' || c == '\r') {
            EndCommand();
            out_ += c;
            return;
        }
        if (c == '(') {
            EndWord();
            out_ += c;
            if (Next() == '(') {
                out_ += '(';
                ++i_;
                PushArithmetic(false);
                return;
            }
            ++frames_.back().depth;
            EndCommand();
            return;
        }
        if (c == ')') {
            EndWord();
            out_ += c;
            Frame& g = frames_.back();
            if (g.depth > 0) {
                --g.depth;
            } else if (g.cases == 0 && g.kind == Kind::kCommand) {
                Pop();
                return;
            }
            EndCommand();  // after a subshell or a case pattern
            return;
        }
        if (c == '[') {
            // A [ that is not the test command's nor one of [[ may open a subscript, which bash
            // evaluates: name[...]=, ([...]=...), unset name[...].
            const char next = Next();
            const bool test = !f.word_started && (AtEnd() || next == ' ' || next == '\t' || next == '[');
            const bool second = f.plain_word && f.word == "[";
            out_ += c;
            if (test || second)
                Started(true, c);
            else
                PushArithmetic(true);
            return;
        }
        out_ += c;
        Started(true, c);
    }

    // `...`: sh takes its text after a backslash pass and parses that as a command of its own, so
    // the text is read the same way here, written, and given its backslashes again.
    void Backquote() {
        const bool dq = DoubleLike();
        auto special = [dq](char c) { return c == '\\' || c == '`' || c == '$' || (dq && c == '"'); };
        std::vector<LinePiece> body;
        size_t j = i_ + 1;
        bool closed = false;
        for (; j < pieces_.size(); ++j) {
            const LinePiece& p = pieces_[j];
            if (p.value < 0 && p.c == '`') {
                closed = true;
                break;
            }
            if (p.value < 0 && p.c == '\\' && j + 1 < pieces_.size() && pieces_[j + 1].value < 0 &&
                special(pieces_[j + 1].c)) {
                body.push_back(pieces_[++j]);
                continue;
            }
            body.push_back(p);
        }
        const std::string text = ShellLineWriter(line_, body, InArithmetic(), refusal_).Write();
        if (Unquoted(frames_.back())) Started(false, '\0');
        out_ += '`';
        for (char c : text) {
            if (special(c)) out_ += '\\';
            out_ += c;
        }
        if (closed) out_ += '`';
        i_ = j;
    }

    void Value(int index) {
        const Frame& f = frames_.back();
        const std::string reference = "${" + std::string(kValueVariable) + std::to_string(index + 1) + "}";
        if (InArithmetic() && !IsPlainNumber(line_.values[static_cast<size_t>(index)]) && refusal_->empty())
            *refusal_ = "&" + line_.names[static_cast<size_t>(index)] +
                        " stands in arithmetic, which takes only a plain number";
        if (f.comment) {
            out_ += "\"" + reference + "\"";
            return;
        }
        if (f.kind == Kind::kSingle) {
            out_ += "'\"" + reference + "\"'";
            return;
        }
        if (f.kind == Kind::kAnsi) {
            if (escape_) out_ += '\\';  // the user's \ stays one, and our quote a quote
            escape_ = false;
            out_ += "'\"" + reference + "\"$'";
            return;
        }
        if (dollar_) {
            // The user's $ stays a $: alone before a quote, bash would take it for $"...".
            out_.pop_back();
            out_ += "\\$";
        } else if (escape_) {
            out_ += '\\';  // the user's \ stays one
        }
        dollar_ = escape_ = false;
        if (DoubleLike() || f.kind == Kind::kArithmetic ||
            (f.kind == Kind::kParameter && (f.phase == 1 || f.phase == 3)))
            out_ += reference;
        else
            out_ += "\"" + reference + "\"";
        if (Unquoted(f)) Started(false, '\0');
    }

    const LineParts& line_;
    const std::vector<LinePiece>& pieces_;
    const bool arithmetic_;  // the whole text stands in arithmetic
    std::string* refusal_;
    std::vector<Frame> frames_{Frame{}};
    std::string out_;
    size_t i_ = 0;
    bool escape_ = false;
    bool dollar_ = false;
};

// The child's side between fork and exec: only calls that are safe there.
[[noreturn]] void StartChild(const char* shell, const char* line, char* const* envp, int in, int out, int err,
                             int nice_value, int report) {
    setpgid(0, 0);
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
        int e = errno;
        (void)!write(report, &e, sizeof e);
        _exit(127);
    }
    if (nice_value > 0) setpriority(PRIO_PROCESS, 0, nice_value);
    const char* argv[] = {"sh", "-c", line, nullptr};
    execve(shell, const_cast<char* const*>(argv), envp);
    int e = errno;
    (void)!write(report, &e, sizeof e);
    _exit(127);
}

// Waits for the child up to the limit (none when zero); true when it ended in time.
bool WaitForExit(pid_t pid, int pidfd, std::chrono::milliseconds limit) {
    if (pidfd < 0) {
        // Without a process descriptor the wait has no limit.
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int timeout = -1;
        if (limit.count() > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            timeout = static_cast<int>(std::min<int64_t>(left.count(), 1 << 30));
        }
        pollfd p{pidfd, POLLIN, 0};
        int n = poll(&p, 1, timeout);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;
    }
}

int ReapChild(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return kFailedRc;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return kFailedRc;
}

int OpenOutputFile(const std::string& path) {
    unlink(path.c_str());
    return open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// The file's lines in pieces of at most 255 characters, each cut at its line feed.
void CopyOutput(const ScheduleCommandSetup& setup, const CScheduledItem& item, int fd,
                const std::string& path, const char* failure) {
    if (fd < 0 || lseek(fd, 0, SEEK_SET) < 0) {
        if (setup.log) setup.log->WriteScheduleLog(failure + path, &item);
        return;
    }
    std::string piece;
    char buf[4096];
    auto flush = [&] {
        if (setup.log) setup.log->WriteScheduleLog(piece, &item);
        piece.clear();
    };
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t k = 0; k < n; ++k) {
            if (buf[k] == '\n') {
                if (!piece.empty() && piece.back() == '\r') piece.pop_back();
                flush();
                continue;
            }
            piece += buf[k];
            if (piece.size() == kOutputPiece) flush();
        }
    }
    if (!piece.empty()) flush();
}

void ItemMessage(const ScheduleCommandSetup& setup, engine::TransferRequest* request, const std::string& text,
                 const CScheduledItem& item) {
    if (setup.item_message)
        setup.item_message(request, text, &item);
    else
        LogItemMessage(request, text, &item);
}

void BothLogs(const ScheduleCommandSetup& setup, engine::TransferRequest* request, const std::string& text,
              const CScheduledItem& item) {
    if (setup.log) setup.log->WriteScheduleLog(text, &item);
    ItemMessage(setup, request, text, item);
}

bool EqualsIgnoringCase(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

}  // namespace

bool CommandVariableValue(const std::string& name, const CScheduledItem& item, const std::string& format,
                          std::string* value) {
    const CScheduledItemFileList* first = FirstList(item);
    static const CScheduledItemFileList kNoList;
    const CScheduledItemFileList& list = first ? *first : kNoList;
    std::string& v = *value;
    v.clear();
    if (name == "item#") {
        v = item.number_text;
    } else if (name == "h") {
        if (item.held) v = "H";
    } else if (name == "filename") {
        if (item.CountLists() == 1 && !item.lists.empty() && item.lists.front()->files.size() == 1)
            v = item.lists.front()->files.front();
        else
            v = "Multiple Files";
    } else if (name == "freq") {
        static const char* const kNames[] = {"Once", "Hourly", "Daily", "Weekly", "Monthly", "Every N min"};
        if (item.frequency >= kOnce && item.frequency <= kEveryMinutes) v = kNames[item.frequency];
    } else if (name == "day") {
        v = "A very nice day";
    } else if (name == "date") {
        if (item.frequency == kOnce) {
            v = OleDate::FromSystemTime(item.once_date).Format(format.substr(0, 8).c_str());
        } else if (item.frequency == kWeekly) {
            v = "SMTWTFS";
            for (int d = 0; d < 7; ++d)
                if (!(item.weekdays & (1 << d))) v[static_cast<size_t>(d)] = ' ';
        } else if (item.frequency == kMonthly) {
            v = item.day_of_month;
        }
    } else if (name == "time") {
        if (item.frequency == kHourly || item.frequency == kEveryMinutes) {
            const auto& s = item.between_start;
            const auto& e = item.between_end;
            if (s.hour == 0 && s.minute == 0 && e.hour == 23 && e.minute == 59) {
                v = std::to_string(item.minutes);
            } else {
                char buf[96];
                std::snprintf(buf, sizeof buf, "%d (%02d:%02d-%02d:%02d) ", item.minutes, s.hour, s.minute,
                              e.hour, e.minute);
                v = buf;
            }
        } else if (item.frequency >= kOnce && item.frequency <= kMonthly) {
            v = TimeOfDayText(item.time_of_day);
        }
    } else if (name == "min") {
        v = "12345";
    } else if (name == "desc") {
        v = item.description;
    } else if (name == "flags") {
        v = " ARI SV";
        if (list.archive) v[1] = ' ';
        if (list.replace) v[2] = ' ';
        if (list.include_sub_folders) v[3] = ' ';
        if (!item.shutdown) v[5] = ' ';
        if (list.keep_versions) v[6] = ' ';
    } else if (name == "lastmod") {
        v = list.modified_timestamp;
    } else if (name == "ret") {
        v = list.retention_unit;
    } else if (name == "expiry") {
        v = list.retention_value;
    } else if (name == "started") {
        v = item.last_run_started == OleDate::Never() ? "Never"
                                                      : item.last_run_started.Format(format.c_str());
    } else if (name == "finished") {
        v = item.last_run_finished == OleDate::Never() ? " " : item.last_run_finished.Format(format.c_str());
    } else if (name == "rc") {
        v = item.last_run_started == OleDate::Never() ? "NOT RUN YET" : std::to_string(item.return_code);
    } else if (name == "next") {
        v = item.next_run == OleDate::Complete() ? "Complete" : item.next_run.Format(format.c_str());
    } else if (name == "enterprise") {
        v = item.enterprise;
    } else if (name == "userid") {
        v = item.userid;
    } else {
        return false;
    }
    return true;
}

std::string ExpandCommandVariables(const std::string& line, const CScheduledItem& item,
                                   const std::string& format) {
    const LineParts parts = SplitAtVariables(line, item, format);
    std::string out;
    for (const LinePiece& p : parts.pieces)
        out += p.value < 0 ? std::string(1, p.c) : parts.values[static_cast<size_t>(p.value)];
    return out;
}

ShellCommandLine ExpandCommandLineForShell(const std::string& line, const CScheduledItem& item,
                                           const std::string& format) {
    const LineParts parts = SplitAtVariables(line, item, format);
    ShellCommandLine shell;
    shell.text = ShellLineWriter(parts, parts.pieces, false, &shell.refusal).Write();
    for (size_t n = 0; n < parts.values.size(); ++n)
        shell.environment.push_back(kValueVariable + std::to_string(n + 1) + "=" + parts.values[n]);
    return shell;
}

std::vector<std::string> SplitCommandLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

int CombineCommandResult(int maxrc, int rc) {
    if (rc == 0) return maxrc;
    if (maxrc == 0) return rc;
    return rc > maxrc ? rc : maxrc;
}

int RunCommand(const ScheduleCommandSetup& setup, CScheduledItem& item, const std::string& text,
               engine::TransferRequest* request, int priority) {
    size_t first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) return 0;
    const std::string line = text.substr(first);
    if (line[0] == '#' || EqualsIgnoringCase(line, "REM") ||
        (line.size() >= 4 && EqualsIgnoringCase(line.substr(0, 4), "REM "))) {
        BothLogs(setup, request, "Cmd: " + line, item);
        return 0;
    }
    const std::string shown = ExpandCommandVariables(line, item, setup.date_time_format);
    const ShellCommandLine shell = ExpandCommandLineForShell(line, item, setup.date_time_format);
    if (!shell.refusal.empty()) {
        BothLogs(setup, request, "Cmd:\"" + shown + "\" not run: " + shell.refusal, item);
        return kFailedRc;
    }
    // The command's own environment: the caller's, less values some earlier line may have left
    // there, with this line's values.
    std::vector<std::string> environment;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, kValueVariable, sizeof kValueVariable - 1) != 0) environment.emplace_back(*e);
    environment.insert(environment.end(), shell.environment.begin(), shell.environment.end());
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string txt = setup.temp_dir + "/" + item.number_text + ".txt";
    const std::string err = setup.temp_dir + "/" + item.number_text + ".err";
    const int out_fd = OpenOutputFile(txt);
    const int err_fd = OpenOutputFile(err);
    BothLogs(setup, request, "Cmd: " + shown, item);

    const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int report[2] = {-1, -1};
    int rc = kFailedRc;
    int start_error = 0;
    bool timed_out = false;
    if (null_in < 0 || null_out < 0 || pipe2(report, O_CLOEXEC) < 0) {
        start_error = errno;
    } else {
        const int nice_value = priority == 1 ? 10 : priority == 2 ? 19 : 0;
        pid_t pid = fork();
        if (pid == 0) {
            close(report[0]);
            StartChild(setup.shell.c_str(), shell.text.c_str(), envp.data(), null_in,
                       out_fd >= 0 ? out_fd : null_out, err_fd >= 0 ? err_fd : null_out, nice_value,
                       report[1]);
        }
        close(report[1]);
        if (pid < 0) {
            start_error = errno;
        } else {
            int child_error = 0;
            ssize_t n;
            while ((n = read(report[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
            }
            if (n == static_cast<ssize_t>(sizeof child_error)) {
                start_error = child_error;
                ReapChild(pid);
            } else {
                int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
                const auto limit =
                    platform::Scaled(std::chrono::duration_cast<std::chrono::milliseconds>(setup.time_limit));
                if (!WaitForExit(pid, pidfd, limit)) {
                    timed_out = true;
                    kill(-pid, SIGTERM);
                    if (!WaitForExit(pid, pidfd, platform::Scaled(std::chrono::seconds(10))))
                        kill(-pid, SIGKILL);
                    WaitForExit(pid, pidfd, std::chrono::milliseconds(0));
                    // What the shell left in its group goes with it; the group's number stays its
                    // own until the shell is reaped.
                    kill(-pid, SIGKILL);
                }
                if (pidfd >= 0) close(pidfd);
                rc = ReapChild(pid);
                if (timed_out) rc = kFailedRc;
            }
        }
        close(report[0]);
    }
    if (null_in >= 0) close(null_in);
    if (null_out >= 0) close(null_out);
    if (start_error != 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "CreateProcess failed (%d).\n", start_error);
        if (setup.log) setup.log->WriteScheduleLog(buf, &item);
        rc = kFailedRc;
    } else {
        CopyOutput(setup, item, out_fd, txt, "Unable to open command output file: ");
        CopyOutput(setup, item, err_fd, err, "Unable to open command error file: ");
    }
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);
    if (timed_out) BothLogs(setup, request, "Cmd:\"" + shown + "\" ended by time limit", item);
    BothLogs(setup, request, "Cmd:\"" + shown + "\" ended rc=" + std::to_string(rc), item);
    return rc;
}

int RunCommands(const ScheduleCommandSetup& setup, CScheduledItem& item, const std::string& text,
                engine::TransferRequest* request) {
    int maxrc = 0;
    for (const std::string& line : SplitCommandLines(text))
        maxrc = CombineCommandResult(maxrc, RunCommand(setup, item, line, request, item.command_priority));
    return maxrc;
}

int RunPreTransferCommands(const ScheduleCommandSetup& setup, CScheduledItem& item,
                           engine::TransferRequest* request) {
    if (!item.run_pre_commands) return 0;
    BothLogs(setup, request, "Running pre transfer commands", item);
    int maxrc = RunCommands(setup, item, item.pre_commands, request);
    BothLogs(setup, request, "Pre transfer commands complete maxrc=" + std::to_string(maxrc), item);
    return maxrc;
}

int RunPostTransferCommands(const ScheduleCommandSetup& setup, CScheduledItem& item) {
    if (!item.run_post_commands) return 0;
    engine::TransferRequest* request = item.run_request;
    BothLogs(setup, request, "Running post transfer commands", item);
    int maxrc = RunCommands(setup, item, item.post_commands, request);
    BothLogs(setup, request, "Post transfer commands complete maxrc=" + std::to_string(maxrc), item);
    return maxrc;
}

std::chrono::seconds SchedCommandTimeout(CQuarlowwApp& app) {
    constexpr int kDefault = 14400;
    const int seconds =
        app.has_profile() ? app.profile().GetInt("Global", "SchedCommandTimeout", kDefault) : kDefault;
    return std::chrono::seconds(seconds < 0 ? kDefault : seconds);
}
