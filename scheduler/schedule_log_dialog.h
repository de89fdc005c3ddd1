#pragma once
// The modal "Schedule Log": one day's schedule log file at a time as a virtual list of its lines,
// read in chunks only as the list shows them.
#include <QAbstractListModel>
#include <QDialog>
#include <map>
#include <string>

#include "scheduler/schedule_dialogs.h"
#include "scheduler/schedule_log_view.h"

class QTreeView;
class QMenu;
class QPushButton;

// The rows of the day's file. The row count follows the view: when a fetch finds the end, the
// rows past it are removed once the fetch is over (never inside it).
class ScheduleLogModel : public QAbstractListModel {
  public:
    ScheduleLogModel(ScheduleLogView& view, QObject* parent) : QAbstractListModel(parent), view_(view) {}

    // The row count taken again from the view (after a day change, Refresh, Bottom, Clear).
    void Reset();
    // Rows added or removed to match the view's count.
    void SyncRowCount();

    // The rows grow as the list scrolls to the last one read.
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Called with each line fetched for showing (the column widens to the widest).
    std::function<void(const QString& line)> line_shown;

  private:
    ScheduleLogView& view_;
    int rows_ = 0;
    mutable bool sync_queued_ = false;
};

class CScheduleLogDialog : public QDialog {
  public:
    enum : int {
        kClose = 1,
        kHelp = 3,
        kRefresh = 1191,
        kClearLog = 1192,
        kViewSchedule = 1194,
        kList = 1214,
        kTop = 1293,
        kBottom = 1294,
        kPreviousDay = 1295,
        kNextDay = 1296
    };
    enum : int { kCopy = 32859, kEmail = 32860, kCopyAll = 32863, kEmailAll = 32864, kReportProblem = 32878 };

    CScheduleLogDialog(CQuarlowwApp& app, ScheduleDialogHooks hooks, QWidget* parent);
    ~CScheduleLogDialog() override;

    // Set before OnInitDialog: the line to open at.
    std::string find_text;
    void OnInitDialog();
    void OnCommand(int id);
    std::unique_ptr<QMenu> ContextMenu();

    QPushButton* button(int id) const;
    QTreeView* list() const { return list_; }
    ScheduleLogModel* model() const { return model_; }
    ScheduleLogView& view() { return view_; }

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void DayChange();
    void Bottom();
    void ClearLog();
    void CopyLines(const char* code, bool all);
    void CopyAllLines(const char* code);
    // The first rows of the day (or of a cleared file) read at once.
    void FirstRows();
    void WidenColumn(const QString& line);
    void ShowFailure(const std::string& text);

    CQuarlowwApp& app_;
    ScheduleDialogHooks hooks_;
    ScheduleLogView view_;
    ScheduleLogModel* model_ = nullptr;
    QTreeView* list_ = nullptr;
    std::map<int, QPushButton*> buttons_;
    int column_width_ = 256;
    bool initialised_ = false;
};
