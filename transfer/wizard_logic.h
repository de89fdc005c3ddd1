#pragma once
// The transfer wizard without its widgets: which page follows which for each direction, which
// wizard buttons a page offers, the options check, the review text, the run list a chosen set of
// files and folders stands for, the put driver of a To-Archive run, the names the server pages
// list and the readers of what comes back, and the entries a From-Archive run retrieves. Plain
// C++; boxes go through timed_message_box, the questions that need a window through
// WizardRunPorts.
//
// A listing line, counted from 0: size (0, 5), modified (6, 15), captured (22, 15), discard
// (38, 8), then fields at 47, 49 (recfm), 55 (lrecl), 61 and 67 the pages do not show, and the
// name from 73 to the end. A folder's line begins with "<dir>".
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/get_batch.h"
#include "transfer/get_model.h"
#include "transfer/progress_driver.h"

class CCabinet;
class CQuarlowwApp;
namespace engine {
struct TransferRequest;
}

// ---- pages and buttons ----

// The pages by their place in the full sheet; the second server-file page of the full sheet is
// never reached and has no id.
inline constexpr int kWizardDirectionPage = 0;
inline constexpr int kWizardLocalFilesPage = 1;
inline constexpr int kWizardCabinetPage = 3;
inline constexpr int kWizardFolderPage = 4;
inline constexpr int kWizardServerFilesPage = 5;
inline constexpr int kWizardOptionsPage = 6;
inline constexpr int kWizardReviewPage = 7;
inline constexpr int kWizardCompletePage = 8;

// The direction chosen on the first page.
inline constexpr int kWizardFromArchive = 0;
inline constexpr int kWizardToArchive = 1;

// The pages a direction shows, in order (the first page included).
std::vector<int> WizardPageOrder(int direction);
// The page after `page` for the direction; -1 after the last and before a direction is chosen.
int WizardNextPage(int page, std::optional<int> direction);

struct WizardButtons {
    bool back = false;
    bool next = false;
    bool finish = false;
};
// The wizard buttons a page enables when it shows; the local-file page offers Back and Next only
// while its list holds an entry, and nothing at all once emptied again.
WizardButtons WizardButtonsOf(int page, bool local_list_empty, bool local_list_emptied);

// ---- options ----

inline constexpr const char* kWizardInvalidPeriodText =
    "Invalid Retention Period. Period must end before year 2200.";
inline constexpr int kWizardMaxRetentionDays = 99'999;
inline constexpr int kWizardLastYear = 2199;

// The options page's check of a To-Archive run's period: ValidateRetention's own refusal comes
// first, then kWizardInvalidPeriodText for that and for a count of other than 1-7 digits, more than
// 99,999 days, fewer than 0, or an end after 2199. False after the boxes.
bool CheckWizardRetention(const std::string& number, const std::string& unit, std::time_t now);

// ---- review ----

struct WizardReview {
    int direction = kWizardToArchive;
    std::string cabinet;
    std::string retention_number, retention_unit;
    bool replace = false;
    std::vector<std::string> entries;  // the local-file list (To Archive)
    std::string target_folder;         // the local folder a From-Archive run fills
};
std::vector<std::string> WizardReviewLines(const WizardReview& review);

// ---- the run list ----

struct WizardRunList {
    std::vector<std::string> paths;  // files and folder steps, in order
    int64_t total_bytes = 0;
};
// The chosen entries as the paths of the batch: a missing entry asks Abort, Retry or Ignore; a
// folder is walked with every file below it (links to folders are not entered), and a folder
// without a file directly in it is a step of its own; a name the server cannot take is told and
// skipped. Abort (or Cancel of that message) ends the collection with what it has.
WizardRunList CollectWizardRunList(const std::vector<std::string>& entries);

// ---- the put driver ----

// What the run needs of the windows.
class WizardRunPorts : public GetBatchPrompts {
  public:
    // The pass phrase for an encrypting cabinet when the user has none: false when cancelled.
    virtual bool AskPassPhrase(std::string* phrase) = 0;
    // Runs the progress dialog over the request with the driver; its return code.
    virtual int RunProgress(engine::TransferRequest& request, ProgressDriver& driver,
                            const std::string& file_name) = 0;
};

// The longest server name a put may carry.
inline constexpr size_t kWizardLongestServerName = 251;

