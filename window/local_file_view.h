#pragma once
// The local file list, the lower-left pane: the folders and files of the application's current
// local folder that the selection mask names, with their icons, modified times, sizes in
// kilobytes and the "A" of stub documents; in remote mode the files of the remote host's folder.
// From here files are opened, viewed, renamed, deleted (to the trash) and archived, and folders
// entered by a double click. The list is a model over plain records (window/local_listing.h).
#include <QAbstractTableModel>
#include <QDialog>
#include <QHash>
#include <QIcon>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "window/local_listing.h"
#include "window/pane_view.h"

class QListView;
class QMenu;
class QPainter;
class QStackedWidget;
class QTreeView;
class CDirectoryView;

// The rows of the list: the texts of the four columns, the icons by type, the stub colour and the
// sort column's shade.
class LocalFileModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit LocalFileModel(CDirectoryView& view);

    void SetEntries(std::vector<LocalListEntry> entries);
    const std::vector<LocalListEntry>& entries() const { return entries_; }
    void Sort(int column, bool descending);
    void RenameRow(int row, const std::string& name);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  private:
    QIcon IconOf(const LocalListEntry& entry) const;

    CDirectoryView& view_;
    std::vector<LocalListEntry> entries_;
    mutable QHash<QString, QIcon> icons_;  // by the icon name's extension
};

// The small read-only properties dialog of a local file.
class CFilePropertiesDialog : public QDialog {
    Q_OBJECT
  public:
    explicit CFilePropertiesDialog(const std::string& path, QWidget* parent = nullptr);
    // The value shown for a field ("Name", "Type", "Size", "Modified", "Owner", "Mode").
    QString Field(const QString& label) const;
};

class CDirectoryView : public PaneView {
    Q_OBJECT
  public:
    static constexpr int kOpenCommand = 32775;
    static constexpr int kEditCommand = 32776;
    static constexpr int kPropertiesCommand = 32779;
    static constexpr int kPrintCommand = 32781;
    static constexpr int kDeleteCommand = 32782;
    static constexpr int kViewCommand = 32785;
    static constexpr int kRenameCommand = 32796;

    // Moves a path to the trash; false with the reason when it could not.
    using TrashFunction = std::function<bool(const std::string& path, std::string* error)>;
    using PropertiesFunction = std::function<void(const std::string& path)>;

    CDirectoryView(CQuarlowwApp& app, CQuarlowwDoc& doc, const QString& name, int number,
                   std::string help_page, QWidget* parent = nullptr);
    ~CDirectoryView() override;

    void OnInitialUpdate() override;
    void OnUpdate() override;
    void Refresh();
    void RefreshLocalFiles() override { Refresh(); }

    std::optional<CommandUI> OnUpdateCommand(int command) override;
    bool OnCommand(int command) override;
    // The context menu as it would open now (the caller owns it).
    std::unique_ptr<QMenu> MakeContextMenu();

    void OnDblClk(int row);
    void OnColumnClick(int column);

    // Seams: where deleted files go, and how a file's properties are shown.
    void SetTrash(TrashFunction trash) { trash_ = std::move(trash); }
    void SetProperties(PropertiesFunction properties) { properties_ = std::move(properties); }

    LocalFileModel* model() const { return model_; }
    QTreeView* details() const { return details_; }
    QListView* icons() const { return icons_; }
    int sort_column() const { return sort_column_; }
    bool sort_descending() const { return sort_descending_; }
    // Selects the rows of these names (and nothing else); false when one is not listed.
    bool SelectNames(const std::vector<std::string>& names);
    std::vector<std::string> SelectedNames() const;
    // The rows whose label may be edited now (Rename was chosen for them).
    bool RenameAllowed(int row) const;
    // Renames the row's file on disk; false, after saying why, when it was refused.
    bool RenameEntry(int row, const std::string& new_name);
    bool identify() const { return identify_; }

    // Files dragged from here are archived where they are dropped on the cabinet tree; server
    // files and folders dropped here are retrieved into the folder shown.
    void BeginFilesDrag(class QAbstractItemView* view, const QPoint& press);
    DragFeedback DragOver(const QPoint& global) override;
    void DragLeave() override { drop_allowed_ = false; }
    void DragDrop(const QPoint& global) override;
    // The identifying picture, painted by the views over their rows.
    void DrawIdentifyPictureOn(QPainter& painter);

  private:
    class DetailsView;
    class IconsView;

    std::vector<int> SelectedRows() const;
    bool SelectionUsable(bool files_only);
    void ApplyViewStyle(int style);
    void FillList();
    void FillRemote(std::vector<LocalListEntry>& entries);
    void ShellVerb(const char* verb);
    void OnTransferToArchive();
    void OnDelete();
    void OnRename();
    void OnRefresh();
    void ShowSortMark();
    void OnContextMenuRequested(QWidget* view, const QPoint& pos);

    class DragRows;
    std::unique_ptr<DragRows> drag_rows_;
    bool drop_allowed_ = false;
    LocalFileModel* model_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QTreeView* details_ = nullptr;
    QListView* icons_ = nullptr;
    int sort_column_ = 0;
    bool sort_descending_ = false;
    int view_style_ = -1;
    bool identify_ = false;
    int fills_ = 0;  // how often the list was read, to fill it once per folder change
    std::vector<std::string> rename_names_;
    TrashFunction trash_;
    PropertiesFunction properties_;
};
