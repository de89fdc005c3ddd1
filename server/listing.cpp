/*
 * Builds the fixed-column text of a listing. `put` writes each field at its column, padding the
 * line with blanks and cutting the field to its width, and `right_aligned` pads numeric text on
 * the left. `listing_header` and `listing_line` place their fields at the same columns and put the
 * name last, at a column chosen by `with_sret`. `listing_text` joins the header, one line per
 * entry and the trailer, ending each with the caller's line end.
 */
#include "server/listing.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace archive {

namespace {

// Writes `text` into `line` at `column`, at most `width` characters, padding the line as needed.
void put(std::string& line, size_t column, std::string_view text, size_t width) {
    // Padding first keeps `column` within the string, so the replace below never starts past its
    // end; when `column` equals the size, the replace appends.
    if (line.size() < column) line.resize(column, ' ');
    std::string_view t = text.substr(0, width);
    // Only the characters after `column`, up to the length of the cut text, are replaced, so any
    // longer text already in the line beyond the field stays.
    line.replace(column, std::min(t.size(), line.size() - column), t);
}

// Text longer than `width` is cut first, so `width - t.size()` cannot wrap below zero; "80" at
// width 5 gives "   80".
std::string right_aligned(std::string_view text, size_t width) {
    std::string_view t = text.substr(0, width);
    return std::string(width - t.size(), ' ') + std::string(t);
}

}  // namespace

std::string size_text(uint64_t bytes) {
    // Any count up to 99999 fits in five digits and is left-aligned with trailing blanks, so 512
    // becomes "512  ".
    if (bytes <= 99999) {
        std::string s = std::to_string(bytes);
        s.resize(5, ' ');
        return s;
    }
    // Five characters ending in the unit, so that the reader finds the unit as the last one.
    static constexpr char kUnits[] = {'K', 'M', 'G', 'T', 'P'};
    double v = static_cast<double>(bytes);
    char buf[32];
    // Each pass divides by 1024 and picks the precision that keeps number and unit at five
    // characters. For 100000 bytes, v is 97.66, so "%.1f" gives "97.7K"; for 1500000 bytes, v is
    // 1464.8, so "%4.0f" gives "1465K".
    for (char unit : kUnits) {
        v /= 1024;
        // The thresholds sit half a unit of the last printed digit below the next power of ten.
        // 9.996 therefore goes to "%.1f" and prints "10.0", where "%.2f" would print the six
        // characters "10.00".
        if (v < 9.995) {
            std::snprintf(buf, sizeof buf, "%.2f%c", v, unit);
        } else if (v < 99.95) {
            std::snprintf(buf, sizeof buf, "%.1f%c", v, unit);
        } else if (v < 9999.5) {
            std::snprintf(buf, sizeof buf, "%4.0f%c", v, unit);
        } else {
            // A value of 9999.5 or more would print five digits before the unit, so it moves on to
            // the next larger unit.
            continue;
        }
        return buf;
    }
    // Only a value of 9999.5P or more reaches this point; it gets this fixed five-character text.
    return "9999P";
}

std::string version_text(int64_t version) {
    char buf[32];
    // The version is zero-padded to seven digits, so 42 gives "0000042".
    std::snprintf(buf, sizeof buf, "%07" PRId64, version);
    return buf;
}

std::string listing_header(bool with_sret) {
    std::string line(kListingHeaderStart);
    put(line, 22, "captured", 15);
    put(line, 38, "discard", 8);
    put(line, 47, "V", 1);
    put(line, 49, "recfm", 5);
    put(line, 55, "lrecl", 5);
    put(line, 61, "blksz", 5);
    put(line, 67, "vers", 5);
    if (with_sret) put(line, kNameColumn, "sret", 4);
    put(line, with_sret ? kNameColumnWithSret : kNameColumn, "name", 4);
    return line;
}

std::string listing_line(const ListingEntry& e, bool with_sret) {
    std::string line;
    // A folder shows "<dir>" in place of its size.
    put(line, 0, e.folder ? std::string("<dir>") : size_text(e.size), 5);
    put(line, 6, e.modified, 15);
    put(line, 22, e.captured, 15);
    put(line, 38, e.discard, 8);
    put(line, 47, e.versioned ? "V" : " ", 1);
    put(line, 49, e.recfm, 5);
    put(line, 55, right_aligned(e.lrecl, 5), 5);
    put(line, 61, right_aligned(e.blksize, 5), 5);
    // The versions column stays blank for a folder.
    if (!e.folder) put(line, 67, right_aligned(std::to_string(e.versions), 5), 5);
    if (with_sret) {
        std::string sret = e.versioned ? "A" : " ";
        // Only the first character of the mark is used, and an empty mark becomes a blank, so this
        // field is always two characters.
        sret += e.sret.empty() ? std::string(" ") : e.sret.substr(0, 1);
        put(line, kNameColumn, sret, 4);
    }
    // An entry with a version, as in a listing of every version, gets the version and a blank
    // before its name.
    std::string name = e.version.empty() ? e.name : e.version + " " + e.name;
    size_t column = with_sret ? kNameColumnWithSret : kNameColumn;
    // This pads the line with blanks up to the name column, after the last field. The name is then
    // appended whole, with no width limit.
    line.resize(column, ' ');
    return line + name;
}

std::string listing_text(const std::vector<ListingEntry>& entries, bool with_sret,
                         std::string_view line_end) {
    std::string out = listing_header(with_sret);
    out += line_end;
    for (const ListingEntry& e : entries) {
        out += listing_line(e, with_sret);
        out += line_end;
    }
    out += kListingTrailer;
    out += line_end;
    return out;
}

}  // namespace archive
