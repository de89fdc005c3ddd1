#pragma once
// CMultiplePutDialog: "Transfer to Archive Server". The user reviews the local files and folders
// chosen in the local panes, picks the cabinet, the selection rules, backup or archive, the time
// stamp, the retention and the store-as name, and transfers them at once: the dialog is then the
// put driver of the progress dialog (transfer/put_batch.h).
#include <QAbstractTableModel>
#include <QDialog>
#include <QHash>
#include <QIcon>
#include <functional>
#include <string>
#include <vector>

#include "scheduler/schedule_file_list.h"
#include "transfer/put_batch.h"
#include "transfer/put_list.h"
#include "transfer/put_options.h"

class CQuarlowwApp;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStatusBar;
class QTableView;
class QTimeEdit;

inline constexpr const char* kMultiplePutHelpPage = "multipleputdialog.htm";

// Control identifiers (the tool-tip table and tests find the controls by them).
inline constexpr int IDC_PUT_CABINET = 1382;
inline constexpr int IDC_PUT_LIST = 1008;
inline constexpr int IDC_PUT_MASK = 1130;
inline constexpr int IDC_PUT_EXCLUDE = 1072;
inline constexpr int IDC_PUT_STORE_AS_LABEL = 1401;
inline constexpr int IDC_PUT_STORE_AS = 1402;
inline constexpr int IDC_PUT_BACKUP = 1303;
inline constexpr int IDC_PUT_ARCHIVE = 1139;
inline constexpr int IDC_PUT_ONLY_CHANGED = 1240;
inline constexpr int IDC_PUT_SUB_FOLDERS = 1129;
inline constexpr int IDC_PUT_ARCHIVE_BIT = 1429;
inline constexpr int IDC_PUT_LAST_DAYS = 1430;
inline constexpr int IDC_PUT_DAYS = 1428;
inline constexpr int IDC_PUT_REPLACE = 1064;
inline constexpr int IDC_PUT_KEEP_OPEN = 1148;
inline constexpr int IDC_PUT_TEMP_PHRASE = 1295;
inline constexpr int IDC_PUT_SAVE_PERMISSIONS = 1376;
inline constexpr int IDC_PUT_SSR = 1427;
inline constexpr int IDC_PUT_VERSION_CONTROL = 1041;
inline constexpr int IDC_PUT_FILE_TIME = 1146;
inline constexpr int IDC_PUT_SPECIFY_TIME = 1152;
inline constexpr int IDC_PUT_NOW = 1147;
inline constexpr int IDC_PUT_DATE = 1153;
inline constexpr int IDC_PUT_TIME = 1154;
inline constexpr int IDC_PUT_RETENTION = 1050;
inline constexpr int IDC_PUT_EXPIRY = 1156;
inline constexpr int IDC_PUT_RETENTION_NUMBER = 1042;
inline constexpr int IDC_PUT_RETENTION_UNIT = 1234;
inline constexpr int IDC_PUT_EXPIRY_DATE = 1155;
inline constexpr int IDC_PUT_TRANSFER = 1071;
inline constexpr int IDC_PUT_CANCEL = 3;
inline constexpr int IDC_PUT_HELP = 1235;
inline constexpr int IDC_PUT_SCHEDULE = 1195;
inline constexpr int IDC_PUT_OPTIONS = 1075;
inline constexpr int IDC_PUT_MESSAGES = 1083;

// The list's rows over a PutList: texts, the file type's icon, grey excluded rows, the sort
// column's background.
class PutListModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    PutListModel(PutList& list, QObject* parent);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // After the list changed as a whole, or one row of it.
    void Reset() {
        beginResetModel();
        endResetModel();
    }
    void RowChanged(int row) { emit dataChanged(index(row, 0), index(row, 3)); }

    int sort_column = 0;
    std::string date_time_format;  // strftime; empty: "%Y-%m-%d %H:%M:%S"
    std::string thousands_separator = ",";

  private:
    QIcon IconOf(const PutListEntry& entry) const;

    PutList& list_;
    mutable QHash<QString, QIcon> icons_;  // by extension; one type, one icon
};

class CMultiplePutDialog : public QDialog, private PutBatchPrompts {
    Q_OBJECT
  public:
    explicit CMultiplePutDialog(CQuarlowwApp& app, QWidget* parent = nullptr);
    ~CMultiplePutDialog() override;

    // Runs the progress dialog over the request with the batch as its driver and answers its return
    // code: CTransferProgress unless another is set.
    using ProgressRunner = std::function<int(engine::TransferRequest* request, ProgressDriver* driver)>;
    void SetProgressRunner(ProgressRunner runner) { progress_runner_ = std::move(runner); }

