#include "scheduler/shell_line.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "app/hex_text.h"

namespace {

constexpr char kInArithmetic[] = " stands in arithmetic, which takes only a plain number";
constexpr char kAsName[] = " stands where bash takes a variable's name, which takes only a plain name";

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsPlainNumber(const std::string& value) {
    size_t i = !value.empty() && value[0] == '-' ? 1 : 0;
    if (i == value.size()) return false;
    for (; i < value.size(); ++i)
        if (value[i] < '0' || value[i] > '9') return false;
    return true;
}

bool IsPlainName(const std::string& value) {
    return std::all_of(value.begin(), value.end(), IsNameChar);
}

// A shell variable's name: what a [ after it may make a subscript of.
bool IsVariableName(const std::string& word) {
    return !word.empty() && !(word[0] >= '0' && word[0] <= '9') && IsPlainName(word);
}

// The variable a word assigns to (NAME=..., NAME+=..., NAME[...]=... with the subscript left out of
// the word), or empty.
std::string AssignedName(const std::string& word) {
    size_t end = 0;
    while (end < word.size() && IsNameChar(word[end])) ++end;
    if (end == 0 || (word[0] >= '0' && word[0] <= '9')) return {};
    size_t eq = end;
    if (eq < word.size() && word[eq] == '+') ++eq;
    return eq < word.size() && word[eq] == '=' ? word.substr(0, end) : std::string();
}

// Where bash reads a text once more: as arithmetic, as a variable's name, or not at all.
enum class Place { kText, kName, kArithmetic };

// The values and names of a [[ ... ]], arithmetic only when it compares numbers (-eq and its kin),
// which is known at its ]].
struct Test {
    bool numeric = false;
    std::vector<int> values;
    std::vector<std::string> names;
};

// How the text of a word ends so far, as bash makes it: in a $ that the line writes there (plain,
// escaped, in any quotes, out of $'...'), in a < or > that it writes there the same ways, in text no
// reading can know (an expansion, a command's output, a brace expansion), or in anything else.
enum class Tail { kOther, kDollar, kAngle, kUnknown };

// How a word's text ends that ends in c.
Tail TailOf(unsigned char c) {
    return c == '$' ? Tail::kDollar : c == '<' || c == '>' ? Tail::kAngle : Tail::kOther;
}

// Whether a word so ended may end in a $, which a (, { or [ after it makes $(, ${ or $[.
bool MayEndInDollar(Tail tail) {
    return tail == Tail::kDollar || tail == Tail::kUnknown;
}

// How a text ends that ends as either of two texts may.
Tail Either(Tail a, Tail b) {
    if (a == b || b == Tail::kOther) return a;
    return a == Tail::kOther ? b : Tail::kUnknown;
}

// How the text of a $'...' (what stands between its quotes) ends as bash makes it, the word's text
// ending in `before` until it makes a character. bash reads each escape it knows: \a \b \e \E \f
// \n \r \t \v \\ \' \" \?, \nnn (up to three octal digits), \xHH, \x{H...} (any number of hex
// digits, the closing } optional), \uHHHH, \UHHHHHHHH and \cX (X's control character, \c\\ one
// too); any other \ stays before its character. \nnn and \x make the low byte of their number, so
// \444 and \x{124} are a $ too. A character 0, however written (\0, \x{}, \c@, \u0000, ...), ends
// the string there. What a \u or \U past ASCII makes depends on the locale, and may be nothing at
// all (\UFFFFFFFF): no reading here knows how the text then ends.
Tail AnsiTextTail(const std::string& text, Tail before) {
    Tail tail = before;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            tail = TailOf(static_cast<unsigned char>(text[i++]));
            continue;
        }
        const char escape = text[i + 1];
        i += 2;
        unsigned made = 0;  // the character the escape makes
        if (escape == 'x') {
            const bool braces = i < text.size() && text[i] == '{';
            if (braces) ++i;
            size_t digits = 0;
            for (; i < text.size() && HexDigitValue(text[i]) >= 0 && (braces || digits < 2); ++i, ++digits)
                made = made * 16 + static_cast<unsigned>(HexDigitValue(text[i]));
            if (braces && i < text.size() && text[i] == '}') ++i;
            if (!braces && digits == 0) {  // \x with no digit stays as it is
                tail = Tail::kOther;
                continue;
            }
            made &= 0xFF;
        } else if (escape == 'u' || escape == 'U') {
            const size_t most = escape == 'u' ? 4 : 8;
            size_t digits = 0;
            for (; i < text.size() && HexDigitValue(text[i]) >= 0 && digits < most; ++i, ++digits)
                made = made * 16 + static_cast<unsigned>(HexDigitValue(text[i]));
            if (digits == 0) {  // \u with no digit stays as it is
                tail = Tail::kOther;
                continue;
            }
            if (made > 0x7F) {
                tail = Tail::kUnknown;
                continue;
            }
        } else if (escape >= '0' && escape <= '7') {
            made = static_cast<unsigned>(escape - '0');
            for (int more = 0; more < 2 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++more, ++i)
                made = made * 8 + static_cast<unsigned>(text[i] - '0');
            made &= 0xFF;
        } else if (escape == 'c') {
            if (i == text.size()) {  // \c at the end stays as it is
                tail = Tail::kOther;
                continue;
            }
            const char control = text[i++];
            if (control == '\\' && i < text.size() && text[i] == '\\') ++i;
            // bash takes the upper case first, which never changes the five bits kept.
            made = control == '?' ? 0x7F : static_cast<unsigned char>(control) & 0x1Fu;
        } else if (escape != '\0' && std::strchr("abeEfnrtv\\'\"?", escape)) {
            tail = Tail::kOther;  // a control character, or the \, quote or ? itself
            continue;
        } else {
            tail = TailOf(static_cast<unsigned char>(escape));  // the \ and the character stay
            continue;
        }
        if (made == 0) return tail;
        tail = TailOf(static_cast<unsigned char>(made));
    }
    return tail;
}

