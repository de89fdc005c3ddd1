/*
 * Holds one server listing as plain text lines and turns them into what the file list shows. Parse
 * copies the data lines into one block, counts header lines, and notes whether the names arrived
 * out of order. When more than one header shows several listings were joined, it sorts by name and
 * keeps each name once, then counts files, bytes and expiring entries. Sort only permutes the
 * index of views, so Line and CellText stay valid until the next Parse or Clear. The column layout
 * lives in one global that PublishServerColumns overwrites and PublishedServerColumns returns.
 */
#include "window/server_listing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/dialog_helpers.h"
#include "app/file_masks.h"
#include "app/natural_compare.h"

namespace server_listing {

namespace {

// Indexed by Field, so the entries must stay in the enum's order. Offsets assume the retrieval
// column, which puts the name at 78.
constexpr FieldLayout kFields[kFieldCount] = {
    {78, 255},  // name
    {0, 5},     // size
    {0, 1},     // versions flag (shown as computed text; sorts by its raw character)
    {6, 15},    // modified
    {22, 15},   // captured
    {38, 8},    // discard
    {73, 4},    // scheduled retrieval
    {47, 1},    // version (shown as computed text)
    {49, 5},    // record format
    {55, 5},    // record length
    {61, 5},    // block size
};

// Also indexed by Field: header text, right alignment, default width.
constexpr ColumnLook kLooks[kFieldCount] = {
    {"Filename", false, 400}, {"Size", true, 60},     {"V", false, 20},      {"Modified", false, 140},
    {"Captured", false, 140}, {"Discard", false, 80}, {"Sret", false, 60},   {"Version", false, 80},
    {"Recfm", false, 60},     {"Lrecl", true, 60},    {"Blksize", true, 60},
};

// The column numbers of the list that shows listings now; the server file list sets them when it
// builds its columns and the windows that read its texts look them up here.
ServerColumns g_published_columns = MakeServerColumns(false, false);

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The leading decimal number of a text (0 when it starts with no digit).
int LeadingNumber(std::string_view text) {
    int value = 0;
    for (char c : text) {
        // Stops once the value passes 100000, so a long run of digits cannot overflow: "1234567"
        // reads as 123456, and "12ab" as 12.
        if (!IsDigit(c) || value > 100000) break;
        value = value * 10 + (c - '0');
    }
    return value;
}

// A cut of at most `width` bytes that ends on a character boundary.
std::string_view CutAtCharacter(std::string_view text, size_t width) {
    if (text.size() <= width) return text;
    size_t end = width;
    // Step back over continuation bytes: the cut falls before the character they belong to.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

bool StartsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

int64_t SizeOf(std::string_view line) {
    const std::string_view field = FieldText(line, kSize);
    // A folder line carries "<dir>" in the five-byte size field, so it counts as size 0.
    if (field == kFolderMark) return 0;
    return ParseSizeText(field);
}

// Ascending order of two lines by a field; descending reverses it, folders included.
int CompareLines(std::string_view a, std::string_view b, Field field) {
    const bool fa = IsFolderLine(a), fb = IsFolderLine(b);
    // Folders come before files. Descending passes the lines swapped, which puts folders last.
    if (fa != fb) return fa ? -1 : 1;
    if (field == kSize) {
        const int64_t sa = SizeOf(a), sb = SizeOf(b);
        return sa < sb ? -1 : (sa > sb ? 1 : 0);
    }
    return NaturalCompare(FieldText(a, field), FieldText(b, field));
}

// "YYYYMMDD:HHMMSS" as a broken-down time, false when it names no date.
bool ReadDateTime(std::string_view field, std::tm* tm) {
    int year = 0, month = 0, day = 0;
    if (!ReadListingDate(field, &year, &month, &day)) return false;
    *tm = {};
    tm->tm_year = year - 1900;
    tm->tm_mon = month - 1;
    tm->tm_mday = day;
    // A time is read only when the field is long enough and has ':' after the eight date digits;
    // otherwise the time stays midnight.
    if (field.size() >= 15 && field[8] == ':') {
        int hour = LeadingNumber(field.substr(9, 2));
        // The server writes an hour past the day's end for some old entries: it reads as midnight.
        if (hour > 23) hour = 0;
        tm->tm_hour = hour;
        // Minutes and seconds above 59 are clamped rather than rejected.
        tm->tm_min = std::min(LeadingNumber(field.substr(11, 2)), 59);
        tm->tm_sec = std::min(LeadingNumber(field.substr(13, 2)), 59);
    }
    return true;
}

std::string Formatted(const std::tm& tm, const std::string& format) {
    char buffer[128];
    const size_t n = std::strftime(buffer, sizeof buffer, format.c_str(), &tm);
    // strftime returns 0 when the text does not fit in 128 bytes, so such a format yields an empty
    // string.
    return std::string(buffer, n);
}

}  // namespace

const FieldLayout& FieldOf(Field field) {
    return kFields[field];
}

const ColumnLook& LookOf(Field field) {
    return kLooks[field];
}

std::string_view FieldText(std::string_view line, Field field) {
    const FieldLayout& layout = kFields[field];
    // A line that ends at or before the field's offset has no text for it.
    if (line.size() <= layout.offset) return {};
    const std::string_view rest = line.substr(layout.offset);
    if (field == kName) return CutAtCharacter(rest, layout.width);
    // substr clamps at the line's end, so a field cut short by the line is returned short.
    return rest.substr(0, layout.width);
}

std::string_view NameOf(std::string_view line) {
    return FieldText(line, kName);
}

bool IsFolderLine(std::string_view line) {
    return StartsWith(line, kFolderMark);
}

bool IsHeaderLine(std::string_view line) {
    return StartsWith(line, kHeaderStart);
}

bool IsTrailerLine(std::string_view line) {
    return StartsWith(line, kTrailerStart);
}

std::string_view Trimmed(std::string_view text) {
    // Only spaces are stripped; an all-blank text becomes empty.
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

// ---- columns ----

Field ServerColumns::FieldAt(int column) const {
    if (column < 0 || column >= count()) return kFieldCount;
    return field_of[static_cast<size_t>(column)];
}

ServerColumns MakeServerColumns(bool versioning, bool dsn) {
    ServerColumns columns;
    columns.column_of.fill(kMissingColumn);
    // Example: versioning off and dsn on gives name 0, size 1, modified 2, captured 3, discard 4,
    // sret 5, recfm 6, lrecl 7, blksize 8. The flag and version fields keep kMissingColumn (20).
    std::vector<Field> order = {kName, kSize};
    if (versioning) order.push_back(kVersionsFlag);
    for (Field f : {kModified, kCaptured, kDiscard, kSret}) order.push_back(f);
    if (versioning) order.push_back(kVersion);
    if (dsn)
        for (Field f : {kRecfm, kLrecl, kBlksize}) order.push_back(f);
    for (size_t i = 0; i < order.size(); ++i) columns.column_of[order[i]] = static_cast<int>(i);
    columns.field_of = std::move(order);
    return columns;
}

const ServerColumns& PublishedServerColumns() {
    return g_published_columns;
}

void PublishServerColumns(const ServerColumns& columns) {
    // Callers hold a reference to this global, so what they read changes with the next publish.
    g_published_columns = columns;
}

// ---- dates and statistics ----

bool ReadListingDate(std::string_view field, int* year, int* month, int* day) {
    if (field.size() < 8) return false;
    *year = LeadingNumber(field.substr(0, 4));
    *month = LeadingNumber(field.substr(4, 2));
    *day = LeadingNumber(field.substr(6, 2));
    // The outputs are written even when the date is rejected.
    return *year > 1899 && *month >= 1 && *month <= 12 && *day >= 1 && *day <= 31;
}

int DeadlineDate(std::time_t now, int days) {
    std::tm tm{};
    localtime_r(&now, &tm);
    // Counted in calendar days, so a change of clocks on the way moves no day.
    tm.tm_mday += days;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    std::mktime(&tm);
    // As yyyymmdd the deadline orders the same way as the dates it stands for, so DiscardsBy can
    // compare plain integers.
    return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

bool DiscardsBy(std::string_view discard_field, int deadline_yyyymmdd) {
    int year = 0, month = 0, day = 0;
    if (!ReadListingDate(discard_field, &year, &month, &day)) return false;
    return year * 10000 + month * 100 + day <= deadline_yyyymmdd;
}

std::string StatsText(const ListingStats& stats, int warning_days) {
    if (stats.files == 0) return "No files match selection mask";
    char buffer[160];
    // At most 1048576 bytes the exact count is shown; above it, megabytes with one decimal, so
    // 3145728 bytes reads "3.0 MB".
    if (stats.bytes <= 1048576) {
        std::snprintf(buffer, sizeof buffer, "Archive stats: %d files %.0f bytes %d expiring within %d days",
                      stats.files, static_cast<double>(stats.bytes), stats.expiring, warning_days);
    } else {
        std::snprintf(buffer, sizeof buffer, "Archive stats: %d files  %.1f MB  %d expiring within %d days",
                      stats.files, static_cast<double>(stats.bytes) / 1048576.0, stats.expiring,
                      warning_days);
    }
    return buffer;
}

// ---- the store ----

void ListingStore::Clear() {
    index_.clear();
    // Frees the index's memory as well; views taken from the old block must not be used after
    // this.
    index_.shrink_to_fit();
    block_.reset();
    stats_ = {};
}

void ListingStore::Parse(const std::vector<std::string>& lines, int warning_days, std::time_t now,
                         bool descending) {
    Clear();
    size_t bytes = 0;
    size_t data_lines = 0;
    for (const std::string& line : lines) {
        if (IsHeaderLine(line) || IsTrailerLine(line)) continue;
        // Each data line takes its bytes plus a terminating NUL. Two 80-byte lines need 162 bytes,
        // and the extra byte below keeps the allocation non-empty for an empty listing.
        bytes += line.size() + 1;
        ++data_lines;
    }
    block_ = std::make_unique<char[]>(bytes + 1);
    index_.reserve(data_lines);
    char* at = block_.get();
    std::string_view previous_name;
    bool have_previous = false;
    for (const std::string& line : lines) {
        if (IsHeaderLine(line)) {
            ++stats_.headers;
            continue;
        }
        if (IsTrailerLine(line)) continue;
        // The NUL follows each copy, but the view excludes it.
        std::memcpy(at, line.data(), line.size());
        at[line.size()] = '\0';
        const std::string_view copy(at, line.size());
        at += line.size() + 1;
        index_.push_back(copy);
        // Order is checked only among lines long enough to hold a name, each against the previous
        // such line.
        if (copy.size() >= kStatsLineLength) {
            const std::string_view name = NameOf(copy);
            if (have_previous && CaseInsensitiveCompare(name, previous_name) < 0) stats_.unsorted = true;
            previous_name = name;
            have_previous = true;
        }
    }
    if (stats_.headers > 1) {
        // Several masks listed the same folder: one sorted list in which each name appears once.
        Sort(kName, descending);
        size_t kept = 0;
        for (size_t i = 0; i < index_.size(); ++i) {
            // After the name sort, equal names are adjacent, so comparing with the last kept entry
            // drops every repeat. The first occurrence in sorted order is the one kept.
            if (kept > 0 && NameOf(index_[i]) == NameOf(index_[kept - 1])) continue;
            index_[kept++] = index_[i];
        }
        index_.resize(kept);
        // The merged list was just sorted, so it no longer counts as out of order.
        stats_.unsorted = false;
    }
    const int deadline = DeadlineDate(now, warning_days);
    for (std::string_view line : index_) {
        // Every kept line counts as a file, folders and short lines included, but only lines of
        // kStatsLineLength or more add a size or can expire.
        ++stats_.files;
        if (line.size() < kStatsLineLength) continue;
        stats_.bytes = AddSizes(stats_.bytes, SizeOf(line));
        if (DiscardsBy(FieldText(line, kDiscard), deadline)) ++stats_.expiring;
    }
}

void ListingStore::Sort(Field field, bool descending) {
    if (field == kSize) {
        // Sizes are parsed once, not at every comparison.
        std::vector<std::pair<int64_t, std::string_view>> keyed;
        keyed.reserve(index_.size());
        for (std::string_view line : index_)
            keyed.emplace_back(IsFolderLine(line) ? INT64_MIN : SizeOf(line), line);
        auto less = [](const auto& a, const auto& b) { return a.first < b.first; };
        if (descending)
            std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) { return less(b, a); });
        else
            std::sort(keyed.begin(), keyed.end(), less);
        for (size_t i = 0; i < keyed.size(); ++i) index_[i] = keyed[i].second;
        return;
    }
    // The comparator's arguments are swapped for descending rather than negating its result.
    if (descending)
        std::sort(index_.begin(), index_.end(),
                  [field](std::string_view a, std::string_view b) { return CompareLines(b, a, field) < 0; });
    else
        std::sort(index_.begin(), index_.end(),
                  [field](std::string_view a, std::string_view b) { return CompareLines(a, b, field) < 0; });
}

// ---- masks ----

void ExcludeMatching(std::vector<std::string>& lines, std::string_view pattern) {
    std::erase_if(lines, [pattern](const std::string& line) {
        // Headers and trailers are kept so that Parse can still count how many listings were
        // joined.
        if (IsHeaderLine(line) || IsTrailerLine(line)) return false;
        return MatchFileMask(pattern, NameOf(line));
    });
}

std::vector<std::string> MaskPieces(std::string_view masks) {
    std::vector<std::string> pieces;
    size_t start = 0;
    // Runs while start <= size so the piece after the last comma is read. "a,,b," yields "a" and
    // "b": the empty piece between the commas and the one at the end are skipped.
    while (start <= masks.size()) {
        size_t comma = masks.find(',', start);
        if (comma == std::string_view::npos) comma = masks.size();
        const std::string_view piece = masks.substr(start, comma - start);
        if (!piece.empty()) pieces.emplace_back(piece);
        start = comma + 1;
    }
    return pieces;
}

// ---- cell texts ----

std::string VersionText(std::string_view line) {
    // An 'A' at 73 marks a versioned entry; its versions kept sit at 67 to 71.
    if (line.size() <= 73 || line[73] != 'A') return {};
    return std::string(Trimmed(line.substr(67, 5)));
}

std::string CellText(std::string_view line, Field field, const DateFormats& formats) {
    // Below kFieldLineLength the fields do not exist, so the whole line goes in the name column
    // and the others are empty.
    if (line.size() < kFieldLineLength) return field == kName ? std::string(line) : std::string();
    const bool folder = IsFolderLine(line);
    switch (field) {
        case kName:
            // A name is data: a blank at either end is part of it, and every command on the row
            // names the file by this text.
            return std::string(FieldText(line, field));
        case kVersion:
            return VersionText(line);
        case kVersionsFlag:
            return line[73] == 'A' ? "Y" : "";
        case kSize:
            if (folder) return {};
            break;
        case kModified:
            // A folder's modified cell says "Folder"; a file's falls through to the date
            // formatting shared with captured.
            if (folder) return "Folder";
            [[fallthrough]];
        case kCaptured: {
            std::tm tm{};
            // A date that does not parse falls through to its raw trimmed text at the end.
            if (!folder && ReadDateTime(FieldText(line, field), &tm)) return Formatted(tm, formats.date_time);
            break;
        }
        case kDiscard: {
            std::tm tm{};
            // The discard field is date only, so only its first eight bytes are read, with no time
            // part.
            if (!folder && ReadDateTime(FieldText(line, field).substr(0, 8), &tm))
                return Formatted(tm, formats.date);
            break;
        }
        default:
            break;
    }
    return std::string(Trimmed(FieldText(line, field)));
}

const std::string& UpLine() {
    // 5 bytes of "<dir>" plus 73 blanks put ".." at offset 78, where FieldText reads the name. At
    // 80 bytes the line is long enough for its fields to be shown.
    static const std::string line = std::string(kFolderMark) + std::string(73, ' ') + "..";
    return line;
}

}  // namespace server_listing
