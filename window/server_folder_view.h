#pragma once
// CQuarlowFolderView: the folders of the current cabinet as a tree whose one top item is the
// cabinet, listed from the server a level at a time when an item is first expanded. Selecting an
// item makes its path the application's current selection, which the server file list shows.
//
// A Qt tree cannot refuse an expansion once it has begun, so every way the user expands or
// collapses an item (the branch button, double click, the expand keys) is taken here before the
// tree sees it, and the expansion happens only after the listing it needs.
#include <QPoint>
#include <QTreeWidget>
#include <optional>
#include <string>

#include "window/pane_view.h"
#include "window/server_folders.h"

class QMenu;

class CQuarlowFolderView : public PaneView, private server_folders::FolderTreeAccess {
    Q_OBJECT
  public:
    CQuarlowFolderView(CQuarlowwApp& app, CQuarlowwDoc& doc, const QString& name, int number,
                       std::string help_page, QWidget* parent = nullptr);
    ~CQuarlowFolderView() override;

    void OnUpdate() override;
    std::optional<CommandUI> OnUpdateCommand(int command) override;
    bool OnCommand(int command) override;

    // The application's calls.
    void ExpandServerFolders(const std::string& selection) override;
    void RefreshServerFolders() override { Refresh(); }
    void ClearServerFolders() override { ClearTree(); }

    void Refresh();
    void ClearTree();
    void ExpandToPath();
    // A folder dragged from here is retrieved where it is dropped on the local panes; nothing
    // drops here.
    void BeginFolderDrag(const QPoint& press);
    // The folder selected, deleted on the server with everything below it; retrieved (subfolders:
    // 0 none, 1 all, 2 the next level), or restored to where it came from.
    void OnDeleteFolder();
    void RetrieveFolder(bool restore, int subfolders);
    QTreeWidgetItem* FindPathItem(const std::string& server_folder) const;
    DragFeedback DragOver(const QPoint& global) override;
    // The folder of a file just stored as server_name ("\" between levels) in cabinet.
    void AddFolderPath(const std::string& cabinet, const std::string& server_name);
    void AddServerFolderPath(const std::string& cabinet, const std::string& server_name) override {
        AddFolderPath(cabinet, server_name);
    }

    // What the tests look at: the view, an item's server path, the menu last opened (open until
    // closed), and whether one waits for the end of a request.
    QTreeWidget* tree() const;
    std::string PathOf(const QTreeWidgetItem* item) const;
    bool IsPlaceholderItem(const QTreeWidgetItem* item) const;
    QMenu* context_menu() const { return menu_; }
    bool menu_pending() const { return menu_pending_; }
    const std::string& top_name() const { return top_name_; }

    // The user's gestures, as the view hands them over (points in the view's viewport).
    void OnLeftPress(const QPoint& pos, bool* handled);
    void OnRClick(const QPoint& pos, const QPoint& global);
    void OnContextMenu(const QPoint& global);

  private:
    class FolderTree;
    friend class FolderTree;

    // FolderTreeAccess over the Qt items.
    Item Top() override;
    Item FirstChild(Item item) override;
    Item NextSibling(Item item) override;
    std::string Text(Item item) override;
    int PathIndex(Item item) override;
    bool IsPlaceholder(Item item) override;
    bool IsExpanded(Item item) override;
    Item InsertFolder(Item parent, const std::string& name, int path_index) override;
    void AddPlaceholder(Item item) override;
    void Select(Item item) override;
    bool ListFolder(Item parent, const std::string& path) override;

    void Reload();
    void OnSelChanged();
    void OnClick(QTreeWidgetItem* item);
    // The expansion or collapse of an item with its listing and follow-ups; false when it was
    // refused (busy), its listing could not be had, or the tree was built anew while it waited
    // (the item is gone then).
    bool Toggle(QTreeWidgetItem* item, bool expand);
    // selection: the current selection as the expansion or collapse left it before its waits.
    void OnItemExpanded(QTreeWidgetItem* item, const std::string& path, bool expanded,
                        const std::string& selection);
    void RequestFolderList(const std::string& path, QTreeWidgetItem* item);
    void ParseFolderList(const std::vector<std::string>& lines);
    void OnRefresh();
    void CollapseReset(QTreeWidgetItem* item);
    void SetExpandedQuietly(QTreeWidgetItem* item, bool expanded);
    void OnExpandedElsewhere(QTreeWidgetItem* item);
    bool OnButton(QTreeWidgetItem* item, const QPoint& pos) const;
    bool SelectionRefused() const;
    void RefreshFilesIfSelectionChanged();
    void PaintOverView(QPainter& painter);
    QMenu* BuildContextMenu();
    bool eventFilter(QObject* watched, QEvent* event) override;

    FolderTree* tree_ = nullptr;
    QMenu* menu_ = nullptr;
    server_folders::FolderPaths paths_;
    bool expand_all_ = false;
    bool select_after_expand_ = true;
    std::string top_name_;
    QPoint pending_point_;
    bool menu_pending_ = false;
    std::string listing_path_;
    QTreeWidgetItem* listing_item_ = nullptr;
    bool reload_ = false;
    bool identify_seen_ = false;
    // Counts the tree's rebuilds: a listing that comes back after one has no item to fill.
    int generation_ = 0;
    int quiet_ = 0;
};