// What the line's writers learn about it as a whole: which shell variables it gives a value to,
// which variables bash reads once more, as arithmetic or as a name, and which values may stand
// right after a $ of their word, or begin with ( right after a < or > of it.
struct LineFacts {
    std::string* refusal = nullptr;
    std::map<std::string, std::vector<int>> assigned;
    std::map<std::string, Place> evaluated;
    std::vector<int> after_dollar;
    std::vector<int> after_angle;
};

// Reads the line as bash does, as far as quotes, substitutions, commands and the places where bash
// evaluates a text again go, and writes each value as a reference to its variable. Where it
// follows bash and dash differently it follows bash: only bash turns a wrong guess into code.
class ShellLineWriter {
  public:
    ShellLineWriter(const ShellLineValues& line, const std::vector<ShellLineUnit>& units, LineFacts* facts,
                    bool arithmetic, Test* outer_test, bool after_dollar, bool after_angle)
        : line_(line),
          units_(units),
          facts_(facts),
          arithmetic_(arithmetic),
          outer_test_(outer_test),
          after_dollar_(after_dollar),
          after_angle_(after_angle) {}

    std::string Write() {
        for (i_ = 0; i_ < units_.size(); ++i_) {
            if (units_[i_].value >= 0)
                Value(units_[i_].value);
            else
                Char(units_[i_].c);
        }
        FlushToken();
        EndWord();
        // A [[ that never closed is taken at its word: sh refuses the line, but be sure anyway.
        for (Frame& f : frames_)
            if (f.test_open) CloseTest(f);
        return out_;
    }

  private:
    // kAnsi is bash's $'...', in which a \ escapes a quote. kGroup is a ( ... ) of commands, or of
    // an array's elements after NAME=; kCase a case ... esac.
    enum class Kind { kTop, kSingle, kAnsi, kDouble, kCommand, kGroup, kCase, kParameter, kArithmetic };
    // Commands some of whose words bash evaluates again or hands to a variable (kWrapper: builtin,
    // command and time, which run the next word as the command).
    enum class Command {
        kNone,
        kWrapper,
        kLet,
        kDeclare,
        kRead,
        kMapfile,
        kUnset,
        kTest,
        kPrintf,
        kWait,
        kGetopts,
        kFor
    };

    struct Frame {
        Kind kind = Kind::kTop;
        int owner = -1;  // quotes and ${...}: the frame whose word they are part of; -1 for none
        int test = -1;   // the frame whose [[ ... ]] this one stands in; -1 for none
        bool outer_arithmetic = false;  // opened where bash evaluates the text as arithmetic
        bool quoted = false;            // kParameter: a ${...} inside "..."
        bool bracket = false;  // kArithmetic: $[...] or a [...] in a word (a subscript), which ends at ]
        int depth = 0;         // kArithmetic and a subscript: ( or [ opened and not yet closed
        // kParameter: 0 the name, 1 its subscript, 2 the word, 3 offset and length.
        // kCase: 0 the word before in, 1 a pattern, 2 the commands of a pattern.
        int phase = 0;
        char op = 0;  // kParameter: the operator's first character
        bool comment = false;
        // The word being read by an unquoted frame: its text after quote removal, whether it is
        // unquoted characters only (so may be a reserved word), and whether it is all text (no
        // expansion), so may name a builtin.
        bool word_started = false;
        bool plain_word = true;
        bool literal = true;
        std::string word;
        size_t equals = std::string::npos;      // where the word's first = is
        size_t bracket_at = std::string::npos;  // where the word's first [ is
        // The command being read.
        bool command_start = true;
        Command command = Command::kNone;
        int args = 0;
        bool integer = false;          // declare -i: its assignments are arithmetic
        bool nameref = false;          // declare -n: its values are names
        bool option_argument = false;  // the next word is an option's argument
        bool name_next = false;        // the next word is a name: test -v, printf -v, wait -p
        bool redirection = false;      // the next word is a redirection's target
        std::string target;            // for NAME in ..., printf -v NAME: where the values go
        std::string array;             // kGroup: the array of NAME=( ... )
        bool test_open = false;        // inside [[ ... ]]
        bool test_name_next = false;   // after -v or -R in [[ ... ]]
        bool function_name = false;    // the next word names a function: function NAME
        bool coproc_name = false;      // the next word may name a coprocess: coproc NAME { ... }
        Test test_state;
        Tail tail = Tail::kOther;        // an unquoted frame: how its word's text ends so far
        Tail brace_tail = Tail::kOther;  // how the text before its word's { ends
        // kCommand: a $(...) whose output may follow a $ in its word, so a value it writes may too.
        bool after_dollar = false;
        bool after_angle = false;  // kCommand: one whose output may follow a < or > of its word
        std::string ansi;          // kAnsi: its text since it began or since its last value
    };

    // The next character; '\0' at the end and before a value.
    char Next() const { return i_ + 1 < units_.size() && units_[i_ + 1].value < 0 ? units_[i_ + 1].c : '\0'; }
    static bool Unquoted(const Frame& f) {
        return f.kind == Kind::kTop || f.kind == Kind::kCommand || f.kind == Kind::kGroup ||
               f.kind == Kind::kCase;
    }
    bool DoubleLike() const {
        const Frame& f = frames_.back();
        return f.kind == Kind::kDouble ||
               (f.kind == Kind::kParameter && f.quoted && (f.phase == 0 || f.phase == 2));
    }
    // The frame whose word the text at hand is part of.
    Frame* Owner() {
        Frame& f = frames_.back();
        if (Unquoted(f)) return &f;
        return f.owner >= 0 ? &frames_[static_cast<size_t>(f.owner)] : nullptr;
    }
    const Frame* Owner() const { return const_cast<ShellLineWriter*>(this)->Owner(); }