struct WizardPutValues {
    std::string cabinet;
    std::string class_name = "FILE";
    std::string retention_number = "7";
    std::string retention_unit = "Years";
    bool replace = false;
    std::string passphrase;
    int64_t passphrase_stamp = 0;
    uint32_t passphrase_checksum = 0;
    std::time_t now = 0;
};

// " RETPD=" and the days, " replace" after it when existing files are replaced.
std::string WizardOptionSuffix(const WizardPutValues& values);
// The option text of a put: empty for a folder.
std::string WizardOptionText(bool folder, const std::string& time_text, int64_t size,
                             const std::string& suffix);
// A length in characters (UTF-8 sequences count once).
size_t CharacterCount(std::string_view text);

class WizardPutBatch : public ProgressDriver {
  public:
    WizardPutBatch(CQuarlowwApp& app, engine::TransferRequest& request, WizardPutValues values,
                   GetBatchPrompts& prompts);

    DriverKind Kind() const override { return DriverKind::kWizard; }
    // Sets the request up for the batch of the run list.
    void Begin(WizardRunList list);
    bool TransferNextFile() override;
    int AfterTransfer(int return_code, bool cancelling) override;

    const std::vector<std::string>& paths() const { return paths_; }
    const std::string& current_path() const { return current_path_; }
    int steps_sent() const { return steps_sent_; }
    bool yes_to_all() const { return yes_to_all_; }
    // Set when the batch stopped before its end (a long name, the staging drive).
    bool stopped() const { return stopped_; }

  private:
    bool Stop();

    CQuarlowwApp& app_;
    engine::TransferRequest& request_;
    WizardPutValues values_;
    GetBatchPrompts& prompts_;
    std::string suffix_;
    std::vector<std::string> paths_;
    size_t next_ = 0;
    std::string current_path_;
    bool current_folder_ = false;
    bool yes_to_all_ = false;
    bool staging_checked_ = false;
    bool stopped_ = false;
    int steps_sent_ = 0;
};

// Whether a put into the cabinet encrypts (an unknown cabinet does).
bool WizardPutEncrypts(const CCabinet* cabinet);

// The To-Archive run of the review page's Next: the pass phrase asked for when one is needed (false
// when the user cancelled it or another request is busy: nothing ran), the run list collected,
// the progress dialog over the batch when it has a first step. True: the wizard goes on.
bool RunWizardToArchive(CQuarlowwApp& app, WizardPutValues values, const std::vector<std::string>& entries,
                        WizardRunPorts& ports);

// ---- the server pages ----

// The name a folder page listing asks for: the folder of the selection ("cabinet/a/b") in the
// server's form and "\*", "*" alone for the cabinet itself.
std::string WizardFolderListName(const std::string& selection);
// The name the file page lists: the server folder ("\" between levels) + "\" + mask, the mask alone
// at the top.
std::string WizardFileListName(const std::string& server_folder, const std::string& mask);

inline constexpr size_t kWizardNameColumn = 73;

// The sub-folder names of a folder listing: its "<dir>" lines of at least 74 characters, looked at
// up to their 255th character, sorted without regard to case.
std::vector<std::string> FillFolder(const std::vector<std::string>& lines);

// One file line the file page shows. Fields are read from the line when shown.
struct WizardListingRow {
    std::string line;
    std::string_view Name() const;
    std::string_view Size() const;
    std::string_view Modified() const;
    std::string_view Captured() const;
    std::string_view Discard() const;
    std::string_view Recfm() const;
    std::string_view Lrecl() const;
};
// The rows of a file listing: a header restarts them, trailers, folders and lines of 73
// characters or fewer show nothing.
std::vector<WizardListingRow> ParseServerListing(const std::vector<std::string>& lines);

// The entries a From-Archive run retrieves: every row (selected null) or the selected ones, names
// the local side cannot take left out. modified in the application's form for the date order;
// recfm and lrecl for the class "DSN".
std::vector<GetEntry> WizardGetEntries(const std::vector<WizardListingRow>& rows,
                                       const std::vector<size_t>* selected, bool dsn, int date_order);

// The From-Archive run: the retrieving batch over the entries into the values' target; a cancel
// the user confirmed ends it without asking whether to go on. False when another request is busy;
// true (the wizard goes on) also when there was nothing to retrieve.
bool RunWizardFromArchive(CQuarlowwApp& app, const GetBatchValues& values, std::vector<GetEntry> entries,
                          WizardRunPorts& ports);
