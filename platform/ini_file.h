#pragma once
// The program's ini profile: what the framework's profile functions (GetProfileString, Int and
// Binary, WriteProfileString, Int and Binary) did over an ini file, for Linux.
//
// Sections and keys match without regard to case (Unicode letters too), and the file keeps the
// spelling first written. Section names may hold "/" and "\" ("ACME/6a6f65", registry-like
// "Software\KYV SOFTWARE\Pellary\QUARLOW"). Values are one line of text; integers are signed decimal;
// binary values take the framework's form, each byte as two letters 'A' + low nibble, 'A' + high
// nibble (0x3C is "MD").
//
// The file's order and every line the profile does not understand (comments, lines without "=",
// text before the first section, bytes that are no text at all) are kept as they stand when the file
// is rewritten. It is read with LF or CR LF line ends and written with LF.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The framework's binary form of `bytes`.
std::string IniBinaryText(std::span<const uint8_t> bytes);
// The bytes of a value in the binary form; false (and `bytes` left as it was) when the value has an
// odd length or a letter outside 'A' to 'P'.
bool IniBinaryFromText(std::string_view text, std::vector<uint8_t>* bytes);
// An integer value read the way C's atoi reads it: blanks skipped, an optional sign, the digits
// that follow ("  12x" is 12, "x" is 0); out of range clamps to the int's limits.
int IniIntFromText(std::string_view text);

// An ini file's contents in memory: its lines in order, the sections and keys among them found.
//
// A header is a line whose first character other than a blank is "[" and that holds a "]" after
// it; the section's name lies between the "[" and the last "]", blanks around it trimmed. Below a
// header, a line holding "=" is a key line unless its first character other than a blank is ";"
// (a comment) or nothing but blanks comes before the "=": the key is what comes before the first
// "=", trimmed, and the value everything after it. Every other line is kept unknown.
//
// A section is every block whose header names it, so a file holding "[A]" twice reads as one
// section A whose keys are those of both blocks; where a key appears more than once the first wins.
// A value read stays valid until the document is changed.
class IniDocument {
  public:
    // Never fails: what is not a section header or a key line is kept as an unknown line.
    static IniDocument Parse(std::string text);
    // The text the document stands for, each line ended with LF; for a parsed document that was not
    // changed, the parsed text with CR LF (and a missing last line end) made LF.
    std::string Serialize() const;

    std::optional<std::string_view> Get(std::string_view section, std::string_view key) const;
    // The same, and the section's lines are kept split from then on, so that many reads of one
    // section (as a batch makes) do not each read its lines from the text again.
    std::optional<std::string_view> Get(std::string_view section, std::string_view key);
    // Sets a key: in place when it exists, else as a new line after the last line of its section that
    // is not blank, else in a new section at the end. False (and nothing changed) when a name or the
    // value would not read back as given (see ValidSectionName and the others).
    bool Set(std::string_view section, std::string_view key, std::string_view value);
    // Each returns whether something was removed.
    bool RemoveKey(std::string_view section, std::string_view key);
    bool RemoveSection(std::string_view section);
    // The section and every section whose name starts with it and "\", as a registry key is cleared
    // with its subkeys.
    bool RemoveSectionTree(std::string_view section);

    // In file order, each name once, spelt as it first appears.
    std::vector<std::string> SectionNames() const;
    std::vector<std::string> KeyNames(std::string_view section) const;

    // Whether a Set or Remove changed anything since the document was parsed.
    bool Modified() const { return modified_; }

    // Names and values as they can be written: a line end in any of them, blanks around a name (the
    // reader trims them), an empty key, "=" in a key or a key starting with "[" or ";" (the line would
    // read as a header or comment) would not read back.
    static bool ValidSectionName(std::string_view name);
    static bool ValidKey(std::string_view key);
    static bool ValidValue(std::string_view value);

  private:
    enum class Kind : uint8_t { kHeader, kKey, kOther };
    // A line as offsets into text_, the line end not part of it.
    struct Line {
        size_t begin = 0, end = 0;
        uint32_t name_offset = 0, name_size = 0;  // a header's section name or a key line's key
        uint32_t value_offset = 0;                // a key line's value runs from here to end
        Kind kind = Kind::kOther;
        uint64_t name_hash = 0;
    };
    // A name looked for, with its hash.
    struct Wanted {
        explicit Wanted(std::string_view n);
        std::string_view name;
        uint64_t hash;
    };
    // A header and the lines up to the next one; the first block holds what comes before the first
    // header and has no header. Parsing finds only the headers, with a search for "[" that runs at the
    // speed of memchr: a block's lines are read from its body in the parsed text each time they are
    // asked for, until a change to the block (or a read through a document that is not const) splits
    // them into `lines` once and for all. Reading a profile for a few values then costs little more
    // than reading the file.
    struct Block {
        Line header;
        size_t body_begin = 0, body_end = 0;
        bool split = false;
        std::vector<Line> lines;
    };

