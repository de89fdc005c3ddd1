/*
 * The folder pane: a tree of the current cabinet's server folders that is filled lazily, one level
 * per server listing. Each item stores an index into paths_, where its full "cabinet/folder/..."
 * path is kept, and a folder not yet listed holds one placeholder child so that it shows an expand
 * button. Expanding goes through Toggle, which asks for the listing (RequestFolderList, then
 * ParseFolderList) and swaps the placeholder for sorted folder items. A change of selection sets
 * the application's current selection and lists the files again. generation_ counts tree rebuilds
 * so that a step that waited on the server can tell its items are gone, and quiet_ marks the
 * expansions the pane makes itself.
 */
#include "window/server_folder_view.h"

#include "window/tree_drop.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include "app/application.h"
#include "app/cabinet.h"
#include "app/command_runner.h"
#include "app/server_paths.h"
#include "engine/helpers.h"
#include "engine/transferrequest.h"

namespace {

// Item data role holding the index into paths_ of the item's full server path; a placeholder
// carries its parent's index, so PathOf on it yields the parent's path.
constexpr int kPathRole = Qt::UserRole;
// Set to true only on the placeholder child that stands for a folder's contents not yet listed.
constexpr int kPlaceholderRole = Qt::UserRole + 1;

// The pane's Item handles, used by the shared server_folders helpers, are QTreeWidgetItem pointers
// passed as void*.
QTreeWidgetItem* AsItem(void* item) {
    return static_cast<QTreeWidgetItem*>(item);
}

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The tree's alphabetical order: letter case decides only between otherwise equal names.
bool SortsBefore(const QString& a, const QString& b) {
    // Example: "Banana" vs "apple" is decided case-insensitively, so "apple" comes first; "Apple"
    // vs "apple" compare equal that way, and the code-unit order then puts "Apple" first.
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
}

}  // namespace

// The Qt tree with the gestures that expand, collapse or select handed to the pane first.
class CQuarlowFolderView::FolderTree : public QTreeWidget {
  public:
    explicit FolderTree(CQuarlowFolderView& pane) : QTreeWidget(&pane), pane_(pane) {}

  protected:
    // Presses on the expand button are taken by the pane and not passed to the base class, so Qt
    // never opens a folder without first listing it.
    void mousePressEvent(QMouseEvent* event) override {
        // Nothing changes while a request runs: the tree answers neither selection nor expansion.
        if (pane_.app().IsBusy()) return event->accept();
        if (event->button() == Qt::LeftButton) {
            bool handled = false;
            pane_.OnLeftPress(event->position().toPoint(), &handled);
            if (handled) return event->accept();
        } else if (event->button() == Qt::RightButton) {
            // The right click is served by the context menu event that follows.
            return event->accept();
        }
        QTreeWidget::mousePressEvent(event);
    }
    // Expansion on double click is switched off in the constructor; a double click on a folder's
    // text toggles it through the pane, which lists it first.
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (pane_.app().IsBusy()) return event->accept();
        QTreeWidgetItem* item = itemAt(event->position().toPoint());
        if (event->button() == Qt::LeftButton && item && item->childCount() > 0 &&
            !pane_.OnButton(item, event->position().toPoint())) {
            pane_.Toggle(item, !item->isExpanded());
            return event->accept();
        }
        QTreeWidget::mouseDoubleClickEvent(event);
    }
    // Plus and Minus are always consumed so Qt cannot expand or collapse on its own; Right and
    // Left fall through to the base class only when there is nothing to toggle, which keeps their
    // moves between items.
    void keyPressEvent(QKeyEvent* event) override {
        if (pane_.app().IsBusy()) {
            // F1 and the frame's shortcuts still reach the frame.
            if (event->key() == Qt::Key_F1) return QTreeWidget::keyPressEvent(event);
            return event->accept();
        }
        QTreeWidgetItem* item = currentItem();
        const bool has_children = item && item->childCount() > 0;
        switch (event->key()) {
            case Qt::Key_Plus:
            case Qt::Key_Right:
                if (has_children && !item->isExpanded()) {
                    pane_.Toggle(item, true);
                    return event->accept();
                }
                if (event->key() == Qt::Key_Plus) return event->accept();
                break;
            case Qt::Key_Minus:
            case Qt::Key_Left:
                if (has_children && item->isExpanded()) {
                    pane_.Toggle(item, false);
                    return event->accept();
                }
                if (event->key() == Qt::Key_Minus) return event->accept();
                break;
            case Qt::Key_Asterisk:
                // The whole subtree, level by level, as a right click on the button does.
                if (has_children && !item->isExpanded()) {
                    pane_.expand_all_ = true;
                    pane_.Toggle(item, true);
                }
                return event->accept();
            default:
                break;
        }
        QTreeWidget::keyPressEvent(event);
    }
    // A mouse request goes to OnRClick with both positions so the button area can be checked; a
    // keyboard request opens the menu at the current item's centre, or near the viewport's corner
    // when there is no current item.
    void contextMenuEvent(QContextMenuEvent* event) override {
        event->accept();
        if (event->reason() == QContextMenuEvent::Mouse) {
            pane_.OnRClick(event->pos(), event->globalPos());
            return;
        }
        QTreeWidgetItem* item = currentItem();
        const QRect at = item ? visualItemRect(item) : QRect();
        pane_.OnContextMenu(viewport()->mapToGlobal(item ? at.center() : QPoint(8, 8)));
    }
    // The base view paints first so the identify picture is drawn on top of the items.
    void paintEvent(QPaintEvent* event) override {
        QTreeWidget::paintEvent(event);
        QPainter painter(viewport());
        pane_.PaintOverView(painter);
    }

  private:
    CQuarlowFolderView& pane_;
};

