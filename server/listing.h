#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The lines of a listing (LIST, DLST, FLST) in the fixed columns that the client reads, counted
// from 0:
//
//   0  size, 5 characters: bytes left-aligned up to 99999, else five characters ending in K, M
//      or G (97.7K, " 121K", 1023K, 1.50M); "<dir>" for a folder
//   6  modified, YYYYMMDD:HHMMSS       22  captured (stored), YYYYMMDD:HHMMSS
//  38  discard date, YYYYMMDD or blanks
//  47  'V' when the file keeps versions  49  record format (5)  55  record length (5)
//  61  block size (5)                    67  the number of versions kept (5)
//  73  with the scheduled-retrieval column: 'A' when the file keeps versions, then the mark
//      ('P', 'D' or blank), 4 characters in all; the name follows at 78
//  73  without it: the name
//
// In a listing of every version the name field is the 7-digit version, a blank and the name.
// A header line starting " size modified " comes first and "*** end of data" last.

namespace archive {

struct ListingEntry {
    bool folder = false;
    uint64_t size = 0;
    std::string modified;  // YYYYMMDD:HHMMSS
    std::string captured;  // YYYYMMDD:HHMMSS
    std::string discard;   // YYYYMMDD or empty
    bool versioned = false;
    int versions = 0;  // how many versions are kept (files only)
    std::string recfm, lrecl, blksize;
    std::string sret;     // the scheduled-retrieval mark, empty or one character
    std::string version;  // set in a listing of every version: the 7-digit version
    std::string name;     // the entry's own name, without its folder
};

inline constexpr std::string_view kListingHeaderStart = " size modified ";
inline constexpr std::string_view kListingTrailer = "*** end of data";
inline constexpr size_t kNameColumn = 73;
inline constexpr size_t kNameColumnWithSret = 78;

// The size field, always 5 characters.
std::string size_text(uint64_t bytes);
// A version number as the client names it: 7 digits.
std::string version_text(int64_t version);

std::string listing_header(bool with_sret);
std::string listing_line(const ListingEntry& e, bool with_sret);

// The whole listing: header, one line per entry, trailer, each line ended by `line_end`.
std::string listing_text(const std::vector<ListingEntry>& entries, bool with_sret, std::string_view line_end);

}  // namespace archive
