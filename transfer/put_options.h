#pragma once
// The archiving dialog's values as one plain record, and what is decided from them without a
// window: the checks before a transfer, the option texts every put of the batch carries, and the
// store-as name proposed for a cabinet. The record is also what a schedule's file list will be
// edited through, so it holds every value the dialog shows.
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "app/dialog_helpers.h"

class CCabinet;

struct PutDialogValues {
    std::string cabinet;
    std::string class_name = "FILE";
    std::string mask;  // comma-separated; a mask starting with "-" excludes
    bool include_sub_folders = true;
    int backup_or_archive = 0;  // 0 backup, 1 archive (the file is replaced by a stub)
    bool only_changed = false;
    int changed_by = 0;  // 0 archive bit, 1 last days
    std::string days = "30";
    bool replace = false;
    bool keep_open = false;
    bool temporary_passphrase = false;
    bool temporary_passphrase_clicked = false;
    bool save_permissions = false;
    bool single_retrieval = false;
    int time_choice = 0;  // 0 file time stamp, 1 specified date and time, 2 now
    SystemTime specified_date;
    SystemTime specified_time;
    int retention_choice = 0;  // 0 retention period, 1 expiry date
    std::string retention_number = "7";
    std::string retention_unit = "Years";
    SystemTime expiry_date;
    std::string expiry_text;  // "%04d%02d%02d" of expiry_date, set by the checks
    std::string store_as;     // in the server's form ("\" between levels)
    bool store_as_option = false;
    bool keep_path_option = false;
    std::string recfm, lrecl, blksize;
    int versions = 0;  // 0: no version control
    std::string passphrase;
    int64_t passphrase_stamp = 0;
    uint32_t passphrase_checksum = 0;
    bool entries_mode = false;  // the selection is a list of chosen files and folders
    std::string base_folder;    // ends in "/"
};

// The longest retention period the dialog accepts, and the last year any of its dates may reach.
inline constexpr int kMaxPutRetentionDays = 99'999;
inline constexpr int kLastPutYear = 2199;
// A retention count has at most this many digits (eight would read as an expiry date).
inline constexpr size_t kMaxRetentionDigits = 7;

// How many files and folders the list holds, as far as the store-as rules care.
struct PutSelectionShape {
    int files = 0;
    int folders = 0;
    bool SingleFile() const { return files == 1 && folders == 0; }
};

using CabinetLookup = std::function<const CCabinet*(const std::string& name)>;

// The checks after the pass phrase, in order: retention period or expiry date, the specified time
// stamp, the cabinet, the store-as name. Shows the first refusal (through timed_message_box) and
// answers false; sets values.expiry_text for an expiry date.
bool CheckPutOptions(PutDialogValues& values, const PutSelectionShape& shape, const CabinetLookup& find,
                     std::time_t now);

// The retention count as a number: one to kMaxRetentionDigits digits, nothing else.
bool RetentionDigitsValue(const std::string& text, int* value);

// What every put of a batch carries besides its own time stamp and size.
struct PutOptionTexts {
    std::string prefix;     // " RECFM=", " LRECL=", " BLKSIZE=", " SRET=P", " VERCTL=(v,nUnit)"
    std::string suffix;     // " RETPD=n" or " EXPDT=YYYYMMDD"
    std::string time_text;  // empty: each file's own last-write time
};

// From values that passed CheckPutOptions. A record attribute that is not a valid one is left out,
// so nothing but the option itself reaches the server's command.
PutOptionTexts BuildPutOptionTexts(const PutDialogValues& values, std::time_t now);

// The option text of one put: the prefix alone for a folder; else prefix, " modified=", the time,
// " FSIZE=", the size and the suffix.
std::string PutOptionText(const PutOptionTexts& texts, bool folder, const std::string& time_text,
                          int64_t size);

// The local time as the server's time stamp "%Y%m%d:%H%M%S".
std::string ServerTimeStamp(std::time_t time);

// The store-as text for a cabinet with the store-as option. An empty current text is proposed:
// "*.*" unless the list is one file (then its name), with the keep-path option "**\" in front when
// there are folders and the base folder (server form, ending in "\") in front of all. A text that
// is not empty is kept.
std::string ProposeStoreAs(const std::string& current, const PutSelectionShape& shape,
                           const std::string& single_file_name, bool keep_path,
                           const std::string& base_server_form);

// The base folder in the server's form with a final "\" ("/home/ann/" gives "\home\ann\"); empty
// when it has none.
std::string BaseFolderServerForm(const std::string& base_folder);
