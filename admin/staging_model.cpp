/*
 * Turns a refilled volume list into what the dialog shows, and turns the text chosen on OK into
 * its next step.
 */
#include "admin/staging_model.h"

#include "app/volumes.h"

StagingListState StagingListStateOf(std::vector<std::string> entries, const std::string& title_prefix) {
    StagingListState state;
    state.entries = std::move(entries);
    // Only "none" (or nothing at all, when the list could not be read): nothing to choose.
    const bool none_only = state.entries.size() <= 1;
    state.guidance = none_only ? kStagingNoDrivesText : kStagingSelectText;
    state.caption = title_prefix + (none_only ? " Insert a removable drive" : " Select a removable drive");
    // For {"none"} the caption ends " Insert a removable drive" and OK stays off; for {"none", one
    // drive} both controls are on, yet "none" is still selected.
    state.ok_enabled = state.list_enabled = !none_only;
    state.selected = 0;
    return state;
}

StagingOkStep StagingOkStepOf(const std::string& entry) {
    StagingOkStep step;
    if (entry.empty()) {
        step.kind = StagingOkStep::kAskForEntry;
        return step;
    }
    step.path = VolumeEntryPath(entry);
    step.kind = step.path.empty() ? StagingOkStep::kStay : StagingOkStep::kCheck;
    return step;
}
