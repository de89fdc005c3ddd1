#include "window/folder_view.h"

#include <limits.h>
#include <sys/stat.h>

#include <QApplication>
#include <QFocusEvent>
#include <QHash>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QSet>
#include <QStandardPaths>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>

#include "app/application.h"
#include "app/pane_ports.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "window/desktop_trash.h"
#include "window/local_folders.h"
#include "window/local_listing.h"
#include "window/server_drop.h"

namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kPlaceholderRole = Qt::UserRole + 1;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The child of item whose path is path; null when there is none.
QTreeWidgetItem* ChildWithPath(QTreeWidgetItem* item, const std::string& path) {
    const QString wanted = QString::fromStdString(path);
    for (int c = 0; c < item->childCount(); ++c)
        if (item->child(c)->data(0, kPathRole).toString() == wanted) return item->child(c);
    return nullptr;
}

// Holds the local-tree-busy flag while the pane's items change, whatever the way out.
class TreeBusy {
  public:
    explicit TreeBusy(CQuarlowwApp& app) : app_(app), was_(app.local_tree_busy) {
        app_.local_tree_busy = true;
    }
    ~TreeBusy() { app_.local_tree_busy = was_; }
    TreeBusy(const TreeBusy&) = delete;
    TreeBusy& operator=(const TreeBusy&) = delete;

  private:
    CQuarlowwApp& app_;
    bool was_;
};

}  // namespace

// The tree control: paints the pane's identifying picture over its items and makes the pane the
// active one when it takes the focus.
class CFolderView::Tree : public QTreeWidget {
  public:
    explicit Tree(CFolderView* owner) : QTreeWidget(owner), owner_(owner) {}

  protected:
    void paintEvent(QPaintEvent* event) override {
        QTreeWidget::paintEvent(event);
        if (!owner_->app().identify_mode) return;
        QPainter painter(viewport());
        owner_->DrawIdentifyPicture(painter);
    }
    void focusInEvent(QFocusEvent* event) override {
        QTreeWidget::focusInEvent(event);
        emit owner_->activated(owner_);
    }

  private:
    CFolderView* owner_;
};

// Refuses a new current item whose folder cannot be listed, before the view shows it selected:
// the mouse, the keyboard and the pane's own calls all pass here. The pane's own removals move
// the current item without asking.
class CFolderView::SelectionGate : public QItemSelectionModel {
  public:
    SelectionGate(QAbstractItemModel* model, std::function<bool(const QModelIndex&)> allow)
        : QItemSelectionModel(model), allow_(std::move(allow)) {}

    using QItemSelectionModel::select;
    void setCurrentIndex(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override {
        if (index.isValid() && index != currentIndex() && !allow_(index)) {
            refused_ = index;
            return;
        }
        refused_ = QPersistentModelIndex();
        QItemSelectionModel::setCurrentIndex(index, command);
    }
    void select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) override {
        // The view selects the clicked row after making it current: not a refused one.
        if (refused_.isValid() && selection.contains(refused_)) return;
        QItemSelectionModel::select(selection, command);
    }

  private:
    std::function<bool(const QModelIndex&)> allow_;
    QPersistentModelIndex refused_;
};

// The label editor of a new folder: the typed name renames the folder on disk, and only a rename
// that succeeded changes the label.
class CFolderView::NameDelegate : public QStyledItemDelegate {
  public:
    explicit NameDelegate(CFolderView* owner) : QStyledItemDelegate(owner), owner_(owner) {}
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
        auto* line = qobject_cast<QLineEdit*>(editor);
        QTreeWidgetItem* item = owner_->tree_->itemFromIndex(index);
        if (line && item) owner_->RenameItem(item, line->text());
    }

  private:
    CFolderView* owner_;
};

