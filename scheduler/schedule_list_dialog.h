#pragma once
// The modal "Scheduled Transfers List": one row per schedule item over a table model of plain
// rows, coloured by state, sortable by any column, with the commands on the selected items.
#include <QAbstractTableModel>
#include <QDialog>
#include <map>
#include <memory>
#include <vector>

#include "app/dialog_support.h"
#include "scheduler/schedule_dialogs.h"
#include "scheduler/schedule_list_actions.h"

class QMenu;
class QPushButton;
class QTableView;

// The rows in their shown order, with the colours and the sort column's background.
class ScheduleListModel : public QAbstractTableModel {
  public:
    ScheduleListModel(ScheduleOwner owner, QObject* parent)
        : QAbstractTableModel(parent), owner_(std::move(owner)) {}

    void SetRows(std::vector<ScheduleRow> rows);
    void Sort(int column, bool descending, int date_order);
    const ScheduleRow& Row(int row) const { return rows_[static_cast<size_t>(row)]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    ScheduleOwner owner_;
    std::vector<ScheduleRow> rows_;
    std::vector<RowRgb> colours_;
    int sort_column_ = 0;
    ColumnHeaderTips tips_;
};

class CScheduleListDIalog : public QDialog {
  public:
    // Control identifiers.
    enum : int {
        kClose = 1,
        kHelp = 3,
        kList = 1008,
        kDelete = 1189,
        kChange = 1190,
        kHold = 1191,
        kRelease = 1192,
        kViewLog = 1193,
        kCopy = 1194,
        kRunNow = 1195,
        kProperties = 1197,
        kCancel = 1198,
        kReset = 1199,
        kRefresh = 1204,
        kStopStart = 1205
    };
    // Context-menu commands.
    enum : int {
        kMenuChange = 32776,
        kMenuProperties = 32779,
        kMenuDelete = 32782,
        kMenuRunNow = 32817,
        kMenuHold = 32873,
        kMenuRelease = 32874,
        kMenuReset = 32892,
        kMenuResume = 32908
    };

    CScheduleListDIalog(CQuarlowwApp& app, ScheduleDialogHooks hooks, QWidget* parent);

    void OnInitDialog();
    void Fill();
    void OnColumnClick(int column);
    // The context menu for the current selection; nullptr when none is shown.
    std::unique_ptr<QMenu> ContextMenu();
    void RunCommand(ScheduleItemCommand command);

    QPushButton* button(int id) const;
    QTableView* list() const { return list_; }
    ScheduleListModel* model() const { return model_; }
    int sort_column() const { return sort_column_; }
    bool sort_descending() const { return sort_descending_; }

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void UpdateSelection();
    void UpdateCaption();
    void OnStopStart();
    void OnViewLog();
    std::vector<int> SelectedNumbers() const;
    std::vector<const ScheduleRow*> SelectedRows() const;

    CQuarlowwApp& app_;
    ScheduleDialogHooks hooks_;
    ScheduleListActions actions_;
    ScheduleListModel* model_ = nullptr;
    QTableView* list_ = nullptr;
    std::map<int, QPushButton*> buttons_;
    SelectionState selection_;
    int sort_column_ = 0;
    bool sort_descending_ = false;
    bool shows_start_ = false;
};