    std::string_view Text(size_t begin, size_t end) const {
        return std::string_view(text_).substr(begin, end - begin);
    }
    std::string_view Name(const Line& line) const {
        return std::string_view(text_).substr(line.begin + line.name_offset, line.name_size);
    }
    std::string_view Value(const Line& line) const { return Text(line.begin + line.value_offset, line.end); }
    // The name of the section a line heads, when it is a header.
    std::optional<std::pair<size_t, size_t>> HeaderName(size_t begin, size_t end) const;
    Line Classify(size_t begin, size_t end, bool in_section) const;
    // Calls visit(line) for each line of the block until it returns true; returns whether one did.
    template <class Visit>
    bool VisitLines(const Block& block, bool in_section, Visit visit) const;
    // Inline, as lookups ask it of every header and of every key of the section looked in.
    bool Is(const Line& line, Kind kind, const Wanted& name) const {
        return line.kind == kind && line.name_hash == name.hash && NameMatches(line, name);
    }
    bool NameMatches(const Line& line, const Wanted& name) const;
    bool HasKey(const Block& block, const Wanted& key) const;
    std::optional<std::string_view> Find(const Wanted& section, const Wanted& key) const;
    void Split(Block& block, bool in_section);
    // Appends a new line to text_ and classifies it.
    Line MakeLine(const std::string& text);
    template <class Match>
    bool RemoveBlocks(Match match);

    // The parsed text followed by the text of the lines that changes have made; the text a changed
    // line had stays unused until the document is dropped.
    std::string text_;
    std::vector<Block> blocks_ = std::vector<Block>(1);
    bool modified_ = false;
};

// The profile kept in one ini file, shared by the threads of this process and by other processes.
//
// Each batch takes the lock, reads the file afresh and, when it changed something, rewrites the file
// whole when it ends (a new file beside it, fsync, rename over the old one), so other processes' changes
// are seen at the next batch. Lock and Unlock bracket a batch; a call outside a batch is a batch of its
// own. The lock is an advisory flock on the file named by the path and ".lock", which other processes
// take too, with a mutex for the threads that share this object. Two objects on one file exclude each
// other as two processes do, each through its own open lock file, so a thread that holds one
// object's batch and asks the other for the same file waits on itself.
//
// The file need not exist: reads give the defaults and the first write creates it. Every save
// leaves it with mode 0600, whatever mode it had: it holds secrets. Its folder must exist.
class IniFile {
  public:
    explicit IniFile(std::string path);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    const std::string& Path() const { return path_; }

    std::string GetString(std::string_view section, std::string_view key,
                          std::string_view default_value = {});
    // A key whose value is no number reads as 0; a missing key as the default.
    int GetInt(std::string_view section, std::string_view key, int default_value);
    // False when the key is missing or its value is not in the binary form.
    bool GetBinary(std::string_view section, std::string_view key, std::vector<uint8_t>* value);
    std::vector<std::string> SectionNames();
    std::vector<std::string> KeyNames(std::string_view section);

    // Writes and deletions return false, with the reason in `error`, when a name or value cannot be
    // written or the file cannot be saved. Inside a batch the file is saved at its end, so there a
    // failure to save shows in Unlock's result.
    //
    // Without a value (std::nullopt) the key is deleted, as WriteProfileString did with NULL.
    bool WriteString(std::string_view section, std::string_view key, std::optional<std::string_view> value,
                     std::string* error = nullptr);
    bool WriteInt(std::string_view section, std::string_view key, int value, std::string* error = nullptr);
    bool WriteBinary(std::string_view section, std::string_view key, std::span<const uint8_t> value,
                     std::string* error = nullptr);
    bool DeleteKey(std::string_view section, std::string_view key, std::string* error = nullptr);
    bool DeleteSection(std::string_view section, std::string* error = nullptr);
    // The section and every section under it ("A", "A\B", "A\B\C", but not "AB").
    bool DeleteSectionTree(std::string_view section, std::string* error = nullptr);

    // Begins a batch (the app's LockProfile), or nests in the calling thread's batch. The batch is
    // entered whatever the result, and every Lock needs its Unlock. False when the batch cannot save
    // changes (the lock could not be taken, or the file exists but could not be read, so a rewrite
    // would lose what it holds); its writes then fail with the same reason, and reads give what could
    // be read.
    bool Lock(std::string* error = nullptr);
    // Ends the calling thread's batch (the app's UnlockProfile); the outermost Unlock saves the
    // changes, if any, and returns false when that failed, with nothing of the batch saved.
    bool Unlock(std::string* error = nullptr);

    // A batch for a scope. End ends it and reports whether the changes were saved; a batch left to the
    // destructor is ended all the same, but a failure to save then goes unreported.
    class Batch {
      public:
        explicit Batch(IniFile& ini) : ini_(&ini) { ok_ = ini.Lock(&error_); }
        ~Batch() {
            if (ini_) ini_->Unlock();
        }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

        // Lock's result and reason.
        bool Ok() const { return ok_; }
        const std::string& Error() const { return error_; }
        bool End(std::string* error = nullptr);

      private:
        IniFile* ini_;
        bool ok_ = false;
        std::string error_;
    };

  private:
    void BeginBatch();
    bool EndBatch(std::string* error);
    // Runs `change` on the batch's document, inside a batch of its own when the thread has none.
    template <class Change>
    bool Modify(std::string* error, Change change);
    template <class Read>
    auto Query(Read read);
    // A key's value in the batch's document.
    std::optional<std::string_view> Lookup(std::string_view section, std::string_view key);

    const std::string path_;
    const std::string lock_path_;

    // Held by the thread whose batch is open; guards everything below.
    std::recursive_mutex mutex_;
    int depth_ = 0;
    int lock_fd_ = -1;
    IniDocument document_;
    // Why this batch cannot save; empty when it can.
    std::string unsaveable_;
    // The batch wrote something, if only what the file held already.
    bool written_ = false;
};

}  // namespace platform