CQuarlowFolderView::CQuarlowFolderView(CQuarlowwApp& app, CQuarlowwDoc& doc, const QString& name, int number,
                                       std::string help_page, QWidget* parent)
    : PaneView(app, doc, name, number, std::move(help_page), parent) {
    tree_ = new FolderTree(*this);
    tree_->setObjectName(QStringLiteral("ServerFolderTreeView"));
    tree_->setColumnCount(1);
    tree_->header()->hide();
    tree_->setRootIsDecorated(true);
    // Every expansion has to pass through Toggle, which lists the folder before opening it.
    tree_->setExpandsOnDoubleClick(false);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setUniformRowHeights(true);
    tree_->setIconSize(QSize(16, 16));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tree_);
    setFocusProxy(tree_);
    // The filter sees the tree's focus-in, which makes this pane the active one.
    tree_->installEventFilter(this);
    DragTracker::WatchForDragStart(tree_->viewport(),
                                   [this](const QPoint& press) { BeginFolderDrag(press); });

    connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelChanged(); });
    connect(tree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) { OnClick(item); });
    // Expansions made by Qt itself are caught here and sent back through the listing.
    connect(tree_, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* item) { OnExpandedElsewhere(item); });
}

CQuarlowFolderView::~CQuarlowFolderView() = default;

QTreeWidget* CQuarlowFolderView::tree() const {
    return tree_;
}

bool CQuarlowFolderView::eventFilter(QObject* watched, QEvent* event) {
    // The view holds the focus for the pane: the pane is the active one while it does.
    if (watched == tree_ && event->type() == QEvent::FocusIn) emit activated(this);
    return PaneView::eventFilter(watched, event);
}

void CQuarlowFolderView::PaintOverView(QPainter& painter) {
    if (!app().identify_mode) return;
    // The picture sits in the pane's corner; the view's viewport lies a frame's width inside it.
    painter.translate(-tree_->viewport()->mapTo(this, QPoint(0, 0)));
    DrawIdentifyPicture(painter);
}

// ---- paths and items ----

std::string CQuarlowFolderView::PathOf(const QTreeWidgetItem* item) const {
    // Returns an empty string for null; a placeholder yields its parent's path.
    return item ? paths_.At(item->data(0, kPathRole).toInt()) : std::string();
}

bool CQuarlowFolderView::IsPlaceholderItem(const QTreeWidgetItem* item) const {
    return item && item->data(0, kPlaceholderRole).toBool();
}

// The cabinet item, or null while the tree is empty.
CQuarlowFolderView::Item CQuarlowFolderView::Top() {
    return tree_->topLevelItem(0);
}

CQuarlowFolderView::Item CQuarlowFolderView::FirstChild(Item item) {
    return AsItem(item)->child(0);
}

// One past the last child gives null from child() and topLevelItem(), which ends a sibling walk.
CQuarlowFolderView::Item CQuarlowFolderView::NextSibling(Item item) {
    QTreeWidgetItem* i = AsItem(item);
    if (QTreeWidgetItem* parent = i->parent()) return parent->child(parent->indexOfChild(i) + 1);
    return tree_->topLevelItem(tree_->indexOfTopLevelItem(i) + 1);
}

