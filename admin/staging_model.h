#pragma once
// What the staging drive dialog shows and decides, apart from its widgets: the list's state for the
// entries FillStagingDriveList gives, and what OK does with the chosen entry. The entries are those
// of app/volumes.h: "none", then a volume's type, label and mount path in parentheses.
#include <string>
#include <vector>

inline constexpr const char* kStagingNoDrivesText =
    "There are no removable drives attached to your computer.\nPlease insert a drive.";
inline constexpr const char* kStagingSelectText =
    "Select a drive from the dropdown list or click \"Cancel\" to terminate the transfer.";
inline constexpr const char* kStagingIntroductionText =
    "You have chosen a cabinet that requires a local removable drive for storage files to reside on. "
    "\n\nSelect a drive from the drop down list or click Cancel to terminate the transfer request.";
inline constexpr const char* kStagingEmptyEntryText = "Please select a staging drive.";

struct StagingListState {
    std::vector<std::string> entries;
    std::string guidance;
    std::string caption;
    bool ok_enabled = false;
    bool list_enabled = false;
    int selected = 0;  // "none"
};

// The list after a refill; title_prefix is the product initials.
StagingListState StagingListStateOf(std::vector<std::string> entries, const std::string& title_prefix);

// What OK does with the entry: ask for one (an empty entry), stay without a word ("none"), or check
// the drive at `path`.
struct StagingOkStep {
    enum Kind { kAskForEntry, kStay, kCheck } kind = kStay;
    std::string path;
};
StagingOkStep StagingOkStepOf(const std::string& entry);