    // Where bash takes the word the frame is reading, by the command it belongs to.
    Place WordPlace(const Frame& u) const {
        if (u.redirection) return Place::kText;
        if (u.test_open) return u.test_name_next ? Place::kName : Place::kText;
        const std::string& w = u.word;
        const bool option = !w.empty() && (w[0] == '-' || w[0] == '+');
        switch (u.command) {
            case Command::kLet:
                return Place::kArithmetic;
            case Command::kDeclare:
                if (option) return Place::kText;
                if (u.equals == std::string::npos)
                    return u.bracket_at != std::string::npos ? Place::kArithmetic : Place::kName;
                if (u.bracket_at < u.equals) return Place::kArithmetic;  // the subscript goes on
                return u.integer ? Place::kArithmetic : u.nameref ? Place::kName : Place::kText;
            case Command::kRead:
            case Command::kMapfile:
                return u.option_argument || option ? Place::kText : Place::kName;
            case Command::kUnset:
                return option ? Place::kText : Place::kName;
            case Command::kTest:
            case Command::kPrintf:
            case Command::kWait:
                return u.name_next ? Place::kName : Place::kText;
            case Command::kGetopts:
                return u.args == 1 ? Place::kName : Place::kText;
            default:
                return Place::kText;
        }
    }
    bool InArithmetic() const {
        if (arithmetic_) return true;
        const Frame& f = frames_.back();
        if (f.outer_arithmetic || f.kind == Kind::kArithmetic) return true;
        if (f.kind == Kind::kParameter && (f.phase == 1 || f.phase == 3)) return true;
        const Frame* u = Owner();
        return u && WordPlace(*u) == Place::kArithmetic;
    }
    // The [[ ... ]] the text at hand stands in, or null.
    Test* OpenTest() {
        Frame& f = frames_.back();
        if (f.test_open) return &f.test_state;
        if (f.test >= 0) return &frames_[static_cast<size_t>(f.test)].test_state;
        return outer_test_;
    }

    void Refuse(int index, const std::string& why) {
        if (facts_->refusal->empty()) *facts_->refusal = "&" + line_.names[static_cast<size_t>(index)] + why;
    }
    void Evaluated(const std::string& name, Place place) {
        if (name.empty() || place == Place::kText) return;
        Place& p = facts_->evaluated[name];
        p = std::max(p, place);
    }

    void Push(Frame frame) {
        FlushToken();
        const int top = static_cast<int>(frames_.size()) - 1;
        const Frame& parent = frames_.back();
        frame.outer_arithmetic = InArithmetic();
        frame.test = parent.test_open ? top : parent.test;
        const bool quote = frame.kind == Kind::kSingle || frame.kind == Kind::kDouble ||
                           frame.kind == Kind::kAnsi || frame.kind == Kind::kParameter;
        if (quote) frame.owner = Unquoted(parent) ? top : parent.owner;
        if (frame.kind != Kind::kGroup && frame.kind != Kind::kCase) {
            if (Frame* u = Owner()) {
                u->word_started = true;
                u->plain_word = false;
                if (frame.kind != Kind::kSingle && frame.kind != Kind::kDouble) u->literal = false;
                if (Expands(frame.kind)) {
                    if (frame.kind == Kind::kCommand) {
                        frame.after_dollar = MayEndInDollar(u->tail);
                        frame.after_angle = u->tail == Tail::kAngle;
                    }
                    u->tail = Tail::kUnknown;
                }
            }
        }
        frames_.push_back(std::move(frame));
    }
    // Frames whose text bash replaces by what it expands to.
    static bool Expands(Kind kind) {
        return kind == Kind::kCommand || kind == Kind::kParameter || kind == Kind::kArithmetic;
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
        FlushToken();
        if (frames_.size() <= 1) return;
        const Frame f = std::move(frames_.back());
        frames_.pop_back();
        if (Expands(f.kind)) SetTail(Tail::kUnknown);
        // ${!NAME}: bash takes NAME's contents as a variable's name.
        if (f.kind == Kind::kParameter && f.word.size() > 1 && f.word[0] == '!') {
            size_t end = 1;
            while (end < f.word.size() && IsNameChar(f.word[end])) ++end;
            Evaluated(f.word.substr(1, end - 1), Place::kName);
        }
    }

    // A character of the word at hand after quote removal.
    void Literal(char c, bool plain) {
        Frame* u = Owner();
        if (!u) return;
        u->word_started = true;
        if (!plain) u->plain_word = false;
        if (c == '=' && u->equals == std::string::npos) u->equals = u->word.size();
        if (c == '[' && u->bracket_at == std::string::npos) u->bracket_at = u->word.size();
        u->word += c;
        if (!expanding_) u->tail = TailOf(static_cast<unsigned char>(c));
    }
    void SetTail(Tail tail) {
        if (Frame* u = Owner()) u->tail = tail;
    }
    // Whether what a value writes here may follow a $ of its word: inside a $(...) or `...` that
    // itself stands after one, its output may begin with the value.
    bool InOutputAfterDollar() const {
        return after_dollar_ ||
               std::any_of(frames_.begin(), frames_.end(), [](const Frame& f) { return f.after_dollar; });
    }
    // The same for a < or > of its word, which a value beginning with ( makes a <( or >( with.
    bool InOutputAfterAngle() const {
        return after_angle_ ||
               std::any_of(frames_.begin(), frames_.end(), [](const Frame& f) { return f.after_angle; });
    }
    // The $'...' at hand ends its text here: the word's text now ends as that text does.
    void EndAnsiText() {
        Frame& f = frames_.back();
        if (Frame* u = Owner()) u->tail = AnsiTextTail(f.ansi, u->tail);
        f.ansi.clear();
    }
    void Quoted() {
        if (Frame* u = Owner()) {
            u->word_started = true;
            u->plain_word = false;
        }
    }
    void Expansion() {
        if (Frame* u = Owner()) {
            u->word_started = true;
            u->plain_word = false;
            u->literal = false;
            u->tail = Tail::kUnknown;
        }
    }