std::string CQuarlowFolderView::Text(Item item) {
    return AsItem(item)->text(0).toStdString();
}

int CQuarlowFolderView::PathIndex(Item item) {
    return AsItem(item)->data(0, kPathRole).toInt();
}

bool CQuarlowFolderView::IsPlaceholder(Item item) {
    return IsPlaceholderItem(AsItem(item));
}

bool CQuarlowFolderView::IsExpanded(Item item) {
    return AsItem(item)->isExpanded();
}

CQuarlowFolderView::Item CQuarlowFolderView::InsertFolder(Item parent, const std::string& name,
                                                          int path_index) {
    QTreeWidgetItem* p = AsItem(parent);
    const QString text = FromUtf8(name);
    // Placeholders are skipped and names that do not sort before the child are passed, so a new
    // name goes after equal names. Example: children "a", "c" and new "b": "b" is not before "a",
    // so at moves to 1; "b" is before "c", so it is inserted at 1.
    int at = 0;
    while (at < p->childCount() &&
           (IsPlaceholderItem(p->child(at)) || !SortsBefore(text, p->child(at)->text(0))))
        ++at;
    auto* item = new QTreeWidgetItem(QStringList{text});
    QIcon icon;
    // The closed-folder icon is shown normally and the open-folder icon while the item is
    // selected.
    icon.addPixmap(style()->standardIcon(QStyle::SP_DirClosedIcon).pixmap(16), QIcon::Normal);
    icon.addPixmap(style()->standardIcon(QStyle::SP_DirOpenIcon).pixmap(16), QIcon::Selected);
    item->setIcon(0, icon);
    item->setData(0, kPathRole, path_index);
    p->insertChild(at, item);
    // A new folder is unlisted: the placeholder gives it an expand button and makes its first
    // expansion ask the server.
    AddPlaceholder(item);
    return item;
}

void CQuarlowFolderView::AddPlaceholder(Item item) {
    QTreeWidgetItem* parent = AsItem(item);
    auto* placeholder =
        new QTreeWidgetItem(QStringList{QString::fromLatin1(server_folders::kPlaceholderText)});
    // Copying the parent's path index lets a placeholder name its folder when the folder has to be
    // listed.
    placeholder->setData(0, kPathRole, parent->data(0, kPathRole));
    placeholder->setData(0, kPlaceholderRole, true);
    parent->addChild(placeholder);
}

void CQuarlowFolderView::Select(Item item) {
    QTreeWidgetItem* i = AsItem(item);
    // Its levels are listed already: opening them needs no request.
    for (QTreeWidgetItem* p = i->parent(); p; p = p->parent())
        if (!p->isExpanded()) SetExpandedQuietly(p, true);
    // setCurrentItem runs OnSelChanged, which may wait on the server and rebuild the tree; i is
    // scrolled to only if the tree was not rebuilt, since otherwise i no longer exists.
    const int generation = generation_;
    // The selection change lists the folder and its files, waiting for the server.
    tree_->setCurrentItem(i);
    if (generation == generation_) tree_->scrollToItem(i);
}

// Returns false when the tree was rebuilt while the request ran, so the caller's items are no
// longer valid.
bool CQuarlowFolderView::ListFolder(Item parent, const std::string& path) {
    const int generation = generation_;
    RequestFolderList(path, AsItem(parent));
    return generation == generation_;
}

// A counter rather than a flag, so nested quiet steps stay quiet until the outermost one ends;
// OnExpandedElsewhere ignores expansions while it is nonzero.
void CQuarlowFolderView::SetExpandedQuietly(QTreeWidgetItem* item, bool expanded) {
    ++quiet_;
    item->setExpanded(expanded);
    --quiet_;
}

// The button sits in the strip one indentation wide left of the item's text rect. Example:
// rect.x() 40 and indentation 20 put presses at x 20 to 39 on the button.
bool CQuarlowFolderView::OnButton(QTreeWidgetItem* item, const QPoint& pos) const {
    if (!item || item->childCount() == 0) return false;
    const QRect rect = tree_->visualItemRect(item);
    return pos.x() < rect.x() && pos.x() >= rect.x() - tree_->indentation();
}

// Selection changes are ignored while the tree is being rebuilt or a request runs; the const_cast
// is there only to reach app().
bool CQuarlowFolderView::SelectionRefused() const {
    return reload_ || const_cast<CQuarlowFolderView*>(this)->app().IsBusy();
}