CFolderView::CFolderView(CQuarlowwApp& app, CQuarlowwDoc& doc, const QString& name, int number,
                         std::string help_page, QWidget* parent)
    : PaneView(app, doc, name, number, std::move(help_page), parent) {
    trash_ = [](const std::string& path, std::string* error) {
        return MoveToTrash(path, HomeTrashFolder(), error);
    };
    volumes_ = [] { return ListMountedVolumes(); };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tree_ = new Tree(this);
    tree_->setObjectName(QStringLiteral("FolderTree"));
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    tree_->setFrameShape(QFrame::NoFrame);
    tree_->setRootIsDecorated(true);
    tree_->setExpandsOnDoubleClick(false);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    tree_->setItemDelegate(new NameDelegate(this));
    layout->addWidget(tree_);
    setFocusProxy(tree_);
    drop_ = TreeDropHighlight(tree_);
    DragTracker::WatchForDragStart(tree_->viewport(),
                                   [this](const QPoint& press) { BeginFolderDrag(press); });

    gate_ = new SelectionGate(tree_->model(), [this](const QModelIndex& i) { return AllowSelection(i); });
    QItemSelectionModel* old = tree_->selectionModel();
    tree_->setSelectionModel(gate_);
    delete old;

    // The tree widget's own current-item signal stays with the model it was built with.
    connect(gate_, &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) {
                OnSelChanged(tree_->itemFromIndex(current));
            });
    connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* i) { OnItemExpanded(i); });
    connect(tree_, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* i) { OnItemCollapsed(i); });
    connect(tree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* i, int) { OnItemClicked(i); });
    connect(tree_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { OnContextMenuRequested(pos); });
    connect(tree_->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this] { OnEditorClosed(); });
}

// ---- drags ----

void CFolderView::BeginFolderDrag(const QPoint& press) {
    QTreeWidgetItem* item = tree_->itemAt(press);
    // A remote host's folder is no folder of this machine to archive.
    if (!item || IsPlaceholder(item) || !drag_tracker() || shows_remote()) return;
    const std::string path = PathOf(item);
    app().BeginDrag(CQuarlowwApp::DragSource::kLocalFolders, path, nullptr);
    drag_tracker()->Begin(this, TreeDropHighlight::ItemImage(tree_, item),
                          tree_->viewport()->mapToGlobal(press));
    app().SetCurrentFolder(path);
    tree_->setCurrentItem(item);
    app().refresh_local_files = true;
    app().RefreshLocalViews();
}

DragFeedback CFolderView::DragOver(const QPoint& global) {
    DragFeedback f;
    if (!IsServerDrag(app())) {
        f.status = "You can only drop in the Cabinet view";
        return f;
    }
    if (shows_remote()) {
        // Retrieved files go to this machine, never to the remote host.
        f.status = "You can only drop in the folder or file view";
        return f;
    }
    f.allowed = true;
    f.status = "Drop On a folder";
    QTreeWidgetItem* item = drop_.ItemAt(global);
    if (item) drop_.Set(item);
    f.timer = drop_.Band(global) != 0 || (item && item->childCount() > 0 && !item->isExpanded());
    return f;
}

bool CFolderView::DragTick(const QPoint& global) {
    if (shows_remote()) return false;
    const int band = drop_.Band(global);
    if (band != 0 && drop_.ScrollOneLine(band)) {
        if (QTreeWidgetItem* item = drop_.ItemAt(global)) drop_.Set(item);
        return true;
    }
    QTreeWidgetItem* item = drop_.ItemAt(global);
    if (item && item->childCount() > 0 && !item->isExpanded()) tree_->expandItem(item);
    return false;
}

void CFolderView::OnTransferToArchive() {
    CQuarlowwApp& a = app();
    if (QTreeWidgetItem* item = tree_->currentItem(); item && !IsPlaceholder(item) && !shows_remote()) {
        // As a drag of the folder would have set it up.
        a.BeginDrag(CQuarlowwApp::DragSource::kLocalFolders, PathOf(item), nullptr);
        a.transfer_dialogs().RunMultiplePut(a);
        a.RefreshLocalViews();
    }
    a.EndDrag();
    a.UpdateSelectionStatus();
}