    // "Change" mode: the dialog edits this schedule file list (not owned) and its Change button
    // writes the values back into it. Set before DoModal.
    void SetEditedFileList(CScheduledItemFileList* list) { edited_list_ = list; }

    // IDOK after a successful transfer (unless kept open) or a Change, IDCANCEL from Cancel or Close.
    int DoModal();

    // The dialog's values (read from the controls at every command, written back after a batch).
    PutDialogValues& values() { return values_; }
    const PutList& list() const { return list_; }
    // The batch's return code of the last Transfer (8 before any).
    int batch_return_code() const { return batch_rc_; }
    // The server names of the puts that told the server folder tree about themselves.
    const std::vector<std::string>& added_folder_paths() const { return added_folder_paths_; }
    QWidget* Control(int id) const;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void BuildControls();
    void OnInitDialog();
    void UpdateData(bool save);
    void ComputeTotals();
    void ShowStatistics();
    void UpdateButtons();
    void SetUpStoreAs();
    void EnableChangedControls();
    bool ValidateOptions();
    bool AskPassPhrase();

    void OnTransfer();
    // Schedule...: the dialog's values as a new schedule item in the schedule dialog.
    void OnSchedule();
    // Before a long transfer: true when the user chose to schedule it instead.
    bool OfferToSchedule();
    // Recomputes the list when the mask was edited since the last read; true when it did.
    bool FollowEditedMask();
    // Change mode (multiple_put_edit.cpp).
    void LoadEditedList();
    void ComputeEditedTotals();
    void SetUpEditMode();
    void WriteBackEditedList();
    void OnCancelButton();
    void OnOptions();
    void OnSetVersionControl();
    void OnMessages();
    void OnExclude();
    void OnIncludeSubFolders();
    void OnKillFocusMask();
    void OnOnlyChangedFiles();
    void OnChangedBy(int choice);
    void OnChangeDays();
    void OnCabinetChanged(int index);
    void OnColumnClick(int column);
    void OnListItemChanged();
    void OnTimeChoice();
    void OnRetentionChoice();

    // PutBatchPrompts
    int TransferFailed(const std::string& caption, const std::string& message,
                       bool allow_yes_to_all) override;
    void AddFolderPath(const std::string& cabinet, const std::string& server_name) override;

    PutSelectionShape Shape() const;
    std::string StoreAsText() const;

    CQuarlowwApp& app_;
    PutDialogValues values_;
    PutList list_;
    PutListModel* model_ = nullptr;
    std::vector<std::string> selection_;  // the names chosen in the local file list
    bool has_selection_ = false;
    bool sort_descending_ = false;
    bool initialised_ = false;
    std::string last_mask_;
    std::string protected_prefix_;  // the store-as part the user cannot change
    int batch_rc_ = 8;
    std::vector<std::string> added_folder_paths_;
    ProgressRunner progress_runner_;
    CScheduledItemFileList* edited_list_ = nullptr;
    std::vector<ScheduleListRow> edited_missing_;  // entries of the edited list not found now

    QComboBox* cabinet_combo_ = nullptr;
    QTableView* list_view_ = nullptr;
    QLineEdit* mask_edit_ = nullptr;
    QPushButton* exclude_button_ = nullptr;
    QLabel* store_as_label_ = nullptr;
    QLabel* store_as_prefix_ = nullptr;
    QLineEdit* store_as_edit_ = nullptr;
    QRadioButton* backup_radio_ = nullptr;
    QRadioButton* archive_radio_ = nullptr;
    QCheckBox* only_changed_box_ = nullptr;
    QCheckBox* sub_folders_box_ = nullptr;
    QRadioButton* archive_bit_radio_ = nullptr;
    QRadioButton* last_days_radio_ = nullptr;
    QSpinBox* days_spin_ = nullptr;
    QCheckBox* replace_box_ = nullptr;
    QCheckBox* keep_open_box_ = nullptr;
    QCheckBox* temp_phrase_box_ = nullptr;
    QCheckBox* save_permissions_box_ = nullptr;
    QCheckBox* ssr_box_ = nullptr;
    QPushButton* version_button_ = nullptr;
    QRadioButton* file_time_radio_ = nullptr;
    QRadioButton* specify_time_radio_ = nullptr;
    QRadioButton* now_radio_ = nullptr;
    QDateEdit* date_edit_ = nullptr;
    QTimeEdit* time_edit_ = nullptr;
    QRadioButton* retention_radio_ = nullptr;
    QRadioButton* expiry_radio_ = nullptr;
    QLineEdit* retention_edit_ = nullptr;
    QComboBox* unit_combo_ = nullptr;
    QDateEdit* expiry_edit_ = nullptr;
    QPushButton* transfer_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QPushButton* schedule_button_ = nullptr;
    QPushButton* messages_button_ = nullptr;
    QStatusBar* status_bar_ = nullptr;
};
