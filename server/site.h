#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The operand of SITE, parsed without a session: the cabinet and class (kept by the session until
// they change), and the options of the next transfer command (replace, the file's time and size,
// retention, versions, record format, the local-storage store).
//
// The client builds the operand from parts, some of which start without a blank, so it is split
// on runs of blanks; a double-quoted value (class="My class", STOL "a b") is one word with its
// blanks. Quotes are not escaped: the client does not escape them either.

namespace archive {

struct VersionControl {
    int versions = 0;    // how many versions to keep
    std::string period;  // the retention text as sent ("7Days", "10Y")
};

struct TransferOptions {
    bool replace = false;
    bool show_sret = false;
    bool show_dirinfo = false;
    bool byte_check = false;              // " CKXF": the client will check the byte count
    std::optional<uint64_t> local_size;   // STOLVAL=: the size of the copy at the local storage location
    std::optional<std::string> modified;  // YYYYMMDD:HHMMSS
    std::optional<uint64_t> file_size;    // FSIZE=
    std::optional<int> retention_days;    // RETPD=
    std::optional<std::string> expires;   // EXPDT=YYYYMMDD
    std::optional<VersionControl> version_control;
    std::optional<std::string> sret;     // SRET=: the scheduled-retrieval mark ("P"), possibly empty
    bool all_versions = false;           // versions(*)
    std::optional<std::string> version;  // VERSION(...): a 7-digit version, or "+1" for a new one
    std::string recfm, lrecl, blksize;
    // The option words that describe the stored file, as received, for the catalogue.
    std::string recorded;
};

struct SiteCommand {
    std::optional<std::string> class_name;
    std::optional<std::string> area;
    TransferOptions options;
    // The command embedded after " cmd " (the client sends ' cmd STOL "<name>"'), or none.
    std::optional<std::string> embedded;
};

// The words of a SITE operand: split on runs of blanks, double-quoted stretches kept whole
// (quotes included).
std::vector<std::string> split_site_words(std::string_view operand);

// None, with the reason in `error`, when a known option has a value the server cannot use.
// Unknown words are accepted and recorded: later clients may send options this server ignores.
std::optional<SiteCommand> parse_site(std::string_view operand, std::string* error);

// "YYYYMMDD:HHMMSS" with a plausible date and time.
bool is_timestamp(std::string_view text);
// "YYYYMMDD" of a real calendar day.
bool is_date(std::string_view text);

// The longest retention period a store may ask for, the client's own limit on it.
inline constexpr int kMaxRetentionDays = 99'999;

// The day a stored file may be discarded: EXPDT as given, or RETPD days after `today`
// (YYYYMMDD); empty when neither was given.
std::string discard_date(const TransferOptions& options, std::string_view today);

}  // namespace archive
