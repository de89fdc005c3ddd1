#pragma once
// The one matcher of local file masks: the file list's selection mask, the folder totals' mask
// list and every other pattern the user types for local names go through it, so a pattern means
// the same everywhere.
#include <string>
#include <string_view>
#include <vector>

// Whether name matches the shell-style pattern: "*" any run of characters (none included), "?"
// exactly one character, everything else itself without regard to case. A pattern ending in ".*"
// also matches the name without an extension, so "*.*" matches every name and "readme.*" matches
// "readme". Blanks around the pattern are not part of it.
bool MatchFileMask(std::string_view pattern, std::string_view name);

// A comma-separated mask list such as "*.doc,*.xls,-~*": a pattern that begins with "-" excludes
// what it matches, empty entries are skipped, and the last pattern that matches a name decides.
// A name that no pattern matches is not selected.
class FileMaskList {
  public:
    explicit FileMaskList(std::string_view list);

    bool Selects(std::string_view name) const;
    bool Empty() const { return patterns_.empty(); }

  private:
    struct Pattern {
        std::u32string folded;
        bool excludes = false;
    };
    std::vector<Pattern> patterns_;
};

// FileMaskList(list).Selects(name), for a single question.
bool MaskListSelects(std::string_view list, std::string_view name);
