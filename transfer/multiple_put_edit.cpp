// The archiving dialog as the editor of a schedule's archiving file list ("Change" mode): the
// list's values and entries in, the dialog's values written back by Change.
#include <sys/stat.h>

#include <QCheckBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "app/application.h"
#include "app/cabinet.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "scheduler/schedule_file_list.h"
#include "transfer/multiple_put_dialog.h"

namespace {

// Reads count characters starting at at as a decimal number, or gives 0 when the text is too
// short. For example, "12345678" with at 4 and count 2 gives 56, and with at 7 and count 2 gives
// 0, because that needs 9 characters.
int Digits(const std::string& text, size_t at, size_t count) {
    if (text.size() < at + count) return 0;
    return std::atoi(text.substr(at, count).c_str());
}

}  // namespace

// edited_list_ is dereferenced without a check, so SetEditedFileList must have been called. The
// expiry and specified date and time go straight into their controls, so the controls must already
// exist.
void CMultiplePutDialog::LoadEditedList() {
    const CScheduledItemFileList& list = *edited_list_;
    PutDialogValues& v = values_;
    v.entries_mode = false;
    v.replace = list.replace != 0;
    v.base_folder = list.local_folder;
    // The base folder always ends with '/' so that base_folder + name forms a path below it; an
    // empty folder becomes "/".
    if (v.base_folder.empty() || v.base_folder.back() != '/') v.base_folder += '/';
    v.cabinet = list.cabinet;
    v.class_name = list.class_name;
    v.mask = list.file_mask;
    v.backup_or_archive = list.archive ? 1 : 0;
    v.include_sub_folders = list.include_sub_folders != 0;
    v.only_changed = list.only_changed != 0;
    v.changed_by = list.only_changed_rule != 0 ? 1 : 0;
    v.days = std::to_string(list.days);
    // In this mode the box reads "Use saved passphase": checked, the phrase saved with the list.
    v.temporary_passphrase = list.runtime_pass_phrase == 0;
    v.save_permissions = list.permissions != 0;
    v.passphrase = list.saved_pass_phrase;
    if (list.retention_mode) {
        v.retention_choice = 0;
        v.retention_number = list.retention_value;
        v.retention_unit = list.retention_unit;
    } else {
        v.retention_choice = 1;
        // A non-retention value is read as four year digits, two month digits and two day digits.
        // Too short or non-numeric text gives 0 parts, an invalid QDate, and the control keeps its
        // current date.
        const QDate expiry(Digits(list.retention_value, 0, 4), Digits(list.retention_value, 4, 2),
                           Digits(list.retention_value, 6, 2));
        if (expiry.isValid()) expiry_edit_->setDate(expiry);
    }
    if (list.modified_timestamp == "File") {
        v.time_choice = 0;
    } else if (list.modified_timestamp == "Transfer Time") {
        v.time_choice = 2;
    } else {
        // Any other text is read in the layout WriteBackEditedList writes: date digits at 0 to 7,
        // a separator at 8, and hour, minute and second digits from 9. Invalid parts leave their
        // control unchanged.
        v.time_choice = 1;
        const std::string& t = list.modified_timestamp;
        const QDate date(Digits(t, 0, 4), Digits(t, 4, 2), Digits(t, 6, 2));
        const QTime time(Digits(t, 9, 2), Digits(t, 11, 2), Digits(t, 13, 2));
        if (date.isValid()) date_edit_->setDate(date);
        if (time.isValid()) time_edit_->setTime(time);
    }
    v.single_retrieval = list.single_retrieval != 0;
    v.store_as_option = list.store_as_flag != 0;
    v.keep_path_option = list.keep_path != 0;
    v.store_as = list.store_as;
    last_mask_ = v.mask;

    // The list's files and folders are the selection; without any, the base folder by the mask.
    selection_.clear();
    edited_missing_.clear();
    // Entries mode holds only when the list names files or folders; otherwise the rows come from
    // the base folder filtered by the mask.
    has_selection_ = !list.files.empty() || !list.folders.empty();
    if (has_selection_) {
        v.entries_mode = true;
        // Excluded files are checked too. Those still present join selection_ so they become rows
        // that ComputeEditedTotals marks excluded; missing excluded names are dropped.
        for (const auto* names : {&list.files, &list.folders, &list.excluded_files}) {
            for (const std::string& name : *names) {
                struct stat data {};
                if (::stat((v.base_folder + name).c_str(), &data) != 0) {
                    // Kept as it was: a file that is away now is still the schedule's.
                    CQuarlowwApp::ReportFolderSearchError(v.base_folder + name);
                    if (names != &list.excluded_files)
                        edited_missing_.push_back({names == &list.folders ? kRowFolder : 0u, name});
                    continue;
                }
                selection_.push_back(name);
            }
        }
    }

    const CCabinet* cabinet = app_.FindCabinet(v.cabinet);
    // The user is asked only when the cabinet is found and either option differs from the saved
    // one; any answer but Yes keeps the saved options.
    if (cabinet &&
        (cabinet->GetStoreAs() != v.store_as_option || cabinet->GetKeepPath() != v.keep_path_option) &&
        engine::timed_message_box("Cabinet options \"Store As\" and \"Keep Path\" have changed since the "
                                  "schedule was created.\n\nDo "
                                  "you want use the new values?\n\nClick \"YES\" to use the new values or "
                                  "\"NO\" to keep the existing "
                                  "values.",
                                  engine::MB_YESNO | engine::MB_ICONEXCLAMATION, 0) == engine::IDYES) {
        v.store_as_option = cabinet->GetStoreAs();
        v.keep_path_option = cabinet->GetKeepPath();
    }
}