// ---- reload, selection, expansion ----

void CQuarlowFolderView::OnUpdate() {
    // The tree repaints when identify mode changes so the picture appears or disappears.
    if (identify_seen_ != app().identify_mode) {
        identify_seen_ = app().identify_mode;
        tree_->viewport()->update();
    }
    if (reload_) Reload();
}

// Rebuilds the tree from the current cabinet alone, with the cabinet as its single top item,
// unlisted.
void CQuarlowFolderView::Reload() {
    // A reload due while a request runs waits for the next document update.
    if (app().IsBusy()) return;
    // Bumping the generation tells any step still waiting on the server that its items are gone.
    ++generation_;
    ++quiet_;
    tree_->clear();
    --quiet_;
    paths_.Clear();
    top_name_ = app().Cabinet;
    if (top_name_.empty()) {
        // No cabinet is current (none listed): nothing to show or to list.
        reload_ = false;
        return;
    }
    auto* top = new QTreeWidgetItem(QStringList{FromUtf8(top_name_)});
    top->setIcon(0, style()->standardIcon(QStyle::SP_DriveNetIcon));
    top->setData(0, kPathRole, paths_.Add(top_name_));
    tree_->addTopLevelItem(top);
    AddPlaceholder(top);
    // Cleared before the top item is selected, or SelectionRefused would drop the selection change
    // that lists the cabinet.
    reload_ = false;
    // Selecting the top item runs OnSelChanged, which makes the cabinet the current selection,
    // expands it through a listing and lists its files.
    tree_->setCurrentItem(top);
}

// Cancels any expand-all walk and reloads now, or at the next document update if a request is
// running.
void CQuarlowFolderView::Refresh() {
    expand_all_ = false;
    reload_ = true;
    OnUpdate();
}

void CQuarlowFolderView::ClearTree() {
    ++generation_;
    ++quiet_;
    tree_->clear();
    --quiet_;
    paths_.Clear();
    // The listed item was deleted with the tree.
    listing_item_ = nullptr;
}

void CQuarlowFolderView::BeginFolderDrag(const QPoint& press) {
    QTreeWidgetItem* item = tree_->itemAt(press);
    if (!item || IsPlaceholderItem(item) || app().IsBusy() || !drag_tracker()) return;
    // The retrieving dialog takes the folder pressed as a whole: no source list. The folder is
    // kept with the drag, so that its drop retrieves it whatever the tree shows by then.
    const std::string pressed = PathOf(item);
    tree_->setCurrentItem(item);
    app().BeginDrag(CQuarlowwApp::DragSource::kServerFolders, std::string(), nullptr);
    app().SetDragServerSelection(pressed);
    drag_tracker()->Begin(this, TreeDropHighlight::ItemImage(tree_, item),
                          tree_->viewport()->mapToGlobal(press));
}

// Nothing is ever dropped on the folder tree; only the status text depends on where the drag
// started.
DragFeedback CQuarlowFolderView::DragOver(const QPoint&) {
    DragFeedback f;
    const auto kind = app().DragSourceKind();
    const bool local =
        kind == CQuarlowwApp::DragSource::kLocalFiles || kind == CQuarlowwApp::DragSource::kLocalFolders;
    f.status = local ? "You can only drop in the Cabinet View" : "You can only drop in Folder or Files View";
    return f;
}

void CQuarlowFolderView::OnSelChanged() {
    if (SelectionRefused()) return;
    const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
    QTreeWidgetItem* item = selected.isEmpty() ? nullptr : selected.first();
    // Only an item whose path index is known to paths_ and that is not a placeholder changes the
    // current selection; in every other case only the file list is asked for again.
    if (item && paths_.Has(item->data(0, kPathRole).toInt()) && !IsPlaceholderItem(item)) {
        const std::string path = PathOf(item);
        app().server_selection_changed = true;
        app().SetCurrentSelection(path);
        // Selecting a closed folder that has children also opens it, which lists it.
        if (item->childCount() > 0 && !item->isExpanded()) Toggle(item, true);
        // The expansion waited for the server; should the current selection have moved
        // meanwhile, listed now, the list would show that folder under this tree's: the end of
        // the request lists the current one.
        if (app().GetCurrentSelection() != path) return;
    }
    app().reload_server_files = true;
    app().RefreshServerFiles();
}

