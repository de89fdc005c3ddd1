#include "platform/ini_file.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace platform {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool AllBlank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), IsBlank);
}

// Folding does not follow the process's setlocale: the profile must match names the same way
// whatever locale the user runs the program in. Without a UTF-8 locale only ASCII letters fold.
locale_t FoldingLocale() {
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

char AsciiLower(unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

// A byte that starts no well-formed UTF-8 sequence stands for itself, apart from every code point,
// so that names that are no text still match byte for byte.
constexpr char32_t kNotText = 0x110000;

// The code point at s[*i], lowered, and *i moved past it.
char32_t FoldedAt(std::string_view s, size_t* i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(*i);
    if (lead < 0x80) {
        ++*i;
        return static_cast<unsigned char>(AsciiLower(lead));
    }
    size_t follow;
    char32_t cp, least;
    if ((lead & 0xE0) == 0xC0) {
        follow = 1, cp = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        follow = 2, cp = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        follow = 3, cp = lead & 0x07, least = 0x10000;
    } else {
        ++*i;
        return kNotText + lead;
    }
    if (s.size() - *i <= follow) {
        ++*i;
        return kNotText + lead;
    }
    for (size_t k = 1; k <= follow; ++k) {
        const unsigned char b = byte(*i + k);
        if ((b & 0xC0) != 0x80) {
            ++*i;
            return kNotText + lead;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms and surrogates would let two spellings of one letter differ in bytes only.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++*i;
        return kNotText + lead;
    }
    *i += follow + 1;
    if (const locale_t locale = FoldingLocale()) return static_cast<char32_t>(::towlower_l(cp, locale));
    return cp;
}

// Where `prefix` ends in `s` when `s` starts with it without regard to case; npos when it does not.
size_t MatchPrefix(std::string_view s, std::string_view prefix) {
    size_t i = 0, j = 0;
    while (j < prefix.size()) {
        if (i == s.size()) return std::string_view::npos;
        const auto a = static_cast<unsigned char>(s[i]);
        const auto b = static_cast<unsigned char>(prefix[j]);
        if ((a | b) < 0x80) {
            if (AsciiLower(a) != AsciiLower(b)) return std::string_view::npos;
            ++i, ++j;
        } else if (FoldedAt(s, &i) != FoldedAt(prefix, &j)) {
            return std::string_view::npos;
        }
    }
    return i;
}

bool SameName(std::string_view a, std::string_view b) {
    return MatchPrefix(a, b) == a.size();
}

// A hash of a name as SameName sees it: names that match hash alike, so that comparing hashes first
// passes over the names that differ, however long a prefix they share ("ACME/6a6f65", "ACME/6a6f66").
uint64_t FoldedHash(std::string_view s) {
    uint64_t hash = 0xcbf29ce484222325;  // FNV-1a
    for (size_t i = 0; i < s.size();) {
        // The same as FoldedAt, without its call for the ASCII most names are made of.
        const auto c = static_cast<unsigned char>(s[i]);
        char32_t folded;
        if (c < 0x80) {
            folded = static_cast<unsigned char>(AsciiLower(c));
            ++i;
        } else {
            folded = FoldedAt(s, &i);
        }
        hash = (hash ^ folded) * 0x100000001b3;
    }
    return hash;
}

std::u32string Folded(std::string_view s) {
    std::u32string folded;
    for (size_t i = 0; i < s.size();) folded += FoldedAt(s, &i);
    return folded;
}

// Collects names in order, each once, spelt as first seen.
class NameList {
  public:
    void Add(std::string_view name) {
        if (seen_.insert(Folded(name)).second) names_.emplace_back(name);
    }
    std::vector<std::string> Take() { return std::move(names_); }

  private:
    std::unordered_set<std::u32string> seen_;
    std::vector<std::string> names_;
};

std::string Failure(std::string_view what, const std::string& path, int err) {
    return std::string(what) + " " + path + ": " + std::error_code(err, std::generic_category()).message();
}

// The whole of a file into `text`. A file that is not there reads as empty; so does one under a
// "folder" that is a file, which can no more be written than read.
std::string ReadWhole(const std::string& path, std::string* text) {
    text->clear();
    // O_NONBLOCK so that a FIFO put in the file's place cannot hold the batch.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? std::string() : Failure("cannot read", path, errno);
    std::string failure;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        failure = Failure("cannot read", path, errno);
    } else if (!S_ISREG(st.st_mode)) {
        failure = "cannot read " + path + ": not a regular file";
    } else {
        // One byte more than the size, so that a file that has not grown is read in one call and
        // its end seen in the next.
        text->resize(static_cast<size_t>(st.st_size) + 1);
        size_t have = 0;
        for (;;) {
            if (have == text->size()) text->resize(text->size() * 2);
            const ssize_t n = ::read(fd, text->data() + have, text->size() - have);
            if (n > 0) {
                have += static_cast<size_t>(n);
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                failure = Failure("cannot read", path, errno);
                break;
            }
        }
        text->resize(failure.empty() ? have : 0);
    }
    ::close(fd);
    return failure;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Replaces the file by one holding `data`, so that a reader sees the old file or the new one, whole,
// and a failure at any point leaves the old one as it was.
bool ReplaceFile(const std::string& path, std::string_view data, std::string* error) {
    const auto fail = [&](int err) {
        if (error) *error = Failure("cannot save", path, err);
        return false;
    };
    struct stat old;
    const bool had_file = ::stat(path.c_str(), &old) == 0;
    std::string temp = path + ".XXXXXX";
    // Mode 0600, and so it stays: a file copied in with a wider mode is private after its first
    // save, as the secrets it holds must be.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail(errno);

    int err = 0;
    if (had_file && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        // Saved as root (by a service or by hand), the user's profile must stay the user's. Where
        // the owner cannot be kept the file goes to whoever saves it, as with any editor.
        [[maybe_unused]] const int owner_kept = ::fchown(fd, old.st_uid, old.st_gid);
    }
    if (err == 0 && !WriteAll(fd, data)) err = errno;
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return fail(err);
    }
    // The rename itself must reach the disk before a later batch counts on it; the new contents are
    // in place either way, so a folder that refuses to sync does not fail the save.
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace

// ---- values ----

std::string IniBinaryText(std::span<const uint8_t> bytes) {
    std::string text(bytes.size() * 2, 'A');
    for (size_t i = 0; i < bytes.size(); ++i) {
        text[2 * i] = static_cast<char>('A' + (bytes[i] & 0x0F));
        text[2 * i + 1] = static_cast<char>('A' + (bytes[i] >> 4));
    }
    return text;
}

bool IniBinaryFromText(std::string_view text, std::vector<uint8_t>* bytes) {
    if (text.size() % 2 != 0) return false;
    const auto nibble_ok = [](char c) { return c >= 'A' && c <= 'P'; };
    if (!std::all_of(text.begin(), text.end(), nibble_ok)) return false;
    bytes->resize(text.size() / 2);
    for (size_t i = 0; i < bytes->size(); ++i)
        (*bytes)[i] = static_cast<uint8_t>((text[2 * i] - 'A') | ((text[2 * i + 1] - 'A') << 4));
    return true;
}

int IniIntFromText(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Counted one past INT_MAX at most, which is exactly INT_MIN's magnitude.
    constexpr int64_t kCeiling = int64_t{INT_MAX} + 1;
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        magnitude = std::min(kCeiling, magnitude * 10 + (text[i] - '0'));
    if (negative) return static_cast<int>(-magnitude);
    return static_cast<int>(std::min<int64_t>(magnitude, INT_MAX));
}

// ---- IniDocument ----

std::optional<std::pair<size_t, size_t>> IniDocument::HeaderName(size_t begin, size_t end) const {
    const char* p = text_.data();
    while (begin < end && IsBlank(p[begin])) ++begin;
    if (begin == end || p[begin] != '[') return std::nullopt;
    // The last "]" closes the name, so that a name holding "]" reads back as written.
    const void* close = ::memrchr(p + begin + 1, ']', end - begin - 1);
    if (!close) return std::nullopt;
    size_t name_begin = begin + 1, name_end = static_cast<size_t>(static_cast<const char*>(close) - p);
    while (name_begin < name_end && IsBlank(p[name_begin])) ++name_begin;
    while (name_end > name_begin && IsBlank(p[name_end - 1])) --name_end;
    return std::pair{name_begin, name_end};
}

IniDocument::Line IniDocument::Classify(size_t begin, size_t end, bool in_section) const {
    const char* p = text_.data();
    Line line;
    line.begin = begin, line.end = end;
    // The offsets within a line are 32 bits; a line of 4 GiB is no profile's and stays unknown.
    if (end - begin > UINT32_MAX) return line;
    if (const auto name = HeaderName(begin, end)) {
        line.name_offset = static_cast<uint32_t>(name->first - begin);
        line.name_size = static_cast<uint32_t>(name->second - name->first);
        line.name_hash = FoldedHash(Name(line));
        line.kind = Kind::kHeader;
        return line;
    }
    size_t i = begin;
    while (i < end && IsBlank(p[i])) ++i;
    // Before the first section nothing is a key; a ";" line is a comment even when it holds "=".
    if (!in_section || i == end || p[i] == ';') return line;
    const void* equals = std::memchr(p + i, '=', end - i);
    if (!equals) return line;
    const size_t value_begin = static_cast<size_t>(static_cast<const char*>(equals) - p) + 1;
    size_t key_end = value_begin - 1;
    while (key_end > i && IsBlank(p[key_end - 1])) --key_end;
    if (key_end == i) return line;
    line.name_offset = static_cast<uint32_t>(i - begin);
    line.name_size = static_cast<uint32_t>(key_end - i);
    line.value_offset = static_cast<uint32_t>(value_begin - begin);
    line.name_hash = FoldedHash(Name(line));
    line.kind = Kind::kKey;
    return line;
}

namespace {

// The line from `begin` within [begin, limit): where it ends without its CRs, and where the next begins.
std::pair<size_t, size_t> LineAt(const char* p, size_t begin, size_t limit) {
    const void* lf = std::memchr(p + begin, '\n', limit - begin);
    const size_t next = lf ? static_cast<size_t>(static_cast<const char*>(lf) - p) + 1 : limit;
    size_t end = lf ? next - 1 : limit;
    // Every CR before the line end goes with it: a line written back with LF then reads the same.
    while (end > begin && p[end - 1] == '\r') --end;
    return {end, next};
}

}  // namespace

template <class Visit>
bool IniDocument::VisitLines(const Block& block, bool in_section, Visit visit) const {
    if (block.split) {
        for (const Line& line : block.lines)
            if (visit(line)) return true;
        return false;
    }
    for (size_t begin = block.body_begin; begin < block.body_end;) {
        const auto [end, next] = LineAt(text_.data(), begin, block.body_end);
        if (visit(Classify(begin, end, in_section))) return true;
        begin = next;
    }
    return false;
}

IniDocument IniDocument::Parse(std::string text) {
    IniDocument doc;
    doc.text_ = std::move(text);
    const char* p = doc.text_.data();
    const size_t size = doc.text_.size();
    // A header is a line whose first character other than a blank is "[": one search for "[" passes
    // over everything else at the speed of memchr.
    size_t from = 0;
    while (const void* found = from < size ? std::memchr(p + from, '[', size - from) : nullptr) {
        const size_t open = static_cast<size_t>(static_cast<const char*>(found) - p);
        size_t begin = open;
        while (begin > 0 && IsBlank(p[begin - 1])) --begin;
        if (begin > 0 && p[begin - 1] != '\n') {
            from = open + 1;
            continue;
        }
        const auto [end, next] = LineAt(p, begin, size);
        if (const Line header = doc.Classify(begin, end, true); header.kind == Kind::kHeader) {
            doc.blocks_.back().body_end = begin;
            doc.blocks_.push_back(Block{header, next, size, false, {}});
        }
        from = next;
    }
    doc.blocks_.back().body_end = size;
    return doc;
}

std::string IniDocument::Serialize() const {
    std::string out;
    // Lines never share text, and each gains at most its LF.
    out.reserve(text_.size() + 1);
    const auto put = [&](const Line& line) {
        out.append(text_, line.begin, line.end - line.begin).push_back('\n');
    };
    for (size_t b = 0; b < blocks_.size(); ++b) {
        const Block& block = blocks_[b];
        if (b > 0) put(block.header);
        if (block.split) {
            for (const Line& line : block.lines) put(line);
        } else if (!std::memchr(text_.data() + block.body_begin, '\r', block.body_end - block.body_begin)) {
            // As parsed, and only the file's last line can lack its LF.
            out.append(text_, block.body_begin, block.body_end - block.body_begin);
            if (block.body_end > block.body_begin && text_[block.body_end - 1] != '\n') out.push_back('\n');
        } else {
            VisitLines(block, false, [&](const Line& line) {
                put(line);
                return false;
            });
        }
    }
    return out;
}

bool IniDocument::ValidSectionName(std::string_view name) {
    if (name.find_first_of("\r\n") != std::string_view::npos) return false;
    return name.empty() || (!IsBlank(name.front()) && !IsBlank(name.back()));
}

bool IniDocument::ValidKey(std::string_view key) {
    if (key.empty() || key.find_first_of("\r\n=") != std::string_view::npos) return false;
    return !IsBlank(key.front()) && !IsBlank(key.back()) && key.front() != '[' && key.front() != ';';
}

bool IniDocument::ValidValue(std::string_view value) {
    return value.find_first_of("\r\n") == std::string_view::npos;
}

IniDocument::Wanted::Wanted(std::string_view n) : name(n), hash(FoldedHash(n)) {}

bool IniDocument::NameMatches(const Line& line, const Wanted& name) const {
    return SameName(Name(line), name.name);
}

bool IniDocument::HasKey(const Block& block, const Wanted& key) const {
    return VisitLines(block, true, [&](const Line& line) { return Is(line, Kind::kKey, key); });
}

void IniDocument::Split(Block& block, bool in_section) {
    if (block.split) return;
    std::vector<Line> lines;
    VisitLines(block, in_section, [&](const Line& line) {
        lines.push_back(line);
        return false;
    });
    block.lines = std::move(lines);
    block.split = true;
}

std::optional<std::string_view> IniDocument::Find(const Wanted& section, const Wanted& key) const {
    std::optional<std::string_view> value;
    for (size_t b = 1; b < blocks_.size() && !value; ++b) {
        if (!Is(blocks_[b].header, Kind::kHeader, section)) continue;
        VisitLines(blocks_[b], true, [&](const Line& line) {
            if (!Is(line, Kind::kKey, key)) return false;
            value = Value(line);
            return true;
        });
    }
    return value;
}

std::optional<std::string_view> IniDocument::Get(std::string_view section, std::string_view key) const {
    return Find(Wanted(section), Wanted(key));
}

std::optional<std::string_view> IniDocument::Get(std::string_view section, std::string_view key) {
    const Wanted wanted_section(section);
    for (size_t b = 1; b < blocks_.size(); ++b)
        if (Is(blocks_[b].header, Kind::kHeader, wanted_section)) Split(blocks_[b], true);
    return Find(wanted_section, Wanted(key));
}

IniDocument::Line IniDocument::MakeLine(const std::string& text) {
    const size_t begin = text_.size();
    text_ += text;
    return Classify(begin, text_.size(), true);
}

bool IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
    if (!ValidSectionName(section) || !ValidKey(key) || !ValidValue(value)) return false;
    // The names and the value may lie in text_ itself (a value read from this document), which a
    // line made anew may move: each new line's text is put together before it is appended, and
    // nothing of the arguments is used after.
    const Wanted wanted_section(section), wanted_key(key);
    Block* first = nullptr;
    for (size_t b = 1; b < blocks_.size(); ++b) {
        Block& block = blocks_[b];
        if (!Is(block.header, Kind::kHeader, wanted_section)) continue;
        if (!first) first = &block;
        if (!HasKey(block, wanted_key)) continue;
        Split(block, true);
        for (Line& line : block.lines) {
            if (!Is(line, Kind::kKey, wanted_key)) continue;
            if (Value(line) == value) return true;
            // The key keeps its spelling and whatever blanks surround its "=".
            line = MakeLine(text_.substr(line.begin, line.value_offset).append(value));
            modified_ = true;
            return true;
        }
    }
    const std::string key_line = std::string(key).append("=").append(value);
    if (first) {
        Split(*first, true);
        // After the section's last line that is not blank, so that a blank line before the next
        // header stays there.
        auto at = first->lines.end();
        while (at != first->lines.begin() && AllBlank(Text(at[-1].begin, at[-1].end))) --at;
        first->lines.insert(at, MakeLine(key_line));
    } else {
        const std::string header_line = "[" + std::string(section) + "]";
        Block block{MakeLine(header_line), 0, 0, true, {}};
        block.lines.push_back(MakeLine(key_line));
        blocks_.push_back(std::move(block));
    }
    modified_ = true;
    return true;
}

bool IniDocument::RemoveKey(std::string_view section, std::string_view key) {
    const Wanted wanted_section(section), wanted_key(key);
    bool removed = false;
    for (size_t b = 1; b < blocks_.size(); ++b) {
        Block& block = blocks_[b];
        if (!Is(block.header, Kind::kHeader, wanted_section) || !HasKey(block, wanted_key)) continue;
        Split(block, true);
        std::erase_if(block.lines, [&](const Line& line) { return Is(line, Kind::kKey, wanted_key); });
        removed = true;
    }
    modified_ |= removed;
    return removed;
}

template <class Match>
bool IniDocument::RemoveBlocks(Match match) {
    const auto kept = std::remove_if(blocks_.begin() + 1, blocks_.end(),
                                     [&](const Block& block) { return match(block.header); });
    const bool removed = kept != blocks_.end();
    blocks_.erase(kept, blocks_.end());
    modified_ |= removed;
    return removed;
}

bool IniDocument::RemoveSection(std::string_view section) {
    const Wanted wanted(section);
    return RemoveBlocks([&](const Line& header) { return Is(header, Kind::kHeader, wanted); });
}

bool IniDocument::RemoveSectionTree(std::string_view section) {
    return RemoveBlocks([&](const Line& header) {
        const std::string_view name = Name(header);
        const size_t end = MatchPrefix(name, section);
        return end != std::string_view::npos && (end == name.size() || name[end] == '\\');
    });
}

std::vector<std::string> IniDocument::SectionNames() const {
    NameList names;
    for (size_t b = 1; b < blocks_.size(); ++b) names.Add(Name(blocks_[b].header));
    return names.Take();
}

std::vector<std::string> IniDocument::KeyNames(std::string_view section) const {
    const Wanted wanted_section(section);
    NameList names;
    for (size_t b = 1; b < blocks_.size(); ++b) {
        if (!Is(blocks_[b].header, Kind::kHeader, wanted_section)) continue;
        VisitLines(blocks_[b], true, [&](const Line& line) {
            if (line.kind == Kind::kKey) names.Add(Name(line));
            return false;
        });
    }
    return names.Take();
}

// ---- IniFile ----

IniFile::IniFile(std::string path) : path_(std::move(path)), lock_path_(path_ + ".lock") {}

IniFile::~IniFile() {
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool IniFile::Lock(std::string* error) {
    mutex_.lock();
    if (depth_++ == 0) {
        try {
            BeginBatch();
        } catch (...) {
            if (lock_fd_ >= 0) ::close(lock_fd_);
            lock_fd_ = -1;
            depth_ = 0;
            mutex_.unlock();
            throw;
        }
    }
    if (unsaveable_.empty()) return true;
    if (error) *error = unsaveable_;
    return false;
}

bool IniFile::Unlock(std::string* error) {
    bool saved = true;
    if (--depth_ == 0) saved = EndBatch(error);
    mutex_.unlock();
    return saved;
}

void IniFile::BeginBatch() {
    unsaveable_.clear();
    // A folder we may read but not write still lets us read under a lock file someone else made.
    lock_fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (lock_fd_ < 0 && (errno == EACCES || errno == EROFS))
        lock_fd_ = ::open(lock_path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (lock_fd_ < 0) {
        unsaveable_ = Failure("cannot lock", lock_path_, errno);
    } else {
        while (::flock(lock_fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            unsaveable_ = Failure("cannot lock", lock_path_, errno);
            ::close(lock_fd_);
            lock_fd_ = -1;
            break;
        }
    }
    // Read even without the lock: a reader sees the old file or the new one whole, as files are
    // only ever replaced by rename.
    std::string text;
    std::string failure = ReadWhole(path_, &text);
    if (unsaveable_.empty()) unsaveable_ = std::move(failure);
    document_ = IniDocument::Parse(std::move(text));
}

bool IniFile::EndBatch(std::string* error) {
    bool saved = true;
    if (document_.Modified()) {
        saved = ReplaceFile(path_, document_.Serialize(), error);
    } else if (written_) {
        // A save that changed no value still leaves the file private.
        struct stat st;
        if (::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600)
            ::chmod(path_.c_str(), 0600);
    }
    written_ = false;
    // Closing the descriptor releases the flock, after the new file is in place.
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = -1;
    document_ = IniDocument();
    unsaveable_.clear();
    return saved;
}

bool IniFile::Batch::End(std::string* error) {
    IniFile* ini = std::exchange(ini_, nullptr);
    return ini == nullptr || ini->Unlock(error);
}

template <class Read>
auto IniFile::Query(Read read) {
    Batch batch(*this);
    return read(document_);
}

template <class Change>
bool IniFile::Modify(std::string* error, Change change) {
    Batch batch(*this);
    bool ok = batch.Ok();
    if (ok) written_ = true;
    if (!ok) {
        if (error) *error = batch.Error();
    } else if (!change(document_)) {
        if (error)
            *error = "cannot save " + path_ + ": a name or value holds a line end or cannot be read back";
        ok = false;
    }
    return batch.End(ok ? error : nullptr) && ok;
}

std::optional<std::string_view> IniFile::Lookup(std::string_view section, std::string_view key) {
    // A read of its own reads the section once: splitting its lines would be work for nothing.
    if (depth_ == 1) return std::as_const(document_).Get(section, key);
    return document_.Get(section, key);
}

std::string IniFile::GetString(std::string_view section, std::string_view key,
                               std::string_view default_value) {
    return Query([&](IniDocument&) { return std::string(Lookup(section, key).value_or(default_value)); });
}

int IniFile::GetInt(std::string_view section, std::string_view key, int default_value) {
    return Query([&](IniDocument&) {
        const auto value = Lookup(section, key);
        return value ? IniIntFromText(*value) : default_value;
    });
}

bool IniFile::GetBinary(std::string_view section, std::string_view key, std::vector<uint8_t>* value) {
    return Query([&](IniDocument&) {
        const auto text = Lookup(section, key);
        return text && IniBinaryFromText(*text, value);
    });
}

std::vector<std::string> IniFile::SectionNames() {
    return Query([](IniDocument& doc) { return doc.SectionNames(); });
}

std::vector<std::string> IniFile::KeyNames(std::string_view section) {
    return Query([&](IniDocument& doc) { return doc.KeyNames(section); });
}

bool IniFile::WriteString(std::string_view section, std::string_view key,
                          std::optional<std::string_view> value, std::string* error) {
    if (!value) return DeleteKey(section, key, error);
    return Modify(error, [&](IniDocument& doc) { return doc.Set(section, key, *value); });
}

bool IniFile::WriteInt(std::string_view section, std::string_view key, int value, std::string* error) {
    return WriteString(section, key, std::to_string(value), error);
}

bool IniFile::WriteBinary(std::string_view section, std::string_view key, std::span<const uint8_t> value,
                          std::string* error) {
    return WriteString(section, key, IniBinaryText(value), error);
}

bool IniFile::DeleteKey(std::string_view section, std::string_view key, std::string* error) {
    return Modify(error, [&](IniDocument& doc) {
        doc.RemoveKey(section, key);
        return true;
    });
}

bool IniFile::DeleteSection(std::string_view section, std::string* error) {
    return Modify(error, [&](IniDocument& doc) {
        doc.RemoveSection(section);
        return true;
    });
}

bool IniFile::DeleteSectionTree(std::string_view section, std::string* error) {
    return Modify(error, [&](IniDocument& doc) {
        doc.RemoveSectionTree(section);
        return true;
    });
}

}  // namespace platform