// only_changed is cleared just around ComputeTotals so that every entry becomes a row, then
// restored so the saved rule is unchanged. Each excluded name is then matched against every row.
void CMultiplePutDialog::ComputeEditedTotals() {
    // Every entry of the list is shown; the only-changed rule is the run's.
    const bool only_changed = values_.only_changed;
    values_.only_changed = false;
    ComputeTotals();
    values_.only_changed = only_changed;
    for (const std::string& name : edited_list_->excluded_files) {
        const auto& entries = list_.entries();
        for (size_t r = 0; r < entries.size(); ++r)
            if (entries[r].name == name && !entries[r].excluded)
                list_.SetExcluded(r, true, values_.base_folder, values_.mask);
    }
    model_->Reset();
    ShowStatistics();
}

// In Change mode scheduling and keep-open do not apply, and the pass-phrase box means the opposite
// of its transfer meaning.
void CMultiplePutDialog::SetUpEditMode() {
    transfer_button_->setText(QStringLiteral("Change"));
    schedule_button_->setEnabled(false);
    keep_open_box_->setEnabled(false);
    temp_phrase_box_->setText(QStringLiteral("Use saved passphase"));
}

// Writes back in the reverse mapping of LoadEditedList, so a load followed by a write-back
// round-trips the retention, time and pass-phrase fields.
void CMultiplePutDialog::WriteBackEditedList() {
    CScheduledItemFileList& list = *edited_list_;
    const PutDialogValues& v = values_;
    if (v.retention_choice == 0) {
        list.retention_mode = 1;
        list.retention_value = v.retention_number;
        list.retention_unit = v.retention_unit;
    } else {
        list.retention_mode = 0;
        list.retention_value = v.expiry_text;
    }
    list.SetReplaceMode(v.replace ? 1 : 0);
    list.file_mask = v.mask;
    list.archive = v.backup_or_archive == 1;
    list.include_sub_folders = v.include_sub_folders;
    list.only_changed = v.only_changed;
    list.only_changed_rule = v.changed_by;
    // Clamped before the cast to int: a negative count becomes 0 and anything above 1,000,000
    // becomes 1,000,000.
    list.days = static_cast<int>(std::clamp<int64_t>(ReadLeadingInt64(v.days), 0, 1'000'000));
    list.permissions = v.save_permissions;
    list.single_retrieval = v.single_retrieval;
    list.runtime_pass_phrase = !v.temporary_passphrase;
    // The saved phrase is taken from the application's current pass phrase, not from the dialog's
    // passphrase value.
    list.saved_pass_phrase = app_.GetCurrentPassPhrase();
    if (v.time_choice == 0) {
        list.modified_timestamp = "File";
    } else if (v.time_choice == 2) {
        list.modified_timestamp = "Transfer Time";
    } else {
        char text[32];
        // Each modulo keeps its field within its width so the text stays 15 characters; a year of
        // 12345 is written as 2345.
        std::snprintf(text, sizeof text, "%04d%02d%02d:%02d%02d%02d", v.specified_date.wYear % 10000,
                      v.specified_date.wMonth % 100, v.specified_date.wDay % 100,
                      v.specified_time.wHour % 100, v.specified_time.wMinute % 100,
                      v.specified_time.wSecond % 100);
        list.modified_timestamp = text;
    }
    // The current rows carry their folder and excluded flags, with the missing entries after them;
    // ClearEntries comes first so AddEntry replaces the list's entries rather than appending to
    // them.
    std::vector<ScheduleListRow> rows;
    rows.reserve(list_.entries().size() + edited_missing_.size());
    for (const PutListEntry& e : list_.entries())
        rows.push_back({(e.folder ? kRowFolder : 0u) | (e.excluded ? kRowExcluded : 0u), e.name});
    rows.insert(rows.end(), edited_missing_.begin(), edited_missing_.end());
    list.ClearEntries();
    list.AddEntry(rows, v.entries_mode);
    list.cabinet = v.cabinet;
    list.store_as = v.store_as;
    list.store_as_flag = v.store_as_option;
    list.keep_path = v.keep_path_option;
}
