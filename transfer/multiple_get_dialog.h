#pragma once
// CMultipleGetDialog: "Transfer Multiple Files from Archive". The server files the user chose (or
// the current server folder as a whole) are listed through the progress dialog, narrowed by mask,
// exclusions and sub-folder depth, and retrieved into a local folder, file or (restore) the
// folders they came from. The lists are transfer/get_model.h, the retrieval transfer/get_batch.h.
#include <QAbstractTableModel>
#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "transfer/get_batch.h"
#include "transfer/get_model.h"
#include "transfer/transfer_dialogs.h"

class CQuarlowwApp;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTableView;
class CScheduledItemFileList;

inline constexpr const char* kMultipleGetHelpPage = "multiplegetdialog.htm";

inline constexpr int IDC_GET_LIST = 1008;
inline constexpr int IDC_GET_MASK = 1391;
inline constexpr int IDC_GET_EXCLUDE = 1091;
inline constexpr int IDC_GET_TARGET = 1095;
inline constexpr int IDC_GET_TARGET_LABEL = 1211;
inline constexpr int IDC_GET_BROWSE = 1296;
inline constexpr int IDC_GET_REPLACE_NO = 1401;
inline constexpr int IDC_GET_REPLACE_YES = 1402;
inline constexpr int IDC_GET_REPLACE_OLDER = 1404;
inline constexpr int IDC_GET_SUB_NONE = 1396;
inline constexpr int IDC_GET_SUB_ALL = 1397;
inline constexpr int IDC_GET_SUB_NEXT = 1398;
inline constexpr int IDC_GET_KEEP_LOCAL = 1098;
inline constexpr int IDC_GET_KEEP_OPEN = 1097;
inline constexpr int IDC_GET_MODIFIED_ORIGINAL = 1116;
inline constexpr int IDC_GET_MODIFIED_NOW = 1117;
inline constexpr int IDC_GET_CREATED_ORIGINAL = 1118;
inline constexpr int IDC_GET_CREATED_NOW = 1119;
inline constexpr int IDC_GET_PRESENTATION = 1362;
inline constexpr int IDC_GET_TRANSFER = 1092;
inline constexpr int IDC_GET_CANCEL = 1093;
inline constexpr int IDC_GET_HELP = 1237;
inline constexpr int IDC_GET_SCHEDULE = 1165;
inline constexpr int IDC_GET_MESSAGES = 1094;

// The list's rows over the model's items: texts, icons, grey excluded rows, the sort column's
// background.
class GetItemsModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    GetItemsModel(const GetModel& model, QObject* parent) : QAbstractTableModel(parent), model_(model) {}
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void Reset() {
        beginResetModel();
        endResetModel();
    }
    bool dsn = false;
    int sort_column = 0;

  private:
    const GetModel& model_;
};

class CMultipleGetDialog : public QDialog, private GetBatchPrompts {
    Q_OBJECT
  public:
    CMultipleGetDialog(CQuarlowwApp& app, const GetDialogOptions& options, QWidget* parent = nullptr);
    ~CMultipleGetDialog() override;

    // File-list edit mode: the dialog edits this schedule retrieval list (not owned) and its Change
    // button writes the values back into it. Set before DoModal.
    void SetEditedFileList(CScheduledItemFileList* list) { edited_list_ = list; }

    // IDOK after a retrieval that ended with return code 0 (unless kept open) or a Change,
    // IDCANCEL otherwise.
    int DoModal();

    const GetModel& model() const { return model_; }
    const GetBatchValues& values() const { return values_; }
    int batch_return_code() const { return batch_rc_; }
    QWidget* Control(int id) const;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    class ListingDriver;
    void BuildControls();
    void OnInitDialog();
    void UpdateData(bool save);
    void RefreshFileList();
    void RequestListing();
    void AfterModelChange();
    void ShowSubFolderOption();
    bool IsValidLocalName();

    void OnTransfer();
    // Schedule...: the dialog's values as a new schedule item in the schedule dialog.
    void OnSchedule();
    // File-list edit mode (multiple_get_edit.cpp).
    void LoadEditedList();
    void SetUpEditMode();
    void WriteBackEditedList();
    void OnExclude();
    void OnMaskKillFocus();
    void OnBrowse();
    void OnSubFolders(int choice);
    void OnColumnClick(int column);
    void OnListItemChanged();
    void OnMessages();

    // GetBatchPrompts
    int Replace(const std::string& text) override;
    int TransferFailed(const std::string& caption, const std::string& message,
                       bool allow_yes_to_all) override;
    uint32_t ConfirmFolder(const std::string& question) override;

    CQuarlowwApp& app_;
    GetDialogOptions options_;
    GetModel model_;
    GetBatchValues values_;
    CScheduledItemFileList* edited_list_ = nullptr;
    GetItemsModel* items_ = nullptr;
    bool initialised_ = false;
    bool selection_based_ = false;
    bool sort_descending_ = false;
    int batch_rc_ = 8;
    std::string last_mask_;
    std::string single_file_tip_;

    QTableView* list_view_ = nullptr;
    QLineEdit* mask_edit_ = nullptr;
    QPushButton* exclude_button_ = nullptr;
    QLabel* target_label_ = nullptr;
    QLineEdit* target_edit_ = nullptr;
    QPushButton* browse_button_ = nullptr;
    QRadioButton* replace_radios_[3] = {};
    QRadioButton* sub_radios_[3] = {};
    QCheckBox* keep_local_box_ = nullptr;
    QCheckBox* keep_open_box_ = nullptr;
    QRadioButton* modified_radios_[2] = {};
    QRadioButton* created_radios_[2] = {};
    QComboBox* presentation_combo_ = nullptr;
    QPushButton* transfer_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QPushButton* schedule_button_ = nullptr;
    QPushButton* messages_button_ = nullptr;
    QStatusBar* status_bar_ = nullptr;
};