void CFolderView::DragDrop(const QPoint& global) {
    CQuarlowwApp& a = app();
    if (QTreeWidgetItem* item = drop_.ItemAt(global)) drop_.Set(item);
    QTreeWidgetItem* target = drop_.item();
    if (target && !shows_remote() && ServerDropTaken(a)) {
        const std::string path = PathOf(target);
        a.SetCurrentFolder(path);
        drop_.Clear();
        RetrieveServerDrop(a);
        // The dialog's run may have rebuilt the tree: the folder is looked up again.
        if (QTreeWidgetItem* again = FindItem(path)) SelectItem(again);
        a.refresh_local_files = true;
        a.RefreshLocalViews();
    }
    a.EndDrag();
    a.UpdateSelectionStatus();
    drop_.Clear();
}

CFolderView::~CFolderView() {
    // Deleting the items moves the current item; nothing of that is the user's choice.
    ++quiet_selection_;
    clearing_ = true;
}

// ---- items ----

std::string CFolderView::PathOf(const QTreeWidgetItem* item) {
    return item ? item->data(0, kPathRole).toString().toStdString() : std::string();
}

bool CFolderView::IsPlaceholder(const QTreeWidgetItem* item) {
    return item && item->data(0, kPlaceholderRole).toBool();
}

void CFolderView::AddPlaceholder(QTreeWidgetItem* item) {
    auto* child = new QTreeWidgetItem(QStringList(QString::fromLatin1(kPlaceholderText)));
    child->setData(0, kPlaceholderRole, true);
    child->setFlags(Qt::ItemIsEnabled);
    item->addChild(child);
}

void CFolderView::RemoveChildren(QTreeWidgetItem* item) {
    ++quiet_selection_;
    qDeleteAll(item->takeChildren());
    --quiet_selection_;
}

QTreeWidgetItem* CFolderView::InsertRoot(const QString& label, const std::string& path, const QIcon& icon) {
    auto* item = new QTreeWidgetItem(QStringList(label));
    item->setData(0, kPathRole, Q(path));
    item->setIcon(0, icon);
    tree_->addTopLevelItem(item);
    AddPlaceholder(item);
    return item;
}

QTreeWidgetItem* CFolderView::FindItem(const std::string& path) const {
    const QString wanted = Q(path);
    for (QTreeWidgetItemIterator it(tree_); *it; ++it)
        if (!IsPlaceholder(*it) && (*it)->data(0, kPathRole).toString() == wanted) return *it;
    return nullptr;
}

bool CFolderView::ExpandItem(const std::string& path, QTreeWidgetItem* item) {
    // The items are read the way the tree was built; a mode not shown yet waits for its rebuild.
    if (!shown_mode_ || app().file_pane_mode != *shown_mode_) return false;
    if (*shown_mode_ == 1) return ExpandRemoteItem(path, item);
    const SubFolderListing listing = ListSubFolders(path);
    if (!listing.ok) {
        CQuarlowwApp::ReportFolderSearchError(path);
        return false;
    }
    const QIcon icon = style()->standardIcon(QStyle::SP_DirIcon);
    QList<QTreeWidgetItem*> children;
    children.reserve(static_cast<qsizetype>(listing.names.size()));
    for (const std::string& name : listing.names) {
        auto* child = new QTreeWidgetItem(QStringList(Q(name)));
        child->setData(0, kPathRole, Q(JoinFolderPath(path, name)));
        child->setIcon(0, icon);
        AddPlaceholder(child);
        children.append(child);
    }
    item->addChildren(children);
    return true;
}

bool CFolderView::ExpandRemoteItem(const std::string& path, QTreeWidgetItem* item) {
    ++remote_listing_;
    const std::optional<std::vector<std::string>> lines = RunRemoteListing(app(), RemoteListPattern(path));
    --remote_listing_;
    // The progress dialog has told what failed; the folder stays without children.
    if (!lines) return false;
    std::vector<std::string> names = RemoteFolderNames(*lines);
    SortFolderNames(names);
    const QIcon icon = style()->standardIcon(QStyle::SP_DirIcon);
    QList<QTreeWidgetItem*> children;
    children.reserve(static_cast<qsizetype>(names.size()));
    for (const std::string& name : names) {
        auto* child = new QTreeWidgetItem(QStringList(Q(name)));
        child->setData(0, kPathRole, Q(JoinFolderPath(path, name)));
        child->setIcon(0, icon);
        AddPlaceholder(child);
        children.append(child);
    }
    item->addChildren(children);
    return true;
}