    // Names in arithmetic, in a [[ ... ]], and a $NAME where a name is taken: bash reads their
    // contents again.
    void Collect(char c) {
        if (!IsNameChar(c)) {
            FlushToken();
            return;
        }
        if (token_.empty()) {
            token_place_ = Place::kText;
            token_test_ = nullptr;
            const Frame& f = frames_.back();
            const bool parameter_name = f.kind == Kind::kParameter && f.phase == 0;
            const bool reference = dollar_ || parameter_name;  // $NAME or ${NAME...}
            const Frame* u = Owner();
            if (f.comment) {
                // Read as text; a value here is still checked where it may stand in arithmetic.
            } else if (parameter_name && !f.word.empty() && (f.word[0] == '#' || f.word[0] == '!')) {
                // ${#NAME} reads no contents; ${!NAME} is taken as a name when it closes.
            } else if (InArithmetic()) {
                // The words of a command in arithmetic are no arithmetic, but what its $NAME
                // writes may be.
                if (reference || !u || WordPlace(*u) == Place::kArithmetic) token_place_ = Place::kArithmetic;
            } else if (Test* t = OpenTest()) {
                if (reference || !u || u->test_open) token_test_ = t;
            } else if (reference && u && WordPlace(*u) == Place::kName) {
                token_place_ = Place::kName;
            }
        }
        token_ += c;
    }
    void FlushToken() {
        if (token_.empty()) return;
        if (token_test_)
            token_test_->names.push_back(token_);
        else
            Evaluated(token_, token_place_);
        token_.clear();
        token_test_ = nullptr;
    }

    void CloseTest(Frame& f) {
        FlushToken();
        f.test_open = false;
        f.test_name_next = false;
        Test test = std::move(f.test_state);
        f.test_state = Test{};
        if (!test.numeric) return;
        for (int index : test.values)
            if (!IsPlainNumber(line_.values[static_cast<size_t>(index)])) Refuse(index, kInArithmetic);
        for (const std::string& name : test.names) Evaluated(name, Place::kArithmetic);
    }

    void EndWord() {
        Frame& f = frames_.back();
        if (!Unquoted(f) || !f.word_started) return;
        const std::string w = f.word;
        const bool plain = f.plain_word;
        const bool literal = f.literal;
        f.word.clear();
        f.word_started = false;
        f.plain_word = f.literal = true;
        f.equals = f.bracket_at = std::string::npos;
        f.tail = f.brace_tail = Tail::kOther;
        if (f.redirection) {
            f.redirection = false;
            return;
        }
        if (f.test_open) {
            if (plain && w == "]]") {
                CloseTest(f);
                return;
            }
            static const char* const kNumeric[] = {"-eq", "-ne", "-lt", "-le", "-gt", "-ge"};
            if (plain && std::any_of(std::begin(kNumeric), std::end(kNumeric),
                                     [&](const char* op) { return w == op; }))
                f.test_state.numeric = true;
            f.test_name_next = plain && (w == "-v" || w == "-R");
            return;
        }
        if (f.kind == Kind::kCase && f.phase < 2) {
            if (f.phase == 0) {
                if (plain && w == "in") {
                    f.phase = 1;
                    f.command_start = true;
                }
            } else if (plain && w == "esac" && f.command_start) {
                EndCase();
            } else {
                f.command_start = false;
            }
            return;
        }
        if (f.command_start)
            CommandWord(w, plain, literal);
        else
            Argument(w);
    }
    void EndCase() {
        Pop();
        frames_.back().command_start = false;
    }