// Lists the files only once per change of the current selection, clearing the flag before asking.
void CQuarlowFolderView::RefreshFilesIfSelectionChanged() {
    if (!app().server_selection_changed) return;
    // The change is served once; a later expansion that changes nothing leaves the list alone.
    app().server_selection_changed = false;
    app().reload_server_files = true;
    app().RefreshServerFiles();
}

// Returns true only when the step ran to its end with the tree unchanged; false means busy, a
// failed listing or a rebuild, and the caller must not use its items.
bool CQuarlowFolderView::Toggle(QTreeWidgetItem* item, bool expand) {
    if (!item || app().IsBusy()) return false;
    const std::string path = PathOf(item);
    const int generation = generation_;
    // The current selection as this step leaves it before it waits for the server.
    std::string selection = app().GetCurrentSelection();
    if (!expand) {
        SetExpandedQuietly(item, false);
        // The selection lay inside the folder being closed. Example: selection "cab/a/b" and path
        // "cab/a" share the prefix "cab/a/", so the selection moves up to "cab/a"; "cab/ab" does
        // not match, thanks to the slash.
        if (selection.compare(0, path.size() + 1, path + "/") == 0) {
            app().SetCurrentSelection(path);
            app().server_selection_changed = true;
            selection = path;
            // The highlight goes with the current folder: left on the hidden child it would show
            // that child again on the next expansion, and a click on it would change nothing.
            const QSignalBlocker quiet(tree_);
            tree_->setCurrentItem(item);
        }
        // The file list follows the selection, waiting for the server.
        RefreshFilesIfSelectionChanged();
    } else {
        QTreeWidgetItem* first = item->child(0);
        // A folder already listed opens without asking the server.
        if (!first || IsPlaceholderItem(first)) RequestFolderList(path, item);
        if (generation != generation_) return false;
        // A listing that could not be had leaves the placeholder, and the item closed over it.
        if (IsPlaceholderItem(item->child(0))) {
            // A context menu asked for during the step is shown even though the expansion failed.
            if (menu_pending_) OnContextMenu(pending_point_);
            return false;
        }
        SetExpandedQuietly(item, true);
    }
    if (generation != generation_) return false;
    // A context menu asked for while the listing ran is shown now that the step is done.
    if (menu_pending_) OnContextMenu(pending_point_);
    OnItemExpanded(item, path, expand, selection);
    return generation == generation_;
}

void CQuarlowFolderView::OnItemExpanded(QTreeWidgetItem* item, const std::string& path, bool expanded,
                                        const std::string& selection) {
    // The expand-all walk recurses, since Toggle calls back here for each child; it stops when a
    // click clears expand_all_, when a listing fails while still busy, or when the tree is
    // rebuilt.
    if (expand_all_ && expanded) {
        const int generation = generation_;
        for (int i = 0; i < item->childCount() && expand_all_; ++i) {
            QTreeWidgetItem* child = item->child(i);
            if (child->childCount() > 0 && !child->isExpanded() && !Toggle(child, true)) {
                if (app().IsBusy()) break;
            }
            if (generation != generation_) return;
        }
    }
    if (app().GetCurrentSelection() != selection) {
        // The current selection moved while the listings waited: it is neither taken back nor
        // listed under this walk; the end of the request lists the current one.
        select_after_expand_ = false;
        return;
    }
    // Set by a click on a closed folder: the folder becomes the current selection once it has
    // opened.
    if (select_after_expand_) {
        select_after_expand_ = false;
        app().server_selection_changed = true;
        app().SetCurrentSelection(path);
        tree_->setCurrentItem(item);
    }
    RefreshFilesIfSelectionChanged();
}

// Qt opened the item: it is closed again and reopened through Toggle, which lists it first.
void CQuarlowFolderView::OnExpandedElsewhere(QTreeWidgetItem* item) {
    if (quiet_) return;
    // Something other than the user's gestures opened the item (the view scrolling to an item):
    // it opens only through its listing.
    SetExpandedQuietly(item, false);
    Toggle(item, true);
}

