// The archiving dialog's way into the scheduler: Schedule..., and the offer to schedule a transfer
// that would take long.
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cstdio>

#include "app/application.h"
#include "app/dialog_helpers.h"
#include "engine/answers.h"
#include "scheduler/schedule_dialog.h"
#include "scheduler/schedule_item.h"
#include "scheduler/schedule_transfer_msg_dialog.h"
#include "transfer/multiple_put_dialog.h"

namespace {

// A transfer estimated to take longer than this many seconds is offered as a schedule.
constexpr double kRunAsScheduleSeconds = 300.0;

// Choice 0 gives "File", 2 gives "Transfer Time", and any other value prints the specified date
// and time as yyyymmdd:hhmmss. Each field is cut by a modulo to its width, so the text always fits
// the buffer: a month of 3 prints as 03, and a year of 12345 keeps only 2345.
std::string TimeChoiceText(const PutDialogValues& v) {
    if (v.time_choice == 0) return "File";
    if (v.time_choice == 2) return "Transfer Time";
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d:%02d%02d%02d", v.specified_date.wYear % 10000,
                  v.specified_date.wMonth % 100, v.specified_date.wDay % 100, v.specified_time.wHour % 100,
                  v.specified_time.wMinute % 100, v.specified_time.wSecond % 100);
    return text;
}

}  // namespace

// Returns false when the mask is the one the totals were last computed for. Otherwise an empty
// mask is first filled with *.* in the edit and then reread. The totals and buttons are rebuilt
// for the list that is shown, and true tells the caller that the list changed.
bool CMultiplePutDialog::FollowEditedMask() {
    if (values_.mask == last_mask_) return false;
    if (values_.mask.empty()) mask_edit_->setText(QStringLiteral("*.*"));
    UpdateData(true);
    last_mask_ = values_.mask;
    if (edited_list_)
        ComputeEditedTotals();
    else
        ComputeTotals();
    UpdateButtons();
    return true;
}

// Offers only when the application's RunAsScheduleMsg is set and the estimated storing time for
// the list's total bytes exceeds 300 seconds. It returns true once the prompt is accepted and
// OnSchedule has run, even if no schedule was then saved.
bool CMultiplePutDialog::OfferToSchedule() {
    if (!app_.RunAsScheduleMsg) return false;
    if (!(EstimateTransferSeconds(static_cast<int64_t>(list_.totals().bytes), kDirectionStoring) >
          kRunAsScheduleSeconds))
        return false;
    CScheduleTransferMsgDialog prompt(app_, this);
    if (prompt.DoModal() != static_cast<int>(engine::IDOK)) return false;
    OnSchedule();
    return true;
}

void CMultiplePutDialog::OnSchedule() {
    UpdateData(true);
    // A mask edited since the last totals only refreshes the list here; the user has to ask for
    // the schedule again.
    if (FollowEditedMask()) return;
    // The schedule takes every file of the selection: the rule applies when it runs. The list
    // shows the rule again whichever way this ends.
    const bool only_changed = values_.only_changed;
    // This is a scope guard: its destructor turns the rule back on and recomputes the totals and
    // buttons on every return below. That includes a failed validation and a cancelled schedule
    // dialog.
    struct RuleBack {
        CMultiplePutDialog& d;
        bool on;
        ~RuleBack() {
            if (!on) return;
            d.values_.only_changed = true;
            d.ComputeTotals();
            d.UpdateButtons();
        }
    } rule_back{*this, only_changed};
    // The totals are computed with the rule off so that the list holds every file. The flag is set
    // back at once so that validation still sees the user's choice.
    if (only_changed) {
        values_.only_changed = false;
        ComputeTotals();
        values_.only_changed = true;
    }

    values_.passphrase = app_.GetCurrentPassPhrase();
    values_.passphrase_stamp = app_.GetCurrentPassPhraseStamp();
    values_.passphrase_checksum = app_.GetCurrentPassPhraseChecksum();
    if (!ValidateOptions()) return;

    ScheduleDialogValues v;
    // Each row's flags combine the folder and excluded bits: an excluded folder carries both, and
    // a plain file carries 0.
    v.rows.reserve(list_.entries().size());
    for (const PutListEntry& e : list_.entries())
        v.rows.push_back({(e.folder ? kRowFolder : 0u) | (e.excluded ? kRowExcluded : 0u), e.name});
    v.local_folder = values_.base_folder;
    v.archiving_list = true;
    v.archive_mode = values_.backup_or_archive == 1;
    v.replace = values_.replace ? 1 : 0;
    v.image_mode = true;
    v.modified_timestamp = TimeChoiceText(values_);
    v.expiry_chosen = values_.retention_choice;
    // Retention choice 0 sends the number with its unit (see the unit below); any other choice
    // sends the expiry text with an empty unit.
    v.retention_value = values_.retention_choice == 0 ? values_.retention_number : values_.expiry_text;
    v.cabinet = values_.cabinet;
    v.class_name = values_.class_name;
    v.pass_phrase = values_.passphrase;
    v.include_sub_folders = values_.include_sub_folders;
    v.folder = values_.base_folder;
    v.file_mask = values_.mask;
    v.compress = app_.Compress;
    v.retention_unit = values_.retention_choice == 0 ? values_.retention_unit : std::string();
    v.only_changed = only_changed;
    v.enterprise = app_.enterprise;
    v.userid = app_.userid;
    v.keep_versions = false;
    v.permissions = values_.save_permissions;
    v.entries_mode = values_.entries_mode;
    v.direction = 0;
    v.sub_folder_depth = 1;
    v.store_as = values_.store_as;
    v.store_as_flag = values_.store_as_option;
    v.keep_path = values_.keep_path_option;
    v.as_local_file = false;
    v.single_retrieval = values_.single_retrieval;
    v.only_changed_rule = values_.changed_by;
    // The clamp keeps the int cast in range: a value above a million becomes 1,000,000, and a
    // negative one becomes 0.
    v.days = static_cast<int>(std::clamp<int64_t>(ReadLeadingInt64(values_.days), 0, 1'000'000));
    CScheduledItem item;
    item.SetFromDialog(v);

    CScheduleDialog schedule(app_, this);
    schedule.SetItem(item);
    // A cancelled schedule leaves this dialog open; the guard still restores the rule.
    if (schedule.DoModal() != static_cast<int>(engine::IDOK)) return;
    // Scheduled: the dialog closes even when it was to be kept open.
    done(static_cast<int>(engine::IDOK));
}