    void CommandWord(const std::string& w, bool plain, bool literal) {
        Frame& f = frames_.back();
        // The name of `function NAME` or `coproc NAME { ... }`: the command follows it.
        const bool coproc_name = f.coproc_name;
        f.coproc_name = false;
        if (f.function_name || (coproc_name && plain && IsVariableName(w) && CompoundCommandFollows())) {
            f.function_name = false;
            return;
        }
        if (plain) {
            if (w == "function") {
                f.function_name = true;
                return;
            }
            if (w == "coproc") {
                f.coproc_name = true;
                return;
            }
            if (w == "case") {
                f.command_start = false;
                Push(Kind::kCase);
                return;
            }
            if (w == "esac" && f.kind == Kind::kCase) {
                EndCase();
                return;
            }
            if (w == "[[") {
                f.command_start = false;
                f.test_open = true;
                f.test_state = Test{};
                return;
            }
            if (w == "for" || w == "select") {
                StartCommand(Command::kFor);
                return;
            }
            static const char* const kLeadIns[] = {"if",    "then", "else", "elif", "do", "while",
                                                   "until", "!",    "{",    "}",    "fi", "done"};
            if (std::any_of(std::begin(kLeadIns), std::end(kLeadIns), [&](const char* k) { return w == k; }))
                return;
        }
        if (!AssignedName(w).empty()) return;  // an assignment before the command
        if (f.command == Command::kWrapper && !w.empty() && w[0] == '-') return;  // command -p
        if (!literal) {
            StartCommand(Command::kNone);
            return;
        }
        static const std::pair<const char*, Command> kBuiltins[] = {
            {"let", Command::kLet},         {"declare", Command::kDeclare}, {"typeset", Command::kDeclare},
            {"local", Command::kDeclare},   {"export", Command::kDeclare},  {"readonly", Command::kDeclare},
            {"read", Command::kRead},       {"mapfile", Command::kMapfile}, {"readarray", Command::kMapfile},
            {"unset", Command::kUnset},     {"test", Command::kTest},       {"[", Command::kTest},
            {"printf", Command::kPrintf},   {"wait", Command::kWait},       {"getopts", Command::kGetopts},
            {"builtin", Command::kWrapper}, {"command", Command::kWrapper}, {"time", Command::kWrapper},
        };
        Command command = Command::kNone;
        for (const auto& [name, c] : kBuiltins)
            if (w == name) command = c;
        StartCommand(command);
        if (command == Command::kWrapper) f.command_start = true;
    }
    void StartCommand(Command command) {
        Frame& f = frames_.back();
        f.command_start = false;
        f.command = command;
        f.args = 0;
        f.integer = f.nameref = f.option_argument = f.name_next = false;
        f.target.clear();
    }
    void Argument(const std::string& w) {
        Frame& f = frames_.back();
        const bool option = !w.empty() && w[0] == '-';
        switch (f.command) {
            case Command::kDeclare:
                if (option || (!w.empty() && w[0] == '+')) {
                    if (w.find('i') != std::string::npos) f.integer = true;
                    if (w.find('n') != std::string::npos) f.nameref = true;
                } else if (f.integer) {
                    Evaluated(w.substr(0, std::min(w.find_first_of("[+="), w.size())), Place::kArithmetic);
                }
                break;
            case Command::kRead:
            case Command::kMapfile:
                if (f.option_argument)
                    f.option_argument = false;
                else if (option && w.size() > 1)
                    f.option_argument =
                        std::strchr(f.command == Command::kRead ? "dinNptu" : "dnOsuCc", w.back()) != nullptr;
                break;
            case Command::kTest:
                f.name_next = w == "-v" || w == "-R";
                break;
            case Command::kPrintf:
                if (f.name_next) {
                    f.target = w;
                    f.name_next = false;
                } else {
                    f.name_next = f.args == 0 && w == "-v";
                }
                break;
            case Command::kWait:
                f.name_next = w == "-p";
                break;
            case Command::kFor:
                if (f.args == 0) f.target = w;
                break;
            default:
                break;
        }
        ++f.args;
    }
    void EndCommand() {
        EndWord();
        Frame& f = frames_.back();
        if (f.test_open) CloseTest(f);
        f.redirection = false;
        f.function_name = f.coproc_name = false;
        StartCommand(Command::kNone);
        f.command_start = true;
    }