void CQuarlowFolderView::RequestFolderList(const std::string& path, QTreeWidgetItem* item) {
    // A listing of this action failed already: the item stays closed over its placeholder.
    if (document().ListingFailedThisAction()) return;
    // When the busy flag cannot be taken, nothing is listed and the item keeps its placeholder.
    if (!app().BeginBusy(true)) return;
    // ParseFolderList reads these to know which item to fill and which path to prefix its names
    // with.
    listing_item_ = item;
    listing_path_ = path;
    const int generation = generation_;
    if (app().type == "DSN") {
        // A data-set server has no folders: the placeholder goes, and nothing is asked.
        ParseFolderList({});
    } else {
        const std::string server_name = CQuarlowwApp::GetFolderPart(path) + "/*";
        const bool ran = app().ListServerFolder(CQuarlowwApp::GetCabinetPart(path), server_name, nullptr,
                                                false, true, engine::TF_LIST_DLST);
        // The listing is used only if the call ran, was not cancelled, returned 0 and the tree was
        // not rebuilt meanwhile; any other end except a cancel marks this action's listings as
        // failed.
        if (ran && !app().transfer().IsCancelled() && app().requests[0].return_code == 0 &&
            generation == generation_)
            ParseFolderList(app().requests[0].listing_lines);
        else if (!app().transfer().IsCancelled())
            document().NoteListingFailed();
    }
    app().EndBusy();
    // The runner switched the commands back while the busy flag was still held: they follow the
    // flag now that it is clear.
    app().EnableBusyCommands(false);
}

void CQuarlowFolderView::ParseFolderList(const std::vector<std::string>& lines) {
    // reload_ makes SelectionRefused true while the children are swapped, so a selection change
    // from removing the current item does not list files.
    reload_ = true;
    ++quiet_;
    // Removes the placeholder, and any earlier listing's items, before the new names go in.
    for (QTreeWidgetItem* child : listing_item_->takeChildren()) delete child;
    --quiet_;
    for (const std::string& name : server_folders::DlstFolderNames(lines))
        InsertFolder(listing_item_, name, paths_.Add(listing_path_ + "/" + name));
    app().EndBusy();
    reload_ = false;
}

// ---- clicks and the context menu ----

void CQuarlowFolderView::OnLeftPress(const QPoint& pos, bool* handled) {
    // Any left press ends an expand-all walk.
    expand_all_ = false;
    QTreeWidgetItem* item = tree_->itemAt(pos);
    if (!OnButton(item, pos)) return;
    *handled = true;
    Toggle(item, !item->isExpanded());
}

void CQuarlowFolderView::OnClick(QTreeWidgetItem* item) {
    expand_all_ = false;
    // Only a click on a closed folder with children, which is not a placeholder, opens it and
    // selects it afterwards.
    if (!item || item->childCount() == 0 || item->isExpanded() || IsPlaceholderItem(item)) return;
    select_after_expand_ = true;
    Toggle(item, true);
}

void CQuarlowFolderView::OnRClick(const QPoint& pos, const QPoint& global) {
    expand_all_ = false;
    QTreeWidgetItem* item = tree_->itemAt(pos);
    // On the button, a right click opens the whole subtree when closed; when open, it closes it
    // and, if the step completed, drops its children.
    if (OnButton(item, pos)) {
        if (!item->isExpanded()) {
            expand_all_ = true;
            Toggle(item, true);
        } else if (Toggle(item, false)) {
            CollapseReset(item);
        }
        return;
    }
    // The item under the pointer is selected first, unless selection is refused, so the menu's
    // commands act on it.
    if (item && !IsPlaceholderItem(item) && !SelectionRefused()) tree_->setCurrentItem(item);
    OnContextMenu(global);
}

// Closes the item quietly and deletes all its children, placeholder included.
void CQuarlowFolderView::CollapseReset(QTreeWidgetItem* item) {
    ++quiet_;
    item->setExpanded(false);
    for (QTreeWidgetItem* child : item->takeChildren()) delete child;
    --quiet_;
}

QMenu* CQuarlowFolderView::BuildContextMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("ServerFolderMenu"));
    menu->setToolTipsVisible(true);
    // Each action carries its command as data, takes its enabled state from OnUpdateCommand when
    // the menu is built, and runs OnCommand when triggered.
    auto add = [this](QMenu* into, int command, const char* text) {
        QAction* action = into->addAction(QString::fromUtf8(text));
        action->setData(command);
        const std::optional<CommandUI> ui = OnUpdateCommand(command);
        action->setEnabled(ui && ui->enabled);
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
    };
    using namespace server_folders;
    add(menu, kRefresh, "&Refresh");
    QMenu* restore = menu->addMenu(QStringLiteral("R&estore"));
    add(restore, kRestoreAll, "&Include All Subfolders...");
    add(restore, kRestoreNone, "&No Subfolders...");
    add(restore, kRestoreNextLevel, "Next &Level Subfolders...");
    add(menu, kDelete, "&Delete...");
    QMenu* transfer = menu->addMenu(QStringLiteral("&Transfer"));
    add(transfer, kTransferAll, "&Include All Subfolders...");
    add(transfer, kTransferNone, "&No Subfolders...");
    add(transfer, kTransferNextLevel, "Next &Level Subfolders...");
    // Delete needs a folder to delete.
    if (tree_->selectedItems().isEmpty())
        for (QAction* a : menu->actions())
            if (a->data().toInt() == kDelete) a->setEnabled(false);
    return menu;
}

