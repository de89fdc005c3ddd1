#pragma once
// CQuarlowView2: the entries of the current server folder as the archive server lists them, for
// the masks of the selection, with the commands on the selected entries (open, view, retrieve,
// restore, delete, rename, document links, the scheduled-retrieval mark, version control and
// previous versions). One model over the parsed listing serves a table for the details style and
// a list for the icon and list styles; they share one selection.
#include <QAbstractTableModel>
#include <QPoint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "window/pane_view.h"
#include "window/server_listing.h"

class QListView;
class QMenu;
class QStackedLayout;
class QTableView;

namespace server_file_commands {
inline constexpr int kOpen = 32775;
inline constexpr int kOpenAscii = 32890;
inline constexpr int kRestore = 32799;
inline constexpr int kTransfer = 32780;
inline constexpr int kView = 32785;
inline constexpr int kViewAscii = 105;
inline constexpr int kRefresh = 32783;
inline constexpr int kDelete = 32782;
inline constexpr int kRename = 32796;
inline constexpr int kCopyDocLink = 32910;
inline constexpr int kSretPending = 32919;
inline constexpr int kSretDone = 32920;
inline constexpr int kSretClear = 32921;
inline constexpr int kVersionControl = 32879;
inline constexpr int kTransferPrevious = 32881;
inline constexpr int kRestorePrevious = 32880;
inline constexpr int kDeletePrevious = 32882;
}  // namespace server_file_commands

class CQuarlowView2;

// The rows of the list: the ".." entry first while inside a folder, then the stored lines in the
// store's order.
class ServerFileModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit ServerFileModel(CQuarlowView2& pane) : pane_(pane) {}
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // Everything shown changes at once (a new listing, a new order, new columns): the store
    // changes between the two calls.
    void BeginReset() { beginResetModel(); }
    void EndReset(bool up_entry);
    void Reset(bool up_entry) {
        BeginReset();
        EndReset(up_entry);
    }
    // A new order of the stored lines; the selection stays on the same entries.
    void Sort(server_listing::Field field, bool descending);
    bool has_up_entry() const { return up_entry_; }
    std::string_view LineOf(int row) const;
    bool IsUpRow(int row) const { return up_entry_ && row == 0; }
    // Today's red limit; set with each listing, so cells need no clock.
    void SetRedDeadline(int yyyymmdd) { red_deadline_ = yyyymmdd; }
    bool IsRed(int row) const;

  private:
    CQuarlowView2& pane_;
    bool up_entry_ = false;
    int red_deadline_ = 0;
};

class CQuarlowView2 : public PaneView {
    Q_OBJECT
  public:
    CQuarlowView2(CQuarlowwApp& app, CQuarlowwDoc& doc, const QString& name, int number,
                  std::string help_page, QWidget* parent = nullptr);
    ~CQuarlowView2() override;

    void OnInitialUpdate() override;
    void OnUpdate() override;
    std::optional<CommandUI> OnUpdateCommand(int command) override;
    bool OnCommand(int command) override;

    // The application's calls.
    void RefreshServerFiles() override { Refresh(); }
    void ClearServerFiles() override { ClearList(); }
    // The last request ended: a list that shows another cabinet or folder than the current one
    // is listed again, so that it names what the folder tree and the status bar name.
    void RequestEnded() override;
    void Refresh();
    void ClearList();

    // The clock the discard dates are measured against (tests set their own).
    void SetClock(std::function<std::time_t()> clock) { clock_ = std::move(clock); }

    // What the tests look at.
    // Entries dragged from here are retrieved where they are dropped on the local panes; nothing
    // drops here.
    void BeginFilesDrag(class QAbstractItemView* view, const QPoint& press);
    DragFeedback DragOver(const QPoint& global) override;

    QTableView* table() const { return table_; }
    QListView* list() const { return list_; }
    ServerFileModel* model() const { return model_; }
    QMenu* context_menu() const { return menu_; }
    const server_listing::ListingStore& store() const { return store_; }
    const server_listing::ServerColumns& columns() const { return columns_; }
    server_listing::Field sort_field() const { return sort_field_; }
    bool sort_descending() const { return sort_descending_; }
    // The cell text of a row (view row, ".." included) in a column.
    std::string CellText(int row, int column) const;
    // The selected entries without "..", in list order.
    std::vector<int> SelectedEntries() const;
    std::vector<int> SelectedRows() const;

    // The user's gestures, as the views hand them over.
    void OnColumnClick(int column);
    void OnDblClk(int row);
    void OnContextMenu(const QPoint& global);
    // The end of an in-place rename: true when the server renamed the entry.
    bool OnEndLabelEdit(int row, const std::string& new_name);
    bool editing_allowed() const { return editing_allowed_; }

  private:
    class FileTable;
    class FileList;
    friend class ServerFileModel;

    void BuildColumns();
    void ApplyViewStyle(int style);
    void RequestFileList();
    // selection: the cabinet and folder listed ("cabinet/folder"), which the rows come from.
    void ParseFileList(const std::string& selection, const std::string& folder);
    void SortListing();
    void ShowActivity(const std::string& text);
    std::time_t Now() const { return clock_ ? clock_() : std::time(nullptr); }

    bool HasCommandSelection() const;
    // Every action on the selected rows asks this first: true when the rows were listed from the
    // cabinet and folder the folder tree and the status bar name, which is where the action then
    // goes. Otherwise the action is refused with a box and the list is listed again.
    bool RowsOfCurrentFolder();
    static bool IsRowCommand(int command);
    bool SelectionHasFolder() const;
    bool RestoreAllowed();
    bool RenamesAllowed();
    void PublishSelection();
    void OpenRetrieved(bool ascii, bool view);
    void RetrieveSelection(bool previous_version, bool restore);
    void OnDelete();
    void OnRename();
    void OnCopyDocLink();
    void SetRetention(const char* mark);
    void OnVersionControl();
    void OnDeletePreviousVersion();
    QMenu* BuildContextMenu();
    void PaintOverView(QPainter& painter, QWidget* viewport);
    bool eventFilter(QObject* watched, QEvent* event) override;

    ServerFileModel* model_ = nullptr;
    class DragRows;
    std::unique_ptr<DragRows> drag_rows_;
    QTableView* table_ = nullptr;
    QListView* list_ = nullptr;
    QStackedLayout* stack_ = nullptr;
    QMenu* menu_ = nullptr;
    server_listing::ListingStore store_;
    server_listing::ServerColumns columns_;
    server_listing::DateFormats formats_;
    server_listing::Field sort_field_ = server_listing::kName;
    bool sort_descending_ = false;
    int warning_days_ = 30;
    int view_style_ = -1;
    std::string class_text_;
    bool versioning_ = false;
    bool initialised_ = false;
    bool identify_ = false;
    bool editing_allowed_ = false;
    std::function<std::time_t()> clock_;
};