bool CFolderView::RelistItem(const std::string& path, QTreeWidgetItem* item) {
    TreeBusy busy(app());
    const SubFolderListing listing = ListSubFolders(path);
    if (!listing.ok) {
        CQuarlowwApp::ReportFolderSearchError(path);
        return false;
    }
    QSet<QString> listed;
    for (const std::string& name : listing.names) listed.insert(Q(JoinFolderPath(path, name)));
    // The folders still there keep their items, opened or not.
    QHash<QString, QTreeWidgetItem*> kept;
    ++quiet_selection_;
    for (int c = item->childCount() - 1; c >= 0; --c) {
        const QString child = item->child(c)->data(0, kPathRole).toString();
        if (listed.contains(child))
            kept.insert(child, item->child(c));
        else
            delete item->takeChild(c);
    }
    --quiet_selection_;
    // A new one goes after the item of the name listed before it: its place in the order.
    const QIcon icon = style()->standardIcon(QStyle::SP_DirIcon);
    int at = 0;
    for (const std::string& name : listing.names) {
        const std::string child_path = JoinFolderPath(path, name);
        if (QTreeWidgetItem* there = kept.value(Q(child_path))) {
            at = at < item->childCount() && item->child(at) == there ? at + 1 : item->indexOfChild(there) + 1;
            continue;
        }
        auto* child = new QTreeWidgetItem(QStringList(Q(name)));
        child->setData(0, kPathRole, Q(child_path));
        child->setIcon(0, icon);
        AddPlaceholder(child);
        item->insertChild(at++, child);
    }
    return true;
}

void CFolderView::CollapseReset(QTreeWidgetItem* item) {
    const bool was_selecting = selecting_path_;
    selecting_path_ = true;  // this collapse is the pane's own: no notice handling
    tree_->collapseItem(item);
    selecting_path_ = was_selecting;
    RemoveChildren(item);
    AddPlaceholder(item);
}

// ---- building ----

void CFolderView::OnInitialUpdate() {
    OnUpdate();
}

void CFolderView::OnUpdate() {
    if (app().identify_mode != identify_) {
        identify_ = app().identify_mode;
        tree_->viewport()->update();
    }
    // The tree is in the middle of a remote listing: the next update catches up.
    if (remote_listing_ > 0) return;
    // Any mode but local and remote keeps what the tree shows.
    const int mode = app().file_pane_mode;
    if ((mode == 0 || mode == 1) && (shown_mode_ != mode || rebuild_pending_)) {
        // A Refresh of the local tree reads every folder again and stays where the user is; a
        // new mode starts at the top.
        const bool refresh = shown_mode_ == mode;
        const std::string kept = app().current_folder;
        shown_mode_ = mode;
        if (mode == 0) {
            BuildRootItems();
            app().current_folder = refresh ? kept : HomeFolder();
        } else {
            BuildRemoteRootItems();
            app().current_folder = "/";
        }
    }
    SelectPath();
    rebuild_pending_ = false;
}

void CFolderView::Refresh() {
    OnUpdate();
}

void CFolderView::ClearItems() {
    clearing_ = true;
    ++quiet_selection_;
    tree_->clear();
    --quiet_selection_;
    clearing_ = false;
}