void CQuarlowFolderView::OnContextMenu(const QPoint& global) {
    // While menus are not allowed, the point is kept and Toggle shows the menu when its step ends.
    if (!ContextMenuAllowed()) {
        pending_point_ = global;
        menu_pending_ = true;
        return;
    }
    menu_pending_ = false;
    // One menu at a time: the previous one is deleted before the new one is built.
    delete menu_;
    menu_ = BuildContextMenu();
    menu_->popup(global);
}

// ---- commands ----

std::optional<CommandUI> CQuarlowFolderView::OnUpdateCommand(int command) {
    using namespace server_folders;
    switch (command) {
        case kRefresh: {
            CommandUI ui;
            ui.enabled = !app().IsBusy();
            return ui;
        }
        case kDelete:
        case kTransferAll:
        case kTransferNone:
        case kTransferNextLevel:
        case kRestoreAll:
        case kRestoreNextLevel:
        case kRestoreNone: {
            CommandUI ui;
            const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
            // The folder commands need a real folder selected, a logged-on identity and no request
            // running.
            ui.enabled = !selected.isEmpty() && !IsPlaceholderItem(selected.first()) &&
                         !app().logged_on_identity.empty() && !app().IsBusy();
            return ui;
        }
        default:
            return PaneView::OnUpdateCommand(command);
    }
}

bool CQuarlowFolderView::OnCommand(int command) {
    using namespace server_folders;
    switch (command) {
        case kRefresh:
            OnRefresh();
            return true;
        case kDelete:
            OnDeleteFolder();
            return true;
        // The second argument of RetrieveFolder chooses the subfolders: 1 all, 0 none, 2 the next
        // level only.
        case kTransferAll:
            RetrieveFolder(false, 1);
            return true;
        case kTransferNone:
            RetrieveFolder(false, 0);
            return true;
        case kTransferNextLevel:
            RetrieveFolder(false, 2);
            return true;
        case kRestoreAll:
            RetrieveFolder(true, 1);
            return true;
        case kRestoreNextLevel:
            RetrieveFolder(true, 2);
            return true;
        case kRestoreNone:
            RetrieveFolder(true, 0);
            return true;
        default:
            return PaneView::OnCommand(command);
    }
}

void CQuarlowFolderView::OnDeleteFolder() {
    CQuarlowwApp& a = app();
    const std::string folder = a.GetServerFolder();
    // An empty server folder means the cabinet itself is selected, which this pane does not
    // delete.
    if (folder.empty()) {
        engine::timed_message_box("You cannot delete a cabinet from this window, Use the Cabinet view.",
                                  engine::MB_OK, 0);
        return;
    }
    QTreeWidgetItem* item = tree_->currentItem();
    // The current item must also be selected, so a folder left current but unselected is not
    // deleted.
    if (!item || !item->isSelected()) return;
    if (engine::timed_message_box("Do you want to delete " + folder + " and all it's contents?",
                                  engine::MB_YESNO | engine::MB_ICONQUESTION, 0) != engine::IDYES)
        return;
    if (!a.BeginBusy(true)) return;
    // The busy flag is given back when the request slot cannot be claimed.
    if (!a.ClaimInteractiveRequest()) {
        a.EndBusy();
        return;
    }
    engine::TransferRequest& r = a.requests[0];
    r.function = "del";
    a.FillLogonFields(&r);
    r.option_text.clear();
    r.area = a.Cabinet;
    r.class_ = a.type;
    r.passphrase = a.GetCurrentPassPhrase();
    a.ResetLastMessages();
    // One entry: the folder named in server_name.
    r.file_number = r.file_count = 1;
    r.batch_bytes_done = 0;
    r.batch_bytes_total = 0;
    r.server_name = folder;
    r.flags = 0;
    r.staging_folder.clear();
    // A local cabinet adds the local-storage flag and the staging drive to the request.
    if (const CCabinet* cabinet = a.FindCabinet(a.Cabinet); cabinet && cabinet->IsLocal()) {
        r.flags |= engine::TF_LOCAL_STORAGE;
        r.staging_folder = a.GetStagingDrive(false);
    }
    r.callback_data = &r;
    if (r.message_lines) {
        // The message lines are shared with the log, so they are cleared under its lock.
        std::lock_guard<std::recursive_mutex> guard(a.log_lock);
        r.message_lines->clear();
    }
    const std::string shown = r.server_name;
    const ProgressResult result = a.transfer_dialogs().RunProgress(a, &r, shown);
    a.EndBusy();
    if (result.return_code != 0) {
        engine::timed_message_box(result.modal_result == static_cast<int>(engine::IDCANCEL)
                                      ? "Delete cancelled."
                                      : "Delete failed. See messages for details",
                                  engine::MB_ICONEXCLAMATION, 0);
        return;
    }
    // The tree may have changed while the dialog ran: the deleted folder is looked up again.
    delete FindPathItem(folder);
}

