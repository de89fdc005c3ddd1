/*
 * Holds the widget-free logic of the transfer wizard: page order and buttons, the retention check,
 * the review text, local file collection, the put driver and the readers of server listings. A
 * To-Archive run goes from RunWizardToArchive through CollectWizardRunList to
 * WizardPutBatch::Begin and a first TransferNextFile; the batch is then handed, as a
 * ProgressDriver, to the ports' RunProgress. A From-Archive run goes from ParseServerListing
 * through WizardGetEntries to RunWizardFromArchive and a GetBatch. Both runs use the application's
 * request 0 between BeginBusy and EndBusy. Questions go through timed_message_box or the ports.
 */
#include "transfer/wizard_logic.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <utility>

#include "app/application.h"
#include "app/cabinet.h"
#include "app/dialog_helpers.h"
#include "app/file_attributes.h"
#include "app/server_paths.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "engine/transferrequest.h"
#include "transfer/put_batch.h"
#include "transfer/put_options.h"

namespace {

using engine::timed_message_box;

// A line starting with the folder mark is a folder, one starting with the header text restarts the
// rows, and one starting with the trailer text is skipped.
constexpr std::string_view kFolderMark = "<dir>";
constexpr std::string_view kHeaderStart = " size modified ";
constexpr std::string_view kTrailerStart = "*** end of data";
// A "<dir>" line is read up to here, as the folder tree has always read it.
constexpr size_t kFolderLineReach = 255;

// Shows the text as a warning box and returns false, so a check can end with return Refuse(...).
bool Refuse(const char* text) {
    timed_message_box(text, engine::MB_ICONEXCLAMATION, 0);
    return false;
}

// Returns a fixed-column slice: empty when the line ends at or before offset, and short when it
// ends inside the field; for example, Field("12345 ab", 6, 15) is "ab".
std::string_view Field(std::string_view line, size_t offset, size_t width) {
    if (line.size() <= offset) return {};
    return line.substr(offset, width);
}

// Only spaces are stripped; tabs stay.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// Strips any run of trailing CR and LF characters.
std::string_view WithoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return line;
}

// When text is shorter than start, the compared part is shorter too, so the result is never a
// match.
bool StartsWith(std::string_view text, std::string_view start) {
    return text.compare(0, start.size(), start) == 0;
}

// Orders case-insensitively character by character, and a prefix sorts first, so "abc" comes
// before "ABCD". Characters go through unsigned char so bytes above 127 are valid input to
// tolower.
bool LessNoCase(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb;
    }
    return a.size() < b.size();
}

// The message for a path the server cannot name: OK skips it, Cancel ends the collection.
bool TellUnnamable(const std::string& path, bool* cancelled) {
    // Always returns false, so a caller can use it inside a condition. Any answer other than OK
    // sets *cancelled.
    const uint32_t answer =
        timed_message_box("Invalid file name:" + path +
                              ". Name cannot contain control or \\ characters.\nFile will be skipped.",
                          engine::MB_OKCANCEL | engine::MB_ICONEXCLAMATION, 0);
    *cancelled = answer != engine::IDOK;
    return false;
}

}  // namespace

// ---- pages and buttons ----

std::vector<int> WizardPageOrder(int direction) {
    // To Archive skips the folder and server-file pages, and From Archive skips the local-file
    // page; page 2 is in neither order.
    if (direction == kWizardToArchive)
        return {kWizardDirectionPage, kWizardLocalFilesPage, kWizardCabinetPage,
                kWizardOptionsPage,   kWizardReviewPage,     kWizardCompletePage};
    return {kWizardDirectionPage, kWizardCabinetPage, kWizardFolderPage,  kWizardServerFilesPage,
            kWizardOptionsPage,   kWizardReviewPage,  kWizardCompletePage};
}