void CFolderView::BuildRemoteRootItems() {
    QTreeWidgetItem* root = nullptr;
    {
        TreeBusy busy(app());
        tree_->setUpdatesEnabled(false);
        ClearItems();
        tree_->setUpdatesEnabled(true);
        // "/" is only ever selected, never opened: it gets no placeholder.
        root = new QTreeWidgetItem(QStringList(QStringLiteral("/")));
        root->setData(0, kPathRole, QStringLiteral("/"));
        root->setIcon(0, style()->standardIcon(QStyle::SP_DriveHDIcon));
        tree_->addTopLevelItem(root);

        ++remote_listing_;
        const std::optional<std::vector<std::string>> lines = RunRemoteListing(app(), RemoteListPattern(""));
        --remote_listing_;
        // A failed listing leaves "/" alone; the progress dialog has told why.
        if (lines) {
            const QIcon icon = style()->standardIcon(QStyle::SP_DirIcon);
            for (const std::string& name : RemoteFolderNames(*lines)) InsertRoot(Q(name), name, icon);
        }
    }
    SelectItem(root);
}

void CFolderView::BuildRootItems() {
    QTreeWidgetItem* system_root = nullptr;
    {
        TreeBusy busy(app());
        ClearItems();

        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        const std::string home = HomeFolder();
        // A folder the desktop names but nobody made is no place to show; nor is the home folder
        // itself, which the drives reach.
        for (const auto& [label, path, icon] :
             {std::tuple{"My Documents", documents.toStdString(), QStyle::SP_DirHomeIcon},
              std::tuple{"Desktop", desktop.toStdString(), QStyle::SP_DesktopIcon}}) {
            const std::string folder = NormalizeFolderPath(path);
            if (folder.empty() || folder == home || !IsFolder(folder)) continue;
            InsertRoot(QString::fromLatin1(label), folder, style()->standardIcon(icon));
        }

        PaneWaitCursor wait(app().panes());
        for (const MountedVolume& volume : volumes_()) {
            QTreeWidgetItem* item = InsertVolume(volume);
            if (item && PathOf(item) == "/") system_root = item;
        }
    }
    if (system_root) SelectItem(system_root);
}

QTreeWidgetItem* CFolderView::InsertDrive(const std::string& drive) {
    const std::string path = NormalizeFolderPath(drive);
    // The remote tree has no drives of this machine; the next local build reads them all.
    if (path.empty() || shows_remote()) return nullptr;
    for (const MountedVolume& volume : volumes_())
        if (volume.mount_path == path) return InsertVolume(volume);
    MountedVolume unknown;
    unknown.mount_path = path;
    return InsertVolume(unknown);
}

QTreeWidgetItem* CFolderView::InsertVolume(const MountedVolume& volume) {
    TreeBusy busy(app());
    PaneWaitCursor wait(app().panes());
    const std::string path = NormalizeFolderPath(volume.mount_path);
    for (int i = 0; i < tree_->topLevelItemCount(); ++i)
        if (PathOf(tree_->topLevelItem(i)) == path) return tree_->topLevelItem(i);
    if (!IsFolder(path)) return nullptr;
    QStyle::StandardPixmap icon = QStyle::SP_DriveHDIcon;
    if (volume.type == VolumeType::Network) icon = QStyle::SP_DriveNetIcon;
    if (volume.type == VolumeType::CdRom) icon = QStyle::SP_DriveCDIcon;
    if (volume.type == VolumeType::Removable) icon = QStyle::SP_DriveFDIcon;
    return InsertRoot(Q(DriveLabel(volume)), path, style()->standardIcon(icon));
}

void CFolderView::RemoveDriveItem(const std::string& drive) {
    if (shows_remote()) return;
    const std::string path = NormalizeFolderPath(drive);
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        if (PathOf(tree_->topLevelItem(i)) != path) continue;
        TreeBusy busy(app());
        ++quiet_selection_;
        delete tree_->takeTopLevelItem(i);
        --quiet_selection_;
        return;
    }
}

void CFolderView::ReleasePath(const std::string& path) {
    if (shows_remote()) return;
    const std::string gone = NormalizeFolderPath(path);
    for (QTreeWidgetItem* item = tree_->currentItem(); item && IsPathWithin(PathOf(item), gone);
         item = item->parent()) {
        if (PathOf(item) != gone) continue;
        CollapseReset(item);
        QTreeWidgetItem* parent = item->parent();
        const int at = parent ? parent->indexOfChild(item) : tree_->indexOfTopLevelItem(item);
        if (at > 0) SelectItem(parent ? parent->child(at - 1) : tree_->topLevelItem(at - 1));
        return;
    }
}

