#pragma once
// The administration dialogs' plain side: every command text they send, the readers of the
// replies, and the checks that keep a typed value (or a name read from a reply) from changing the
// command it goes into. The texts are the server's contract; nothing here touches a window.
#include <ctime>
#include <optional>
#include <string>
#include <vector>

// The kind words of the manage dialog's two modes.
inline constexpr const char* kKindCabinet = "cabinet";
inline constexpr const char* kKindUser = "user";

// ---- command texts ----------------------------------------------------------------------------

// "cmd show cabinet <mask> fields(cabinet,desc,storlocl)" or "cmd show user <mask> fields(user,name)".
std::string ListEntriesCommand(const std::string& kind, const std::string& mask);
// "cmd show <kind> "<name>"".
std::string DetailsCommand(const std::string& kind, const std::string& name);
std::string AddAreaCommand(const std::string& name, const std::string& description);
std::string AlterAreaCommand(const std::string& name, const std::string& description);
std::string RenameEntryCommand(const std::string& kind, const std::string& old_name,
                               const std::string& new_name);
// The cabinet's form confirms with ",prune"; a user's without.
std::string RemoveEntryCommand(const std::string& kind, const std::string& name,
                               const std::string& file_class);
inline constexpr const char* kShowAreaCommand = "cmd show area *";
inline constexpr const char* kShowAccessCommand = "cmd show access *";
std::string SetUserCommand(const std::string& userid);
// The rule path of a cabinet: "./file/<cabinet>//**".
std::string RulePath(const std::string& cabinet);
std::string RemoveRuleCommand(const std::string& cabinet);
std::string AddRuleCommand(const std::string& cabinet, const std::string& allow, const std::string& prevent);
// Grant: " allow(RWD) replace"; withdraw: " allow() replace", on "./admin/**".
std::string AdminRuleCommand(bool grant);
std::string EnterpriseDetailsCommand(const std::string& enterprise);

// The time of a suspend note, "%A, %B %d, %Y %I:%M %p" with English names whatever the locale.
std::string SuspendTimeText(const std::tm& local_time);
// " suspend(on) smsg(Suspended by user <me> on <time>)" and " suspend(off) smsg(Unsuspended ...)".
std::string SuspendPiece(bool suspend, const std::string& logged_on_user, const std::tm& local_time);

// ---- replies ----------------------------------------------------------------------------------

// One row of the manage dialog's entry list.
struct EntryRow {
    std::string name, second;
};
// What a listing has read so far, across its pages: the rows in the order the server gave them
// and the one added last (a "name" or "desc" line goes to it).
struct EntryListing {
    std::vector<EntryRow> rows;
    int last_added = -1;
};
// Reads one page into the listing; answers the count of the next page ("250 ..more after <n>"),
// 0 when there is none.
int ParseListReply(const std::string& kind, const std::vector<std::string>& lines, EntryListing& listing);

struct AttributeRow {
    std::string attribute, value;
};
// The rows of the first entry whose name (quotes removed) equals `selected`, the server's text kept.
std::vector<AttributeRow> ParseDetailsReply(const std::string& kind, const std::string& selected,
                                            const std::vector<std::string>& lines);

// "area" lines: the quoted cabinet names, appended to `names`; answers the next page's count.
int ParseAreaListReply(const std::vector<std::string>& lines, std::vector<std::string>& names);

struct RuleRow {
    std::string cabinet, allow, prevent, changed;
};
struct AccessReply {
    std::vector<RuleRow> rows;
    std::vector<std::string> on_server;  // cabinets that have a rule on the server
    bool administrator = false;
};
AccessReply ParseAccessReply(const std::vector<std::string>& lines);
// The count of a page's "250 ..more after <n>" line; 0 when it has none.
int MoreAfterCount(const std::vector<std::string>& lines);

// Every reply line with a colon past its first character: the text before it and the text after it
// as it stands (a value keeps its leading blank). Reply order.
std::vector<AttributeRow> ParseEnterpriseReply(const std::vector<std::string>& lines);

// ---- checks -----------------------------------------------------------------------------------

inline constexpr const char* kCabinetNameCharacters =
    ". 0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ@#$_-'";
inline constexpr const char* kUserIdCharacters =
    ". 0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ@#$_-";

// The first character (the whole UTF-8 sequence) of `text` that is not in `allowed`.
std::optional<std::string> FirstCharacterOutside(const std::string& text, const std::string& allowed);
// The first character that would end a quoted value or a parenthesised piece early or break the
// line: a double quote, a parenthesis or a control character.
std::optional<std::string> FirstUnsafeCharacter(const std::string& text);
// "Invalid character "<c>" in <what>".
std::string InvalidCharacterText(const std::string& character, const std::string& what);
inline constexpr const char* kUnsafePasswordText =
    "The password cannot hold double quotes, parentheses or control characters.";
// The first refusal among `values` (each a value and the field it names), or none.
struct NamedValue {
    const std::string* value;
    const char* what;
};
std::optional<std::string> UnsafeValueText(const std::vector<NamedValue>& values);

// ---- rights -----------------------------------------------------------------------------------

inline constexpr const char* kRightLetters = "RWDAE";
// Each right's radio: 0 when its letter is allowed, 1 when prevented (prevent wins), else -1.
void RadiosFromLetters(const std::string& allow, const std::string& prevent, int radios[5]);
// The letters whose radio equals `value` (0 allow, 1 prevent), in the order R W D A E.
std::string LettersOfRadios(const int radios[5], int value);
// The new-rule choices: "*" first when no row has it, then each name no row has.
std::vector<std::string> NewRuleChoices(const std::vector<std::string>& names,
                                        const std::vector<RuleRow>& rows);