// A page missing from the direction's order, such as the local-file page under From Archive, also
// gives -1.
int WizardNextPage(int page, std::optional<int> direction) {
    if (!direction) return -1;
    const std::vector<int> order = WizardPageOrder(*direction);
    const auto at = std::find(order.begin(), order.end(), page);
    if (at == order.end() || at + 1 == order.end()) return -1;
    return *(at + 1);
}

// The direction page enables nothing. The complete page enables Finish only. Every other page
// enables Back and Next, except the local-file page when its list is empty.
WizardButtons WizardButtonsOf(int page, bool local_list_empty, bool local_list_emptied) {
    WizardButtons b;
    switch (page) {
        case kWizardDirectionPage:
            break;
        case kWizardLocalFilesPage:
            if (!local_list_empty) {
                b.back = b.next = true;
            } else {
                b.back = !local_list_emptied;
            }
            break;
        case kWizardCompletePage:
            b.finish = true;
            break;
        default:
            b.back = b.next = true;
            break;
    }
    return b;
}

// ---- options ----

bool CheckWizardRetention(const std::string& number, const std::string& unit, std::time_t now) {
    // ValidateRetention's result is checked first. After that, every refusal shows the same text.
    if (ValidateRetention(number, now) != kRetentionValid) return Refuse(kWizardInvalidPeriodText);
    int count = 0;
    // Eight digits would read as an expiry date, which this page does not offer.
    if (!RetentionDigitsValue(number, &count)) return Refuse(kWizardInvalidPeriodText);
    // The count is turned back into text, so leading zeros are dropped; for example, "007" reaches
    // PeriodToDays as "7".
    const int days = PeriodToDays(std::to_string(count), unit, now);
    if (days > kWizardMaxRetentionDays || days < 0) return Refuse(kWizardInvalidPeriodText);
    // A period of 0 days skips the year check.
    if (days >= 1) {
        // The end is now plus days times 86,400 seconds, read in local time. For example, 36,500
        // days from a start in the 2190s passes the day limit but ends after 2199, so it is
        // refused.
        const std::time_t end_time = now + static_cast<std::time_t>(days) * 86'400;
        std::tm end{};
        localtime_r(&end_time, &end);
        if (end.tm_year + 1900 > kWizardLastYear) return Refuse(kWizardInvalidPeriodText);
    }
    return true;
}

// ---- review ----

std::vector<std::string> WizardReviewLines(const WizardReview& review) {
    const std::string replace_line =
        review.replace ? "Existing files will be replaced," : "Existing files will not be replaced.";
    std::vector<std::string> lines;
    // To Archive shows the cabinet, the retention, the replace line and then every local entry.
    // From Archive shows the cabinet, the replace line and the target folder, with no retention
    // and no entries.
    if (review.direction == kWizardToArchive) {
        lines = {"The following files will be transferred to cabinet:",
                 " ",
                 "    " + review.cabinet,
                 " ",
                 "The files will be kept on the server for:",
                 " ",
                 "    " + review.retention_number + " " + review.retention_unit,
                 " ",
                 replace_line,
                 " "};
        lines.insert(lines.end(), review.entries.begin(), review.entries.end());
        return lines;
    }
    return {"The following files will be transferred from cabinet:",
            " ",
            "    " + review.cabinet,
            " ",
            replace_line,
            " ",
            "The files will be transferred to folder:",
            " ",
            "    " + review.target_folder};
}

// ---- the run list ----