// ---- selection ----

void CFolderView::SelectItem(QTreeWidgetItem* item) {
    // The folders above it open without reading them again: the walk has just loaded them.
    const bool was_selecting = selecting_path_;
    selecting_path_ = true;
    for (QTreeWidgetItem* p = item->parent(); p; p = p->parent()) tree_->expandItem(p);
    tree_->setCurrentItem(item);
    selecting_path_ = was_selecting;
    if (tree_->currentItem() == item) tree_->scrollToItem(item);
}

void CFolderView::SelectPath() {
    std::string folder = NormalizeFolderPath(app().current_folder);
    const std::string home = shows_remote() ? std::string("/") : HomeFolder();
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::vector<std::string> roots;
        for (int i = 0; i < tree_->topLevelItemCount(); ++i) roots.push_back(PathOf(tree_->topLevelItem(i)));
        const int root = ChooseRoot(roots, folder);
        QTreeWidgetItem* item = root < 0 ? nullptr : tree_->topLevelItem(root);
        // A folder that could not be read has been reported where it was read.
        bool reported = false;
        if (item) {
            std::string built = roots[static_cast<size_t>(root)];
            for (const std::string& part : ComponentsBelow(built, folder)) {
                // Children read by this walk are as new as they get; those read before may miss a
                // folder made since (by hand, by a retrieval into it) or name one gone since.
                const bool read_now = item->childCount() == 1 && IsPlaceholder(item->child(0));
                if (read_now) {
                    TreeBusy busy(app());
                    RemoveChildren(item);
                    if (!ExpandItem(built, item)) {
                        AddPlaceholder(item);
                        reported = true;
                    }
                }
                const std::string parent = built;
                built = JoinFolderPath(built, part);
                QTreeWidgetItem* next = ChildWithPath(item, built);
                if (!read_now && !shows_remote() && (!next || !IsFolder(built))) {
                    if (!RelistItem(parent, item)) reported = true;
                    next = ChildWithPath(item, built);
                }
                item = next;
                if (!item) break;
            }
        }
        if (item) {
            const QTreeWidgetItem* was = tree_->currentItem();
            SelectItem(item);
            // Back home from a folder that is gone, with home selected already: no selection
            // change fills the file list, which still shows the home folder as it was.
            if (attempt > 0 && was == item && tree_->currentItem() == item) {
                app().refresh_local_files = true;
                app().RefreshLocalViews();
            }
            return;
        }
        // The walk ran out of items: the folder is gone. The home folder (remotely "/") once,
        // never a second fallback.
        if (folder == home) return;
        if (!shows_remote() && !reported) CQuarlowwApp::ReportFolderSearchError(folder);
        folder = home;
        app().SetCurrentFolder(home);
    }
}

bool CFolderView::AllowSelection(const QModelIndex& index) {
    QTreeWidgetItem* item = tree_->itemFromIndex(index);
    if (!item || IsPlaceholder(item)) return false;
    // A remote folder says nothing about the local disk: the file list's remote listing tells.
    if (shows_remote()) return true;
    const std::string path = PathOf(item);
    if (CQuarlowwApp::CanListFolder(path)) return true;
    if (!clearing_) CQuarlowwApp::ReportFolderSearchError(path);
    return false;
}

void CFolderView::OnSelChanged(QTreeWidgetItem* current) {
    if (quiet_selection_ > 0 || clearing_ || !current || IsPlaceholder(current)) return;
    app().SetCurrentFolder(PathOf(current));
    app().refresh_local_files = true;
    app().RefreshLocalViews();
}

bool CFolderView::IsCurrentWithin(const QTreeWidgetItem* item) const {
    for (const QTreeWidgetItem* p = tree_->currentItem(); p; p = p->parent())
        if (p == item) return true;
    return false;
}

// ---- opening and closing ----

