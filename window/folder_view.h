#pragma once
// The local folder tree, the upper-left pane: the user's documents and desktop folders and the
// drives, each folder's sub-folders read when it is opened (afresh at every opening). The folder
// selected here is the application's current local folder, which the local file list shows.
// In remote mode the same tree shows the remote host's folders: "/" and the folders of the login
// folder as roots, each folder's sub-folders listed remotely when it is opened.
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/volumes.h"
#include "window/pane_view.h"
#include "window/tree_drop.h"

class QMenu;

class CFolderView : public PaneView {
    Q_OBJECT
  public:
    // Moves a path to the trash; false with the reason when it could not.
    using TrashFunction = std::function<bool(const std::string& path, std::string* error)>;
    using VolumeFunction = std::function<std::vector<MountedVolume>()>;

    // The pane's own commands beside the shared ones (Refresh, To Archive).
    static constexpr int kNewFolderCommand = 32846;
    static constexpr int kDeleteCommand = 32782;

    CFolderView(CQuarlowwApp& app, CQuarlowwDoc& doc, const QString& name, int number, std::string help_page,
                QWidget* parent = nullptr);
    ~CFolderView() override;

    void OnInitialUpdate() override;
    void OnUpdate() override;
    void Refresh();

    // The application's calls (PanePorts).
    void RefreshLocalFolders() override { Refresh(); }
    void InsertDriveItem(const std::string& drive) override { InsertDrive(drive); }
    void RemoveDriveItem(const std::string& drive) override;
    void ReleaseDrivePath(const std::string& path) override { ReleasePath(path); }

    // The root item of a drive (a mount path), inserted when it is not there yet; null when its
    // folder is missing.
    QTreeWidgetItem* InsertDrive(const std::string& drive);
    // Moves the selection off a path that went away.
    void ReleasePath(const std::string& path);
    // Selects the application's current folder, opening the folders on the way; a folder read
    // before that no longer holds the next one on the way is read again, once. Falls back to the
    // home folder when the current one is gone.
    void SelectPath();

    std::optional<CommandUI> OnUpdateCommand(int command) override;
    bool OnCommand(int command) override;

    // The context menu as it would open now (the caller owns it).
    std::unique_ptr<QMenu> MakeContextMenu();

    // A folder dragged from here is archived where it is dropped on the cabinet tree; server
    // files and folders dropped on a folder here are retrieved into it.
    void BeginFolderDrag(const QPoint& press);
    // The selected folder to the archiving dialog, as a drop of it on the current cabinet.
    void OnTransferToArchive();
    DragFeedback DragOver(const QPoint& global) override;
    void DragLeave() override { drop_.Clear(); }
    bool DragTick(const QPoint& global) override;
    void DragDrop(const QPoint& global) override;
    QTreeWidgetItem* drop_item() const { return drop_.item(); }

    // Seams: where deleted folders go and which volumes are the drives.
    void SetTrash(TrashFunction trash) { trash_ = std::move(trash); }
    void SetVolumes(VolumeFunction volumes) { volumes_ = std::move(volumes); }

    QTreeWidget* tree() const { return tree_; }
    static std::string PathOf(const QTreeWidgetItem* item);
    static bool IsPlaceholder(const QTreeWidgetItem* item);
    // The loaded item of a path, null when none is.
    QTreeWidgetItem* FindItem(const std::string& path) const;
    bool label_edit_allowed() const { return allow_label_edit_; }
    // Whether the items are the remote host's folders (the tree was last built in remote mode).
    bool shows_remote() const { return shown_mode_ == 1; }

    static constexpr const char* kPlaceholderText = "Expand This";

  private:
    class Tree;
    class SelectionGate;
    class NameDelegate;

    void BuildRootItems();
    void BuildRemoteRootItems();
    void ClearItems();
    QTreeWidgetItem* InsertRoot(const QString& label, const std::string& path, const QIcon& icon);
    QTreeWidgetItem* InsertVolume(const MountedVolume& volume);
    void AddPlaceholder(QTreeWidgetItem* item);
    void RemoveChildren(QTreeWidgetItem* item);
    // Reads the folder's sub-folders into item: false when the folder could not be searched.
    bool ExpandItem(const std::string& path, QTreeWidgetItem* item);
    bool ExpandRemoteItem(const std::string& path, QTreeWidgetItem* item);
    // Reads a local folder whose sub-folders were read before again: items of sub-folders gone
    // since go, new ones come in their place in the order; false when it could not be searched.
    bool RelistItem(const std::string& path, QTreeWidgetItem* item);
    void CollapseReset(QTreeWidgetItem* item);
    void SelectItem(QTreeWidgetItem* item);
    bool AllowSelection(const QModelIndex& index);
    void OnSelChanged(QTreeWidgetItem* current);
    void OnItemExpanded(QTreeWidgetItem* item);
    void OnItemCollapsed(QTreeWidgetItem* item);
    void OnItemClicked(QTreeWidgetItem* item);
    void OnContextMenuRequested(const QPoint& pos);
    bool RenameItem(QTreeWidgetItem* item, const QString& text);
    void OnEditorClosed();
    void OnRefresh();
    void OnNewFolder();
    void OnDelete();
    bool IsCurrentWithin(const QTreeWidgetItem* item) const;

    QTreeWidget* tree_ = nullptr;
    SelectionGate* gate_ = nullptr;
    bool allow_label_edit_ = false;
    bool rebuild_pending_ = false;
    bool selecting_path_ = false;
    std::optional<int> shown_mode_;
    bool clearing_ = false;
    int quiet_selection_ = 0;  // selection changes made by the pane's own item changes
    bool identify_ = false;
    // A remote listing is running: its progress dialog's loop may deliver updates meanwhile.
    int remote_listing_ = 0;
    TrashFunction trash_;
    VolumeFunction volumes_;
    TreeDropHighlight drop_{nullptr};
};