// Breadth-first search over the tree for top_name_ + "/" + server_folder, compared
// case-insensitively with backslashes turned into slashes. Example: top "CAB" and "a\b" give
// "CAB/a/b", which matches an item whose path is "cab/A/B"; null when none matches.
QTreeWidgetItem* CQuarlowFolderView::FindPathItem(const std::string& server_folder) const {
    std::string wanted = top_name_ + "/" + server_folder;
    std::replace(wanted.begin(), wanted.end(), '\\', '/');
    QList<QTreeWidgetItem*> pending;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) pending.push_back(tree_->topLevelItem(i));
    while (!pending.isEmpty()) {
        QTreeWidgetItem* item = pending.takeFirst();
        if (!IsPlaceholderItem(item) &&
            QString::fromStdString(PathOf(item))
                    .compare(QString::fromStdString(wanted), Qt::CaseInsensitive) == 0)
            return item;
        for (int c = 0; c < item->childCount(); ++c) pending.push_back(item->child(c));
    }
    return nullptr;
}

// A selected, real folder is retrieved or restored as a whole; the drag state is ended and the
// status updated in every case.
void CQuarlowFolderView::RetrieveFolder(bool restore, int subfolders) {
    CQuarlowwApp& a = app();
    QTreeWidgetItem* item = tree_->currentItem();
    if (item && item->isSelected() && !IsPlaceholderItem(item)) {
        // No source list: the dialog takes the current server folder as a whole.
        a.SetDragServerFiles({});
        GetDialogOptions options;
        options.restore = restore;
        options.subfolders = subfolders;
        const int result = a.transfer_dialogs().RunMultipleGet(a, options);
        // After a restore that was not cancelled, the local side moves to the folder's local form,
        // when there is one, and is listed again.
        if (result != static_cast<int>(engine::IDCANCEL) && restore) {
            // A restore goes back to where the files came from: the folder's local form.
            if (const std::optional<std::string> local = ServerToLocalPath(a.GetServerFolder()))
                a.SetCurrentFolder(*local);
            a.refresh_local_folders = true;
            a.RefreshLocalViews();
        }
    }
    a.EndDrag();
    a.UpdateSelectionStatus();
}

void CQuarlowFolderView::OnRefresh() {
    // The selected folder is reset to one placeholder, and the file list is listed again, whether
    // or not a folder was selected.
    if (app().IsBusy()) return;
    const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
    if (!selected.isEmpty() && !IsPlaceholderItem(selected.first())) {
        // Listed afresh at its next expansion.
        CollapseReset(selected.first());
        AddPlaceholder(selected.first());
    }
    app().reload_server_files = true;
    app().RefreshServerFiles();
}

// ---- the application's calls ----

void CQuarlowFolderView::ExpandServerFolders(const std::string&) {
    ExpandToPath();
}

void CQuarlowFolderView::ExpandToPath() {
    // The shared helper walks the tree down to the current folder; the callback makes the cabinet
    // the current selection.
    server_folders::ExpandToPath(*this, app().Cabinet, app().GetServerFolder(),
                                 [this](const std::string& cabinet) { app().SetCurrentSelection(cabinet); });
}

void CQuarlowFolderView::AddFolderPath(const std::string& cabinet, const std::string& server_name) {
    // When the helper reports a change in the tree, the file list is marked to be listed again.
    if (server_folders::AddFolderPath(*this, paths_, top_name_, app().GetCurrentSelection(), cabinet,
                                      server_name))
        app().reload_server_files = true;
}