void CFolderView::OnItemExpanded(QTreeWidgetItem* item) {
    if (selecting_path_ || !item) return;
    TreeBusy busy(app());
    RemoveChildren(item);
    ExpandItem(PathOf(item), item);
}

void CFolderView::OnItemCollapsed(QTreeWidgetItem* item) {
    if (selecting_path_ || !item) return;
    const std::string path = PathOf(item);
    const std::string before = app().current_folder;
    {
        TreeBusy busy(app());
        if (IsCurrentWithin(item) && tree_->currentItem() != item) {
            // The hidden selection comes up to the closed folder, which was listed a moment ago.
            ++quiet_selection_;
            gate_->QItemSelectionModel::setCurrentIndex(tree_->indexFromItem(item),
                                                        QItemSelectionModel::ClearAndSelect);
            --quiet_selection_;
        }
        if (IsPathWithin(before, path) && before != path) app().SetCurrentFolder(path);
        RemoveChildren(item);
        AddPlaceholder(item);
    }
    if (app().current_folder != before) {
        app().refresh_local_files = true;
        app().RefreshLocalViews();
    }
}

void CFolderView::OnItemClicked(QTreeWidgetItem* item) {
    // Only a folder the click could select: one that cannot be read was refused and reported.
    if (item && item == tree_->currentItem() && item->childCount() > 0 && !item->isExpanded())
        tree_->expandItem(item);
}

// ---- commands ----

std::optional<CommandUI> CFolderView::OnUpdateCommand(int command) {
    const bool selected = tree_->currentItem() != nullptr;
    CommandUI ui;
    switch (command) {
        case cmd::kToArchive:
            ui.enabled = selected && !app().logged_on_identity.empty() && !app().IsBusy() && !shows_remote();
            return ui;
        case cmd::kRefresh:
            ui.enabled = selected && !app().IsBusy();
            return ui;
        case kNewFolderCommand:
            ui.enabled = selected && app().file_pane_mode == 0;
            return ui;
        case kDeleteCommand:
            // A root ("My Documents", "Desktop", a drive) is the start of the tree, not a folder
            // to throw away.
            ui.enabled = selected && tree_->currentItem()->parent() && app().file_pane_mode == 0;
            return ui;
        default:
            return PaneView::OnUpdateCommand(command);
    }
}

bool CFolderView::OnCommand(int command) {
    switch (command) {
        case cmd::kToArchive:
            OnTransferToArchive();
            return true;
        case cmd::kRefresh:
            OnRefresh();
            return true;
        case kNewFolderCommand:
            OnNewFolder();
            return true;
        case kDeleteCommand:
            OnDelete();
            return true;
        default:
            return PaneView::OnCommand(command);
    }
}

std::unique_ptr<QMenu> CFolderView::MakeContextMenu() {
    auto menu = std::make_unique<QMenu>(this);
    for (const auto& [command, text] :
         {std::pair{cmd::kToArchive, "&Transfer to Archive..."}, std::pair{cmd::kRefresh, "&Refresh"},
          std::pair{kNewFolderCommand, "&New Folder"}, std::pair{kDeleteCommand, "&Delete"}}) {
        QAction* action = menu->addAction(QString::fromLatin1(text));
        action->setData(command);
        const std::optional<CommandUI> ui = OnUpdateCommand(command);
        action->setEnabled(ui && ui->enabled);
        const int id = command;
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    }
    menu->setToolTipsVisible(true);
    return menu;
}

void CFolderView::OnContextMenuRequested(const QPoint& pos) {
    if (!ContextMenuAllowed()) return;
    QTreeWidgetItem* item = tree_->itemAt(pos);
    if (!item || IsPlaceholder(item)) return;
    tree_->setCurrentItem(item);
    if (tree_->currentItem() != item) return;
    std::unique_ptr<QMenu> menu = MakeContextMenu();
    menu->exec(tree_->viewport()->mapToGlobal(pos));
}

void CFolderView::OnRefresh() {
    if (app().IsBusy()) return;
    rebuild_pending_ = true;
    Refresh();
}