WizardRunList CollectWizardRunList(const std::vector<std::string>& entries) {
    // Mask "*" with sub-folders included makes ScanFolder take every file below a chosen folder.
    PutCollectRules rules;
    rules.mask = "*";
    rules.include_sub_folders = true;
    PutCollector collector(rules);
    bool stop = false;
    for (size_t i = 0; i < entries.size() && !stop; ++i) {
        std::string path = entries[i];
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        struct stat data {};
        if (::stat(path.c_str(), &data) != 0) {
            const uint32_t answer = timed_message_box(
                "File not found:" + path, engine::MB_ABORTRETRYIGNORE | engine::MB_ICONEXCLAMATION, 0);
            if (answer == engine::IDRETRY) {
                // Retry steps i back so the loop's ++i reads the same entry again; at i = 0 the
                // unsigned wrap and the increment bring it back to 0. Any answer but Retry or
                // Ignore stops.
                --i;
            } else if (answer != engine::IDIGNORE) {
                stop = true;
            }
            continue;
        }
        if (S_ISDIR(data.st_mode)) {
            // The walk names each file base + relative: the folder's parent is the base.
            const size_t slash = path.rfind('/');
            // For example, "/home/a/docs" gives the base "/home/a/" and the relative name "docs";
            // a path with no slash has an empty base.
            const std::string base = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
            const std::string relative = path.substr(base.size());
            // A non-zero result from the walk ends the whole collection, keeping what was gathered
            // so far.
            if (collector.ScanFolder(relative, base) != 0) stop = true;
            continue;
        }
        if (!S_ISREG(data.st_mode)) continue;  // pipes, sockets, devices: nothing to archive
        bool cancelled = false;
        // An empty result from LocalToServerPath means the server cannot name the path. Because
        // TellUnnamable returns false, the file is always skipped, and only Cancel stops the
        // collection.
        if (!LocalToServerPath(path) && !TellUnnamable(path, &cancelled)) {
            stop = cancelled;
            continue;
        }
        collector.AddFileToList(path, std::string());
    }
    WizardRunList list;
    list.paths = collector.TakePaths();
    // The total stats every collected path again; folder steps and paths that have vanished since
    // add 0 bytes.
    for (const std::string& path : list.paths) {
        struct stat data {};
        if (::stat(path.c_str(), &data) == 0 && S_ISREG(data.st_mode)) list.total_bytes += data.st_size;
    }
    return list;
}

// ---- the put driver ----

std::string WizardOptionSuffix(const WizardPutValues& values) {
    // The days come from PeriodToDays over the text as entered; with replace set, " replace"
    // follows the number.
    const int days = PeriodToDays(values.retention_number, values.retention_unit, values.now);
    return " RETPD=" + std::to_string(days) + (values.replace ? " replace" : "");
}

std::string WizardOptionText(bool folder, const std::string& time_text, int64_t size,
                             const std::string& suffix) {
    // A folder step carries no option text at all, not even the suffix.
    if (folder) return {};
    return "modified=" + time_text + " FSIZE=" + std::to_string(size) + suffix;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx); for example, the two-byte "é"