    void Char(char c) {
        // A \ before a newline joins the two lines as if neither were there (le\<newline>t is let),
        // except in '...', in $'...' and in a comment.
        if (c == '\\' && !escape_ && UnitIs(i_ + 1, '\n')) {
            const Frame& f = frames_.back();
            if (!f.comment && f.kind != Kind::kSingle && f.kind != Kind::kAnsi) {
                // A $ before the joint is the $ of what follows it: written after it, so that a
                // value there finds it last.
                if (dollar_) out_.pop_back();
                out_ += "\\\n";
                if (dollar_) out_ += '$';
                ++i_;
                return;
            }
        }
        const bool name_goes_on = name_ && IsNameChar(c);
        name_ = false;
        Collect(c);
        Frame& f = frames_.back();
        // A comment runs to the end of its line; the newline then ends the command as ever.
        if (f.comment && c == '\n') f.comment = false;
        if (f.comment) {
            out_ += c;
            return;
        }
        if (f.kind == Kind::kSingle) {
            out_ += c;
            if (c == '\'')
                Pop();
            else
                Literal(c, false);
            return;
        }
        if (f.kind == Kind::kAnsi) {
            // A \ hides the next character from the end of the string, \' among them; what the
            // escapes make is read at the end, as bash reads the whole string.
            out_ += c;
            if (c == '\'' && !escape_) {
                EndAnsiText();
                Pop();
                return;
            }
            escape_ = !escape_ && c == '\\';
            f.ansi += c;
            return;
        }
        if (escape_) {
            escape_ = false;
            out_ += c;
            if (Unquoted(f) || f.kind == Kind::kDouble) Literal(c, false);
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
            if (Unquoted(f)) Quoted();
            return;
        }
        if (c == '`') {
            Backquote();
            return;
        }
        if (c == '$' && !dollar) {
            const Frame* u = Owner();
            before_dollar_ = u ? u->tail : Tail::kOther;
        }
        if (dollar && Dollar(c)) return;
        // bash's $"..." is "...": the $ is none of the word's text.
        if (dollar && c == '"' && Unquoted(f)) SetTail(before_dollar_);
        // A parameter's name and what it expands to are no text of the word the reading knows.
        const bool parameter = dollar && (IsNameChar(c) || std::strchr("@*#?-$!", c));
        if (parameter) Expansion();
        if (parameter && std::strchr("#?$", c)) SetTail(Tail::kOther);  // $#, $? and $$: digits, never empty
        name_ = name_goes_on || (parameter && IsNameChar(c) && !(c >= '0' && c <= '9'));
        expanding_ = parameter || name_goes_on;
        dollar_ = c == '$' && !dollar;  // the second $ of $$ begins nothing
        CharOfKind(c);
        expanding_ = false;
    }
    void CharOfKind(char c) {
        Frame& f = frames_.back();
        switch (f.kind) {
            case Kind::kDouble:
                out_ += c;
                if (c == '"')
                    Pop();
                else if (c != '$')
                    Literal(c, false);
                else if (!expanding_)
                    SetTail(Tail::kDollar);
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
        // A $ that begins an expansion or a $'...' is none of the word's text.
        if (c == '(' || c == '[' || c == '{') SetTail(before_dollar_);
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
        // bash reads $'...' in arithmetic and in a subscript too, finding their end past it.
        const Frame& f = frames_.back();
        if (c == '\'' && (Unquoted(f) || f.kind == Kind::kArithmetic ||
                          (f.kind == Kind::kParameter && !f.quoted && f.phase > 0))) {
            out_ += c;
            SetTail(before_dollar_);
            Push(Kind::kAnsi);
            return true;
        }
        return false;
    }

    // Quotes in arithmetic are quotes too: bash finds the end of (( ... )) past a quoted ")".
    void Arithmetic(char c) {
        Frame& f = frames_.back();
        out_ += c;
        if (c == '\'' || c == '"') {
            Quotes(c);
        } else if (f.bracket) {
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
                    f.op = ':';
                    f.phase = next != '\0' && std::strchr("-=?+", next) ? 2 : 3;
                } else if (f.word.empty() || IsNameChar(c)) {
                    f.word += c;
                } else {
                    f.phase = 2;  // the operator
                    f.op = c;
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
                if (!f.quoted) {
                    Quotes(c);
                } else if (c == '"') {
                    Push(Kind::kDouble);
                } else if (c == '\'' && f.op != 0 && std::strchr("#%/^,", f.op)) {
                    // In "${x%'...'}" and its kin (a pattern, or a replacement) bash takes '...'
                    // as quotes; in "${x:-'...'}" a ' is a plain character.
                    Push(Kind::kSingle);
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
        if (f.test_open) {
            // In [[ ... ]] these only separate words: && and || join tests, < and > compare.
            if (c == ' ' || c == '\t' || c == '(' || c == ')' || c == '<' || c == '>' || c == '&' ||
                c == '|') {
                EndWord();
                out_ += c;
                return;
            }
        }
        if (c == ' ' || c == '\t') {
            EndWord();
            out_ += c;
            return;
        }
        if (c == '<' || c == '>') {
            Redirection(c);
            return;
        }
        if (c == '&' && Next() == '>') {  // &> and &>>
            EndWord();
            out_ += c;
            return;
        }
        if (c == '|' && f.kind == Kind::kCase && f.phase == 1) {  // between patterns
            EndWord();
            out_ += c;
            return;
        }
        if (c == ';' && f.kind == Kind::kCase && f.phase == 2 && (Next() == ';' || Next() == '&')) {
            // ;; ;& ;;& end a pattern's commands: a pattern follows.
            EndCommand();
            out_ += c;
            while (Next() == ';' || Next() == '&') out_ += units_[++i_].c;
            Frame& g = frames_.back();
            if (g.kind == Kind::kCase) g.phase = 1;
            return;
        }
        if (c == ';' || c == '&' || c == '|' || c == '\n' || c == '\r') {
            EndCommand();
            out_ += c;
            return;
        }
        if (c == '(') {
            OpenParenthesis();
            return;
        }
        if (c == ')') {
            CloseParenthesis();
            return;
        }
        if (c == '[') {
            out_ += c;
            if (OpensSubscript(f))
                PushArithmetic(true);
            else
                Literal(c, true);
            return;
        }
        const Tail before = f.tail;
        out_ += c;
        Literal(c, true);
        // Brace expansion joins the text before a { to the start of each word between it and its
        // }, which may end in anything those words hold.
        if (c == '{') f.tail = f.brace_tail = Either(f.brace_tail, before);
        if (c == ',' && f.word.find('{') != std::string::npos) f.tail = f.brace_tail;
        if (c == '}') f.tail = Tail::kUnknown;
    }

    // Whether bash reads the [ at hand, in a word of an unquoted frame, as a subscript, which it
    // evaluates as arithmetic: after a variable's name where an assignment stands (before the
    // command, or after the reserved words that lead into one), where a builtin takes a name
    // (declare and its kin, unset, read, printf -v, test -v, [[ -v ]], ...), in {NAME[...]} before
    // a redirection, and at the start of an element of NAME=( ... ). Anywhere else, as dash
    // everywhere, it is a character of the word or of a pattern.
    bool OpensSubscript(const Frame& f) const {
        if (InArithmetic()) return true;
        if (f.redirection || (f.kind == Kind::kCase && f.phase < 2)) return false;
        if (!f.array.empty() && !f.word_started) return AssignmentFollows(AfterSubscript());
        if (!f.plain_word || !f.literal) return false;
        const std::string& w = f.word;
        if (w.size() > 1 && w[0] == '{' && IsVariableName(w.substr(1))) {
            const size_t end = AfterSubscript();
            return end == std::string::npos ||
                   (UnitIs(end, '}') && (UnitIs(end + 1, '<') || UnitIs(end + 1, '>')));
        }
        if (!IsVariableName(w)) return false;
        if (f.test_open) return f.test_name_next;
        if (f.command_start) return AssignmentFollows(AfterSubscript());
        return WordPlace(f) == Place::kName;
    }
    // Whether an assignment's = follows the ] that ends at `end`; also when no reading finds that ].
    bool AssignmentFollows(size_t end) const {
        return end == std::string::npos || UnitIs(end, '=') || (UnitIs(end, '+') && UnitIs(end + 1, '='));
    }
    bool UnitIs(size_t at, char c) const {
        return at < units_.size() && units_[at].value < 0 && units_[at].c == c;
    }
    // Where the subscript the [ at hand opens ends (the place after its ]), as bash finds it:
    // past nested [ ], quotes and escaped characters. npos when it does not end, or when a
    // substitution inside leaves its end to a fuller reading: taken for a subscript then.
    size_t AfterSubscript() const {
        int depth = 0;
        for (size_t j = i_ + 1; j < units_.size(); ++j) {
            if (units_[j].value >= 0) continue;
            const char c = units_[j].c;
            if (c == '`' || (c == '$' && (UnitIs(j + 1, '(') || UnitIs(j + 1, '{') || UnitIs(j + 1, '['))))
                return std::string::npos;
            if (c == '$' && UnitIs(j + 1, '$')) {
                ++j;  // $$, the shell's number
            } else if (c == '$' && UnitIs(j + 1, '\'')) {
                // $'...', in which a \ escapes the next character, a \' among them.
                size_t k = j + 2;
                for (; k < units_.size() && !UnitIs(k, '\''); ++k)
                    if (UnitIs(k, '\\')) ++k;
                if (k >= units_.size()) return std::string::npos;
                j = k;
            } else if (c == '\\') {
                ++j;
            } else if (c == '\'' || c == '"') {
                size_t k = j + 1;
                for (; k < units_.size() && !UnitIs(k, c); ++k) {
                    if (c == '"' && (UnitIs(k, '`') || UnitIs(k, '$'))) return std::string::npos;
                    if (c == '"' && UnitIs(k, '\\')) ++k;
                }
                if (k >= units_.size()) return std::string::npos;
                j = k;
            } else if (c == '[') {
                ++depth;
            } else if (c == ']' && depth-- == 0) {
                return j + 1;
            }
        }
        return std::string::npos;
    }
    // Whether what follows the word at hand is a compound command (after coproc NAME).
    bool CompoundCommandFollows() const {
        size_t j = i_;
        while (UnitIs(j, ' ') || UnitIs(j, '\t')) ++j;
        if (UnitIs(j, '{') || UnitIs(j, '(')) return true;
        std::string word;
        for (; j < units_.size() && units_[j].value < 0 && !std::strchr(" \t;&|()<>\n", units_[j].c); ++j)
            word += units_[j].c;
        static const char* const kCompound[] = {"if", "while", "until", "for", "select", "case", "[["};
        return std::any_of(std::begin(kCompound), std::end(kCompound),
                           [&](const char* k) { return word == k; });
    }

    void Redirection(char c) {
        Frame& f = frames_.back();
        if (Next() == '(') {  // <( ... ) and >( ... ) run a command of their own
            out_ += c;
            out_ += '(';
            ++i_;
            Push(Kind::kCommand);
            return;
        }
        const bool descriptor =
            f.word_started && f.literal && f.plain_word && !f.word.empty() &&
            std::all_of(f.word.begin(), f.word.end(), [](char d) { return d >= '0' && d <= '9'; });
        if (descriptor) {  // the 2 of 2>: no word of the command
            f.word.clear();
            f.word_started = false;
            f.tail = f.brace_tail = Tail::kOther;
        } else {
            EndWord();
        }
        out_ += c;
        while (Next() == '<' || Next() == '>' || Next() == '&' || Next() == '|') out_ += units_[++i_].c;
        frames_.back().redirection = true;
    }

    void OpenParenthesis() {
        Frame& f = frames_.back();
        out_ += '(';
        if (f.kind == Kind::kCase && f.phase == 1 && !f.word_started) return;  // (pattern)
        if (Next() == '(') {
            EndWord();
            out_ += '(';
            ++i_;
            PushArithmetic(false);
            return;
        }
        Frame group;
        group.kind = Kind::kGroup;
        if (f.word_started && f.equals != std::string::npos && f.equals + 1 == f.word.size())
            group.array = AssignedName(f.word);  // NAME=( ... )
        if (group.array.empty()) {
            EndWord();
        } else {
            group.command_start = false;
        }
        Push(std::move(group));
    }
    void CloseParenthesis() {
        EndWord();
        Frame& f = frames_.back();
        out_ += ')';
        if (f.kind == Kind::kCase && f.phase == 1) {  // a pattern's end
            f.phase = 2;
            f.command_start = true;
            return;
        }
        if (f.kind == Kind::kCommand || f.kind == Kind::kGroup) {
            const bool subshell = f.kind == Kind::kGroup && f.array.empty();
            Pop();
            if (subshell) EndCommand();
            return;
        }
        EndCommand();  // a ) sh does not expect
    }

    // `...`: sh takes its text after a backslash pass and parses that as a command of its own, so
    // the text is read the same way here, written, and given its backslashes again.
    void Backquote() {
        const bool dq = DoubleLike();
        auto special = [dq](char c) { return c == '\\' || c == '`' || c == '$' || (dq && c == '"'); };
        std::vector<ShellLineUnit> body;
        size_t j = i_ + 1;
        bool closed = false;
        for (; j < units_.size(); ++j) {
            const ShellLineUnit& p = units_[j];
            if (p.value < 0 && p.c == '`') {
                closed = true;
                break;
            }
            if (p.value < 0 && p.c == '\\' && j + 1 < units_.size() && units_[j + 1].value < 0 &&
                special(units_[j + 1].c)) {
                body.push_back(units_[++j]);
                continue;
            }
            body.push_back(p);
        }
        FlushToken();
        const Frame* u = Owner();
        const bool after_dollar = InOutputAfterDollar() || (u && MayEndInDollar(u->tail));
        const bool after_angle = InOutputAfterAngle() || (u && u->tail == Tail::kAngle);
        const std::string text =
            ShellLineWriter(line_, body, facts_, InArithmetic(), OpenTest(), after_dollar, after_angle)
                .Write();
        Expansion();
        out_ += '`';
        for (char c : text) {
            if (special(c)) out_ += '\\';
            out_ += c;
        }
        if (closed) out_ += '`';
        i_ = j;
    }

    void Value(int index) {
        FlushToken();
        const std::string& value = line_.values[static_cast<size_t>(index)];
        Frame* u = Owner();
        // In what is taken for a comment a value is still checked where it may stand in
        // arithmetic, in case sh does not take it for one.
        const Place place = InArithmetic()                 ? Place::kArithmetic
                            : u && !frames_.back().comment ? WordPlace(*u)
                                                           : Place::kText;
        if (place == Place::kArithmetic) {
            if (!IsPlainNumber(value)) Refuse(index, kInArithmetic);
        } else if (place == Place::kName) {
            if (!IsPlainName(value)) Refuse(index, kAsName);
        } else if (Test* test = OpenTest()) {
            test->values.push_back(index);
        }
        name_ = false;  // a value ends a $NAME
        // The line's $'...' ends before the value and begins again after it: an escape it holds
        // ends there too, and a \ there stays one, read with the rest of its text.
        const bool in_ansi = frames_.back().kind == Kind::kAnsi;
        if (in_ansi) EndAnsiText();
        if (u) {
            if (escape_ && !in_ansi) u->tail = Tail::kOther;  // the user's \ stays one, between
            const char first = value.empty() ? '\0' : value[0];
            if ((first == '(' || first == '{' || first == '[') &&
                (MayEndInDollar(u->tail) || InOutputAfterDollar()))
                facts_->after_dollar.push_back(index);
            else if (first == '(' && (u->tail == Tail::kAngle || InOutputAfterAngle()))
                facts_->after_angle.push_back(index);
            // A value's last character joins the next value's first as the line's own would.
            if (!value.empty()) u->tail = TailOf(static_cast<unsigned char>(value.back()));
            // A shell variable given the value: bash reads it again where the line evaluates it.
            std::string to;
            if (u->command == Command::kFor || u->command == Command::kPrintf)
                to = u->target;
            else if (!u->array.empty())
                to = u->array;
            else if ((u->command_start && u->command == Command::kNone) || u->command == Command::kDeclare)
                to = u->equals != std::string::npos ? AssignedName(u->word) : std::string();
            if (!to.empty()) facts_->assigned[to].push_back(index);
            u->word_started = true;
            u->plain_word = u->literal = false;
        }

        const Frame& f = frames_.back();
        const std::string reference =
            "${" + std::string(kShellValueVariable) + std::to_string(index + 1) + "}";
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
    }

    const ShellLineValues& line_;
    const std::vector<ShellLineUnit>& units_;
    LineFacts* facts_;
    const bool arithmetic_;    // the whole text stands in arithmetic
    Test* outer_test_;         // the [[ ... ]] a backquoted text stands in
    const bool after_dollar_;  // a backquoted text whose output may follow a $ of its word
    const bool after_angle_;   // one whose output may follow a < or > of its word
    std::vector<Frame> frames_{Frame{}};
    std::string out_;
    size_t i_ = 0;
    bool escape_ = false;
    bool dollar_ = false;
    Tail before_dollar_ = Tail::kOther;  // the word's tail before the $ at hand
    bool name_ = false;                  // a $NAME is read: a name character after it goes on with it
    bool expanding_ = false;             // the character at hand names a parameter: no text of the word
    std::string token_;                  // a name being read
    Place token_place_ = Place::kText;
    Test* token_test_ = nullptr;
};

}  // namespace

std::string WriteShellLine(const ShellLineValues& line, std::string* refusal) {
    LineFacts facts;
    facts.refusal = refusal;
    const std::string text = ShellLineWriter(line, line.units, &facts, false, nullptr, false, false).Write();
    // A value the line gives to a shell variable that bash reads again.
    for (const auto& [name, indices] : facts.assigned) {
        const auto evaluated = facts.evaluated.find(name);
        if (evaluated == facts.evaluated.end()) continue;
        const bool arithmetic = evaluated->second == Place::kArithmetic;
        for (int index : indices) {
            const std::string& value = line.values[static_cast<size_t>(index)];
            if ((arithmetic ? IsPlainNumber(value) : IsPlainName(value)) || !refusal->empty()) continue;
            *refusal = "&" + line.names[static_cast<size_t>(index)] + " is given to " + name +
                       ", which bash reads " +
                       (arithmetic ? "as arithmetic, taking only a plain number"
                                   : "as a variable's name, taking only a plain name");
        }
    }
    return text;
}

bool ShellIsDash(const std::string& shell) {
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(shell, error);
    return !error && real.filename() == "dash";
}

std::string ValueBashCouldRun(const ShellLineValues& line) {
    // The values that may stand right after a $ of the line, or begin with ( right after a < or >
    // of it: bash reads the two as one text.
    std::string unused;
    LineFacts facts;
    facts.refusal = &unused;
    ShellLineWriter(line, line.units, &facts, false, nullptr, false, false).Write();
    for (size_t n = 0; n < line.values.size(); ++n) {
        const std::string& value = line.values[n];
        std::string found;
        for (const char* part : {"`", "$(", "${", "$[", "<(", ">("})
            if (found.empty() && value.find(part) != std::string::npos) found = part;
        const bool after_dollar = std::find(facts.after_dollar.begin(), facts.after_dollar.end(),
                                            static_cast<int>(n)) != facts.after_dollar.end();
        const bool after_angle = std::find(facts.after_angle.begin(), facts.after_angle.end(),
                                           static_cast<int>(n)) != facts.after_angle.end();
        const std::string what =
            !found.empty()                          ? "holds \"" + found + "\""
            : !value.empty() && value.back() == '$' ? "ends in \"$\""
            : after_dollar ? "begins with \"" + value.substr(0, 1) + "\" and may follow a \"$\" of the line"
            : after_angle  ? "begins with \"(\" and may follow a \"<\" or \">\" of the line"
                           : "";
        if (!what.empty())
            return "&" + line.names[n] + " " + what +
                   ", which a shell other than dash may run as a command where it evaluates a value again";
    }
    return {};
}