void CFolderView::OnNewFolder() {
    QTreeWidgetItem* item = tree_->currentItem();
    if (!item || app().file_pane_mode != 0) return;
    const std::string parent = PathOf(item);
    const std::string created = JoinFolderPath(parent, "New Folder");
    // A "New Folder" already there (or any other failure) makes nothing and says nothing.
    if (::mkdir(created.c_str(), 0777) != 0) return;
    {
        TreeBusy busy(app());
        RemoveChildren(item);
        ExpandItem(parent, item);
        const bool was_selecting = selecting_path_;
        selecting_path_ = true;  // just read: no second reading for this opening
        tree_->expandItem(item);
        selecting_path_ = was_selecting;
    }
    for (int c = 0; c < item->childCount(); ++c) {
        QTreeWidgetItem* child = item->child(c);
        if (PathOf(child) != created) continue;
        tree_->scrollToItem(child);
        allow_label_edit_ = true;
        child->setFlags(child->flags() | Qt::ItemIsEditable);
        tree_->editItem(child, 0);
        return;
    }
}

void CFolderView::OnEditorClosed() {
    for (QTreeWidgetItemIterator it(tree_); *it; ++it)
        if ((*it)->flags() & Qt::ItemIsEditable) (*it)->setFlags((*it)->flags() & ~Qt::ItemIsEditable);
    allow_label_edit_ = false;
}

bool CFolderView::RenameItem(QTreeWidgetItem* item, const QString& text) {
    const std::string name = text.toStdString();
    const std::string old_name = item->text(0).toStdString();
    if (!allow_label_edit_ || name == old_name) return false;
    if (const std::string refused = CheckFolderName(name); !refused.empty()) {
        engine::timed_message_box(RenameFailedText(old_name, refused), engine::MB_ICONEXCLAMATION, 0);
        return false;
    }
    const std::string from = PathOf(item);
    const std::string to = JoinFolderPath(PathOf(item->parent()), name);
    if (const int failure = RenameWithoutReplace(from, to); failure != 0) {
        const std::string reason =
            failure == EEXIST ? "A file or folder with that name already exists." : std::strerror(failure);
        engine::timed_message_box(RenameFailedText(old_name, reason), engine::MB_ICONEXCLAMATION, 0);
        return false;
    }
    item->setText(0, text);
    item->setData(0, kPathRole, Q(to));
    // Its sub-folders were read under the old name: they are read again when it is opened.
    if (item->isExpanded() || item->childCount() != 1 || !IsPlaceholder(item->child(0))) CollapseReset(item);
    const std::string current = app().current_folder;
    if (IsPathWithin(current, from)) {
        app().SetCurrentFolder(to + current.substr(from.size()));
        app().refresh_local_files = true;
        app().RefreshLocalViews();
    }
    return true;
}

void CFolderView::OnDelete() {
    QTreeWidgetItem* item = tree_->currentItem();
    if (!item || !item->parent() || app().file_pane_mode != 0) return;
    const std::string path = PathOf(item);
    if (path.size() >= PATH_MAX) {
        engine::timed_message_box("Unable to process " + path + ".\nFilename too long",
                                  engine::MB_ICONEXCLAMATION, 0);
        return;
    }
    if (engine::timed_message_box("Are you sure you want to delete " + path + "?",
                                  engine::MB_YESNO | engine::MB_ICONQUESTION, 0) != engine::IDYES)
        return;
    std::string error;
    if (!trash_(path, &error)) {
        engine::timed_message_box("Delete failed for " + path, engine::MB_ICONEXCLAMATION, 0);
        return;
    }
    QTreeWidgetItem* parent = item->parent();
    {
        TreeBusy busy(app());
        CollapseReset(item);
        // What was selected is gone: its parent folder is shown in its place.
        ++quiet_selection_;
        if (parent)
            gate_->QItemSelectionModel::setCurrentIndex(tree_->indexFromItem(parent),
                                                        QItemSelectionModel::ClearAndSelect);
        delete item;
        --quiet_selection_;
    }
    OnSelChanged(tree_->currentItem());
}