// counts once.
size_t CharacterCount(std::string_view text) {
    size_t count = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

bool WizardPutEncrypts(const CCabinet* cabinet) {
    // A cabinet that cannot be found counts as encrypting, so a pass phrase is asked for.
    return !cabinet || cabinet->GetEncrypt();
}

// The app, request and prompts are held by reference and must outlive the batch; only values is
// owned.
WizardPutBatch::WizardPutBatch(CQuarlowwApp& app, engine::TransferRequest& request, WizardPutValues values,
                               GetBatchPrompts& prompts)
    : app_(app), request_(request), values_(std::move(values)), prompts_(prompts) {}

// Resets the shared request and every per-run counter. flags starts at 0 because each step feeds
// the previous flags into PutRequestFlags.
void WizardPutBatch::Begin(WizardRunList list) {
    paths_ = std::move(list.paths);
    suffix_ = WizardOptionSuffix(values_);
    engine::TransferRequest& r = request_;
    r.file_count = static_cast<int32_t>(paths_.size());
    app_.ResetLastMessages();
    if (r.message_lines) {
        std::lock_guard<std::recursive_mutex> guard(app_.log_lock);
        r.message_lines->clear();
    }
    r.flags = 0;
    r.file_number = 0;
    r.batch_bytes_total = list.total_bytes;
    r.batch_bytes_done = 0;
    next_ = 0;
    steps_sent_ = 0;
    yes_to_all_ = false;
    staging_checked_ = false;
    stopped_ = false;
}

// Marks the batch stopped, leaves return code 8 in the request and returns false, so
// TransferNextFile can end a run with return Stop().
bool WizardPutBatch::Stop() {
    stopped_ = true;
    request_.return_code = 8;
    return false;
}

bool WizardPutBatch::TransferNextFile() {
    std::optional<std::string> server_name;
    // Skips each path the server cannot name after telling the user. Running past the last path
    // returns false, which ends the batch.
    for (;;) {
        if (next_ >= paths_.size()) return false;
        current_path_ = paths_[next_];
        server_name = LocalToServerPath(current_path_);
        if (server_name) break;
        // Collection refuses such names; a path renamed since is told and skipped all the same.
        bool cancelled = false;
        TellUnnamable(current_path_, &cancelled);
        if (cancelled) return Stop();
        ++next_;
    }
    const uint32_t attributes = engine::long_path_get_attributes(current_path_);
    // A path whose attributes cannot be read is treated as a file.
    current_folder_ =
        attributes != engine::INVALID_FILE_ATTRIBUTES && (attributes & engine::FILE_ATTRIBUTE_DIRECTORY) != 0;
    int64_t size = 0;
    // When the attributes cannot be read, the step goes out with size 0 and the current time as
    // its modified time.
    std::time_t written = std::time(nullptr);
    FileAttributeData data;
    if (GetFileAttributesLong(current_path_, &data)) {
        size = static_cast<int64_t>(data.size);
        written = data.last_write_time.tv_sec;
    }
    // Measured in characters, not bytes. A name that is too long stops the whole batch, not just
    // this file.
    if (CharacterCount(*server_name) > kWizardLongestServerName) {
        timed_message_box("Target Filename too log.\n\n. Filename must not exceed 251 characters",
                          engine::MB_ICONEXCLAMATION, 0);
        return Stop();
    }

    const CCabinet* cabinet = app_.FindCabinet(values_.cabinet);
    engine::TransferRequest& r = request_;
    if (r.message_lines) {
        std::lock_guard<std::recursive_mutex> guard(app_.log_lock);
        r.message_lines->clear();
    }
    r.function = "put";
    app_.FillLogonFields(&r);
    r.local_path = current_path_;
    r.server_name = *server_name;
    r.option_text = WizardOptionText(current_folder_, ServerTimeStamp(written), size, suffix_);
    r.area = values_.cabinet;
    r.class_ = values_.class_name;
    r.binary = 1;
    r.callback_data = &r;

    PutFlagInputs in;
    in.previous = r.flags;
    in.cabinet = cabinet;
    in.folder = current_folder_;
    in.verify = app_.GetVerifyTransfers();
    // The flags depend on the previous step's flags, the cabinet, whether the step is a folder and
    // the verify setting. The pass phrase fields are filled only when encryption results.
    r.flags = PutRequestFlags(in);
    if (r.flags & engine::TF_ENCRYPT) {
        r.passphrase = values_.passphrase;
        r.passphrase_stamp = values_.passphrase_stamp;
        r.passphrase_check = values_.passphrase_checksum;
    }
    r.stored_size = 0;
    r.stored = false;
    r.bytes_transferred = 0;
    r.local_size = size;

    // The staging drive is looked up on every local step but checked only on the first, through
    // staging_checked_.
    if (cabinet && cabinet->IsLocal()) {
        const std::string drive = app_.GetStagingDrive(true);
        if (drive.empty()) return Stop();
        if (!staging_checked_) {
            if (!app_.CheckStagingDrive(drive, true)) return Stop();
            staging_checked_ = true;
        }
        r.staging_folder = drive;
    }

    // The counters advance only once the step is fully prepared; any Stop() above leaves them
    // unchanged.
    r.file_number = r.file_number + 1;
    ++next_;
    ++steps_sent_;
    return true;
}

int WizardPutBatch::AfterTransfer(int return_code, bool cancelling) {
    // Return codes up to 4 count as success. In that range only a code of 0 for a stored file
    // clears its archive attribute, and a failure to read or clear it is only logged.
    if (return_code <= 4) {
        // A file the engine passed over (the user kept the archived copy, or it was identical)
        // was not sent: it keeps its mark of changes not yet archived.
        if (return_code == 0 && request_.stored && !current_folder_) {
            const uint32_t attributes = engine::long_path_get_attributes(current_path_);
            if (attributes == engine::INVALID_FILE_ATTRIBUTES ||
                !SetFileAttributesLong(current_path_, attributes & ~engine::FILE_ATTRIBUTE_ARCHIVE))
                app_.WriteLogFile("Unable to reset archive attribute for " + current_path_);
        }
        return 0;
    }
    // One step ends the run with a box; among several the user says whether to go on.
    return AskAfterFailedFile(
        [this](const std::string& caption, const std::string& message, bool offer_all) {
            return prompts_.TransferFailed(caption, message, offer_all);
        },
        request_, current_path_, paths_.size() == 1, cancelling, yes_to_all_);
}

bool RunWizardToArchive(CQuarlowwApp& app, WizardPutValues values, const std::vector<std::string>& entries,
                        WizardRunPorts& ports) {
    // The pass phrase is asked for only when an encrypting cabinet has none. A cancel or an empty
    // phrase returns false before going busy; the stamp and checksum are derived from the phrase.
    if (WizardPutEncrypts(app.FindCabinet(values.cabinet)) && values.passphrase.empty()) {
        std::string phrase;
        if (!ports.AskPassPhrase(&phrase) || phrase.empty()) return false;
        values.passphrase = phrase;
        values.passphrase_stamp = app.GetPassPhraseStamp(phrase);
        values.passphrase_checksum = app.GetPassPhraseChecksum(phrase);
    }
    // If the application refuses to go busy, nothing has been collected or sent.
    if (!app.BeginBusy(true)) return false;
    engine::TransferRequest& request = app.requests[0];
    WizardPutBatch batch(app, request, std::move(values), ports);
    batch.Begin(CollectWizardRunList(entries));
    // When no first step can be prepared (an empty list or a stop), no progress dialog runs, and
    // the result is still true.
    if (batch.TransferNextFile()) ports.RunProgress(request, batch, request.local_path);
    app.EndBusy();
    return true;
}

// ---- the server pages ----

std::string WizardFolderListName(const std::string& selection) {
    // For example, a folder part "a/b" becomes "a\b\*", and an empty folder part lists "*".
    std::string folder = CQuarlowwApp::GetFolderPart(selection);
    if (folder.empty()) return "*";
    std::replace(folder.begin(), folder.end(), '/', '\\');
    return folder + "\\*";
}

std::string WizardFileListName(const std::string& server_folder, const std::string& mask) {
    // For example, folder "a\b" with mask "*.txt" gives "a\b\*.txt"; an empty folder gives
    // "*.txt".
    return server_folder.empty() ? mask : server_folder + "\\" + mask;
}

std::vector<std::string> FillFolder(const std::vector<std::string>& lines) {
    std::vector<std::string> names;
    for (const std::string& whole : lines) {
        // Each line is cut to 255 characters before its line end is stripped, must start with
        // "<dir>" and must run past column 73, where the name starts.
        const std::string_view line = WithoutLineEnd(std::string_view(whole).substr(0, kFolderLineReach));
        if (!StartsWith(line, kFolderMark) || line.size() <= kWizardNameColumn) continue;
        names.emplace_back(line.substr(kWizardNameColumn));
    }
    // The stable sort keeps names that differ only in case in their listing order.
    std::stable_sort(names.begin(), names.end(), LessNoCase);
    return names;
}

// Rows from ParseServerListing always run past column 73. For a line shorter than 73 characters,
// substr would throw std::out_of_range.
std::string_view WizardListingRow::Name() const {
    return std::string_view(line).substr(kWizardNameColumn);
}
// The column offsets follow the listing layout; a line that ends early gives an empty or shortened
// field.
std::string_view WizardListingRow::Size() const {
    return Field(line, 0, 5);
}
std::string_view WizardListingRow::Modified() const {
    return Field(line, 6, 15);
}
std::string_view WizardListingRow::Captured() const {
    return Field(line, 22, 15);
}
std::string_view WizardListingRow::Discard() const {
    return Field(line, 38, 8);
}
std::string_view WizardListingRow::Recfm() const {
    return Field(line, 49, 5);
}
std::string_view WizardListingRow::Lrecl() const {
    return Field(line, 55, 5);
}

// Because a header line clears the rows, when two listings are joined only the rows of the last
// one remain.
std::vector<WizardListingRow> ParseServerListing(const std::vector<std::string>& lines) {
    std::vector<WizardListingRow> rows;
    for (const std::string& whole : lines) {
        const std::string_view line = WithoutLineEnd(whole);
        if (StartsWith(line, kHeaderStart)) {
            // A listing of its own follows: its rows start again from the first.
            rows.clear();
            continue;
        }
        if (StartsWith(line, kTrailerStart) || StartsWith(line, kFolderMark)) continue;
        if (line.size() <= kWizardNameColumn) continue;
        rows.push_back(WizardListingRow{std::string(line)});
    }
    return rows;
}

std::vector<GetEntry> WizardGetEntries(const std::vector<WizardListingRow>& rows,
                                       const std::vector<size_t>* selected, bool dsn, int date_order) {
    std::vector<GetEntry> entries;
    auto add = [&](const WizardListingRow& row) {
        const std::string_view name = row.Name();
        // Names that fail IsSafeServerName are dropped without a message.
        if (!IsSafeServerName(name)) return;
        GetEntry e;
        // The path gets a leading backslash, the size is trimmed before its byte count is parsed,
        // and recfm and lrecl are trimmed and joined with "/".
        e.path = "\\" + std::string(name);
        e.modified = FormatListingTime(row.Modified(), date_order);
        e.size = std::string(Trim(row.Size()));
        e.bytes = ParseSizeText(e.size);
        if (dsn) e.recfm = std::string(Trim(row.Recfm())) + "/" + std::string(Trim(row.Lrecl()));
        entries.push_back(std::move(e));
    };
    if (!selected) {
        entries.reserve(rows.size());
        for (const WizardListingRow& row : rows) add(row);
    } else {
        // Selected indices past the end are ignored, and the entries follow the order of selected,
        // not of rows.
        for (size_t index : *selected)
            if (index < rows.size()) add(rows[index]);
    }
    return entries;
}

bool RunWizardFromArchive(CQuarlowwApp& app, const GetBatchValues& values, std::vector<GetEntry> entries,
                          WizardRunPorts& ports) {
    // Nothing to retrieve returns true without going busy.
    if (entries.empty()) return true;
    if (!app.BeginBusy(true)) return false;
    int64_t total = 0;
    for (const GetEntry& e : entries) total = AddSizes(total, e.bytes);
    engine::TransferRequest& request = app.requests[0];
    // A cancelled run is not a failed one: once the user has confirmed the cancel there is nothing
    // left to ask, and the wizard's last page says the transfer was cancelled.
    GetBatchValues run_values = values;
    run_values.ask_after_cancel = false;
    GetBatch batch(app, request, std::move(run_values), std::move(entries), ports);
    batch.Begin(total);
    // As with the put run, no progress dialog runs when the first step cannot be prepared; here
    // the dialog is named by the server name.
    if (batch.TransferNextFile()) ports.RunProgress(request, batch, request.server_name);
    app.EndBusy();
    return true;
}
