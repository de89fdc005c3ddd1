#pragma once
// CScheduledItemFileListDialog: "File Lists" of one schedule item, a header row per list and
// indented rows for its entries. Remove takes files or whole lists off the item, Properties shows
// a listed local file, Change opens a list in the transfer dialog of its direction. It works on
// the item it is given (the schedule dialog's copy): nothing is stored until that dialog's OK.
#include <QAbstractTableModel>
#include <QDialog>
#include <vector>

#include "scheduler/schedule_file_list_rows.h"

class CQuarlowwApp;
class CScheduledItem;
class QPushButton;
class QTableView;

inline constexpr const char* kFileListHelpPage = "filelistdialog.htm";

inline constexpr int IDC_FILELIST_CLOSE = 1;
inline constexpr int IDC_FILELIST_LIST = 1347;
inline constexpr int IDC_FILELIST_REMOVE = 1348;
inline constexpr int IDC_FILELIST_CHANGE = 1349;
inline constexpr int IDC_FILELIST_HELP = 1351;
inline constexpr int IDC_FILELIST_PROPERTIES = 1372;

class FileListRowsModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    using QAbstractTableModel::QAbstractTableModel;
    void SetRows(std::vector<FileListRow> rows);
    const std::vector<FileListRow>& rows() const { return rows_; }
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    std::vector<FileListRow> rows_;
};

class CScheduledItemFileListDialog : public QDialog {
    Q_OBJECT
  public:
    explicit CScheduledItemFileListDialog(CQuarlowwApp& app, QWidget* parent = nullptr);

    void SetItem(CScheduledItem* item) { item_ = item; }
    int DoModal();
    QWidget* Control(int id) const;
    const FileListRowsModel& model() const { return *model_; }

    void OnRemove();
    void OnProperties();
    void OnChange();

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void Fill();
    void OnSelectionChanged();
    std::vector<int> SelectedRows() const;

    CQuarlowwApp& app_;
    CScheduledItem* item_ = nullptr;
    FileListRowsModel* model_ = nullptr;
    QTableView* view_ = nullptr;
    QPushButton* remove_button_ = nullptr;
    QPushButton* properties_button_ = nullptr;
    QPushButton* change_button_ = nullptr;
};
