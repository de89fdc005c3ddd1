/*
 * Shows the server's cabinets as a flat, sorted tree and turns the user's picks, drops and menu
 * commands into the application's current cabinet and into server commands. Refresh marks a
 * reload. Once the application is not busy, OnUpdate clears the tree and runs the listing through
 * RunPagedCommand, which repeats the request page by page while ParseShowAreaReply fills both the
 * application's cabinet list and the tree. Until that reload ends, and whenever the application is
 * busy, the tree refuses clicks, selection keys and type-ahead, so the selection cannot change
 * mid-request. Rename, delete and add each run one command through the same runner, report through
 * CheckCommandReply, then reload.
 */
#include "window/cabinet_view.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>
#include <mutex>

#include "app/admin_services.h"
#include "app/application.h"
#include "app/command_runner.h"
#include "app/pane_ports.h"
#include "app/runner_wait.h"
#include "app/scheduler_services.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "window/cabinet_reply.h"

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Items sort as the user reads names, whatever their letter case.
class CabinetItem : public QTreeWidgetItem {
  public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // A case-insensitive comparison decides first, so "alpha" sorts before "Beta". Only names
    // equal apart from case fall back to the case-sensitive comparison, which gives "ABC" and
    // "abc" a fixed order.
    bool operator<(const QTreeWidgetItem& other) const override {
        const int c = text(0).compare(other.text(0), Qt::CaseInsensitive);
        return c != 0 ? c < 0 : text(0) < other.text(0);
    }
};

}  // namespace

// The pane as the owner of its requests: the wait cursor over the tree, the rest as the
// application's own status bar and commands show them.
class CabinetRunnerFrame : public AppRunnerFrame {
  public:
    // owner_ is the tree widget the constructor passes in, so the wait cursor shows over the
    // cabinet list only.
    CabinetRunnerFrame(CQuarlowwApp& app, QWidget& owner) : AppRunnerFrame(app), owner_(owner) {}
    // Always reports the owner alive; the runner is owned by the pane, which owns the tree.
    bool OwnerAlive() const override { return true; }
    void SetWaitCursor(bool on) override {
        if (on)
            owner_.setCursor(Qt::WaitCursor);
        else
            owner_.unsetCursor();
    }

  private:
    QWidget& owner_;
};

// ---- the tree widget ----

CabinetTreeWidget::CabinetTreeWidget(QWidget* parent) : QTreeWidget(parent) {}

// The overlay is painted after the tree, on the same viewport, so it lies over the items.
void CabinetTreeWidget::paintEvent(QPaintEvent* event) {
    QTreeWidget::paintEvent(event);
    if (!overlay) return;
    QPainter painter(viewport());
    overlay(painter);
}

// Accepting the event without passing it to QTreeWidget keeps a click from moving the current item
// and stops it from reaching the parent widget.
void CabinetTreeWidget::mousePressEvent(QMouseEvent* event) {
    if (Refused()) {
        event->accept();
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

void CabinetTreeWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    if (Refused()) {
        event->accept();
        return;
    }
    QTreeWidget::mouseDoubleClickEvent(event);
}

void CabinetTreeWidget::keyPressEvent(QKeyEvent* event) {
    // Keys that move the current item would change the selection; the others (F1, F6, the
    // frame's shortcuts) go on as usual.
    switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Space:
        case Qt::Key_Select:
            if (Refused()) {
                event->accept();
                return;
            }
            break;
        default:
            // Only keys that produce text count as type-ahead. Keys with empty text, such as F1 or
            // F6, pass through even while refused.
            if (Refused() && !event->text().isEmpty()) {
                // Typing a name's first letters moves to it: refused as well.
                event->accept();
                return;
            }
    }
    QTreeWidget::keyPressEvent(event);
}

QItemSelectionModel::SelectionFlags CabinetTreeWidget::selectionCommand(const QModelIndex& index,
                                                                        const QEvent* event) const {
    // NoUpdate keeps the selection as it is for any path that asks the view, mouse or keyboard
    // alike.
    if (Refused()) return QItemSelectionModel::NoUpdate;
    return QTreeWidget::selectionCommand(index, event);
}

// ---- the pane ----

CCabinetView::CCabinetView(CQuarlowwApp& app, CQuarlowwDoc& doc, const QString& name, int number,
                           std::string help_page, QWidget* parent)
    : PaneView(app, doc, name, number, std::move(help_page), parent) {
    tree_ = new CabinetTreeWidget(this);
    drop_ = TreeDropHighlight(tree_);
    tree_->setObjectName(QStringLiteral("CabinetTree"));
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    tree_->setRootIsDecorated(false);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    // With sorting on, insertion order is lost and items take the order of CabinetItem::operator<.
    tree_->setSortingEnabled(true);
    tree_->sortByColumn(0, Qt::AscendingOrder);
    tree_->setIconSize(QSize(16, 16));
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    tree_->setMouseTracking(true);
    // The tree asks the pane on every event, so the refusal follows reload_ and the application's
    // busy state as they change.
    tree_->refused = [this] { return SelectionRefused(); };
    tree_->overlay = [this](QPainter& painter) {
        if (!this->app().identify_mode) return;
        // The identify picture is drawn in pane coordinates. Shifting by the viewport's offset
        // inside the pane lines it up with the rest of the pane.
        painter.translate(-tree_->viewport()->mapTo(this, QPoint(0, 0)));
        DrawIdentifyPicture(painter);
    };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tree_);
    setFocusProxy(tree_);

    // selecting_ is set while the pane moves the current item itself. The pane then calls
    // OnSelChanged once, explicitly, instead of through this signal.
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* now, QTreeWidgetItem*) {
        if (!selecting_) OnSelChanged(now);
    });
    connect(tree_, &QWidget::customContextMenuRequested, this, &CCabinetView::OnContextMenuRequested);
    // Created after tree_ exists, since the frame keeps a reference to it.
    runner_frame_ = std::make_unique<CabinetRunnerFrame>(app, *tree_);
}

CCabinetView::~CCabinetView() = default;

void CCabinetView::OnInitialUpdate() {
    // Remembered so that OnUpdate repaints the overlay only when identify mode actually changes.
    identify_seen_ = app().identify_mode;
    PaneView::OnInitialUpdate();
}

bool CCabinetView::SelectionRefused() const {
    return reload_ || const_cast<CCabinetView*>(this)->app().IsBusy();
}

void CCabinetView::OnUpdate() {
    CQuarlowwApp& a = app();
    if (a.identify_mode != identify_seen_) {
        identify_seen_ = a.identify_mode;
        tree_->viewport()->update();
    }
    // A reload asked for while busy stays pending in reload_, and a later OnUpdate runs it once
    // the application is free.
    if (!reload_ || a.IsBusy()) return;
    tree_->clear();
    RunPagedCommand(ShowCabinetsCommand(a.CabinetSelectionMask), false);
    // Cleared as soon as the listing has been run, whatever its outcome.
    a.cabinets_changed = false;
}

void CCabinetView::Refresh() {
    reload_ = true;
    OnUpdate();
}

void CCabinetView::RunPagedCommand(const std::string& command, bool with_cabinet) {
    CQuarlowwApp& a = app();
    // When the busy state cannot be taken, nothing is sent and the tree stays as OnUpdate left it.
    if (!a.BeginBusy(true)) return;
    // Only "cmd show" commands page. Rename, remove and add replies go to CheckCommandReply once.
    const bool listing = command.compare(0, 8, "cmd show") == 0;
    int count = 0;
    std::string text = command;
    do {
        // On a failed run or a cancel the busy state ends here, and a count of 0 leaves the loop.
        if (!a.RunServerCommand(text, runner_frame_.get(), with_cabinet, false) ||
            a.transfer().IsCancelled()) {
            a.EndBusy();
            count = 0;
        } else if (listing) {
            // Busy stays on between pages. ParseShowAreaReply ends it when it returns 0. Example:
            // the first page yields 250, so the next request ends in " AFTER=250".
            count = ParseShowAreaReply(count);
            text = PageCommand(command, count);
        } else {
            CheckCommandReply();
            count = 0;
        }
    } while (count > 0);
}

int CCabinetView::ParseShowAreaReply(int after) {
    CQuarlowwApp& a = app();
    engine::TransferRequest& r = a.requests[0];
    // Only the first page resets the application's cabinets and the remembered selection. Later
    // pages append to them.
    if (after == 0) {
        a.local_cabinet = false;
        a.DeleteCabinets();
        item_to_select_ = nullptr;
        name_to_select_.clear();
    }
    // A failed page ends the reload but keeps what earlier pages inserted in the tree.
    if (r.return_code != 0) {
        a.EndBusy();
        reload_ = false;
        a.scheduler().ApplicationChanged(a);
        return 0;
    }
    const CabinetPage page = ParseCabinetPage(r.listing_lines);
    for (const CCabinet& cabinet : page.cabinets) InsertCabinet(cabinet);
    const int next = NextPageAfter(after, page.more_after);
    // More pages follow, so busy, reload_ and the remembered item stay as they are.
    if (next != 0) return next;

    a.EndBusy();
    reload_ = false;
    // Scheduled runs take the whole new list, never a page of it.
    a.scheduler().ApplicationChanged(a);
    // With no cabinet listed the remembered name is empty, so the application's selection is set
    // to the empty name unless it already is.
    if (name_to_select_ != a.Cabinet) a.SetCurrentSelection(name_to_select_);
    SelectRemembered();
    return 0;
}

void CCabinetView::InsertCabinet(const CCabinet& cabinet) {
    CQuarlowwApp& a = app();
    // The application keeps its own copy of each record, while the tree keeps only the text.
    a.cabinets.push_back(std::make_unique<CCabinet>(cabinet));
    const std::string text = CabinetItemText(cabinet, a.GetStagingDrive(false));
    auto* item = new CabinetItem(QStringList{Q(text)});
    const bool local = cabinet.IsLocal();
    const QStyle::StandardPixmap icon = local ? QStyle::SP_DriveHDIcon : QStyle::SP_DirIcon;
    item->setIcon(0, style()->standardIcon(icon));
    // The tip is looked up by the whole item text: a local cabinet's text carries its suffix
    // and so finds no record, as it always has.
    if (const CCabinet* record = a.FindCabinet(text)) item->setToolTip(0, Q(record->GetDescription()));
    tree_->addTopLevelItem(item);
    // Once any cabinet on any page is local the flag stays set. Only the first page clears it.
    if (local) a.local_cabinet = true;
    // The first cabinet in reply order is remembered until one with the current cabinet's name
    // arrives. Example: with current "B" and replies A, B, C, it ends at B. Reply order can differ
    // from the sorted tree order.
    if (!item_to_select_ || cabinet.GetName() == a.Cabinet) {
        item_to_select_ = item;
        name_to_select_ = cabinet.GetName();
    }
}

void CCabinetView::SelectRemembered() {
    // item_to_select_ is cleared before use, so a later listing never sees an item that
    // tree_->clear may since have deleted.
    QTreeWidgetItem* item = item_to_select_;
    item_to_select_ = nullptr;
    selecting_ = true;
    tree_->setCurrentItem(item);
    if (item) item->setSelected(true);
    selecting_ = false;
    if (item) {
        tree_->scrollToItem(item);
        // Called directly because selecting_ kept the signal from doing so.
        OnSelChanged(item);
    } else {
        // No cabinet is left to show: the server panes follow the cleared selection.
        app().RefreshServerFolders();
        app().SaveSettings();
    }
}

void CCabinetView::OnSelChanged(QTreeWidgetItem* item) {
    // Refused calls change nothing, not even the saved settings.
    if (SelectionRefused()) return;
    CQuarlowwApp& a = app();
    if (item) {
        // The local suffix is cut off, so the application receives the bare cabinet name.
        a.SetCurrentSelection(CabinetNameOfItem(item->text(0).toStdString()));
        a.RefreshServerFolders();
    }
    // Settings are saved even when no item is current.
    a.SaveSettings();
}

// ---- drops ----

namespace {

bool IsLocalDrag(const CQuarlowwApp& app) {
    return app.DragSourceKind() == CQuarlowwApp::DragSource::kLocalFiles ||
           app.DragSourceKind() == CQuarlowwApp::DragSource::kLocalFolders;
}

}  // namespace

// Only local files or folders may be dropped here. Anything else gets a status text and is not
// allowed.
DragFeedback CCabinetView::DragOver(const QPoint& global) {
    DragFeedback f;
    if (!IsLocalDrag(app())) {
        f.status = "You can only drop in Folder or Files View";
        return f;
    }
    drop_.Set(drop_.ItemAt(global));
    // Every cabinet is a top-level item.
    f.allowed = drop_.item() && !drop_.item()->parent();
    f.status = "Drop on a cabinet";
    f.timer = drop_.Band(global) != 0;
    return f;
}

bool CCabinetView::DragTick(const QPoint& global) {
    const int band = drop_.Band(global);
    if (band == 0) return true;  // the pointer left the band: nothing this tick
    // A false from ScrollOneLine is passed on as this tick's result.
    if (!drop_.ScrollOneLine(band)) return false;
    drop_.Set(drop_.ItemAt(global));
    return true;
}

void CCabinetView::DragDrop(const QPoint& global) {
    CQuarlowwApp& a = app();
    if (IsLocalDrag(a) && a.RefusedWhileBusy()) {
        // The cabinet would become current under the panes that wait in the running request
        // with the current one in hand, and none of them would follow it: refused as the
        // selection of a cabinet is meanwhile.
        drop_.Clear();
        a.EndDrag();
        a.UpdateSelectionStatus();
        return;
    }
    drop_.Set(drop_.ItemAt(global));
    QTreeWidgetItem* target = drop_.item();
    if (IsLocalDrag(a)) {
        if (target && !target->parent()) {
            // The bare name is taken before the drop makes it current.
            const std::string cabinet = CabinetNameOfItem(target->text(0).toStdString());
            if (cabinet != a.Cabinet) a.SetCurrentSelection(cabinet);
            // Files count only with named or selected local rows, and folders only with a source
            // text. An empty drag makes the cabinet current but runs no put.
            const bool files = a.DragSourceKind() == CQuarlowwApp::DragSource::kLocalFiles &&
                               (!a.DragLocalNames().empty() ||
                                (a.DragSourceRows() && !a.DragSourceRows()->SelectedRows().empty()));
            const bool folder =
                a.DragSourceKind() == CQuarlowwApp::DragSource::kLocalFolders && !a.DragSourceText().empty();
            // The text is kept because the item pointer may not outlive RunMultiplePut.
            const QString text = target->text(0);
            drop_.Clear();
            if (files || folder) a.transfer_dialogs().RunMultiplePut(a);
            // The dialog's run may have reloaded the tree: the cabinet is looked up again.
            const QList<QTreeWidgetItem*> found = tree_->findItems(text, Qt::MatchExactly);
            target = found.isEmpty() ? nullptr : found.first();
        }
        // Also clears the highlight when nothing valid was under the pointer.
        drop_.Clear();
        // The tree follows the drop: without a cabinet under the pointer nothing stays selected,
        // while the application keeps its selection.
        selecting_ = true;
        tree_->setCurrentItem(target);
        if (!target) tree_->clearSelection();
        selecting_ = false;
        if (target) OnSelChanged(target);
        a.EndDrag();
        a.RefreshLocalViews();
    } else {
        drop_.Clear();
        a.EndDrag();
    }
    a.UpdateSelectionStatus();
}

void CCabinetView::CheckCommandReply() {
    CQuarlowwApp& a = app();
    engine::TransferRequest& r = a.requests[0];
    // OnRenameCabinet reads this after RunPagedCommand. When the run fails before a reply, this is
    // never reached and its earlier false stands.
    renamed_ = r.return_code == 0;
    if (r.return_code == 0) {
        if (!operation_text_.empty()) {
            a.AddMessage(operation_text_, 0);
            operation_text_.clear();
        }
        a.EndBusy();
        return;
    }
    std::vector<std::string> lines;
    // message_lines may be null, which leaves lines empty. Otherwise they are copied under
    // log_lock.
    if (r.message_lines) {
        std::lock_guard<std::recursive_mutex> guard(a.log_lock);
        lines = *r.message_lines;
    }
    // The message box and log entry appear only when ServerReplyText finds a text in the lines.
    if (std::optional<std::string> text = ServerReplyText(lines)) {
        engine::timed_message_box(*text, engine::MB_OK, 0);
        a.AddMessage(operation_text_ + " failed:" + *text, 1);
        operation_text_.clear();
    }
    a.EndBusy();
}

std::optional<std::string> CCabinetView::SelectedCabinet() const {
    QTreeWidgetItem* item = tree_->currentItem();
    // The current item alone is not enough. After a drop that cleared the selection there may be a
    // current item that is not selected.
    if (!item || !item->isSelected()) return std::nullopt;
    return CabinetNameOfItem(item->text(0).toStdString());
}

bool CCabinetView::NameUsable(const std::string& name) {
    // A name the server listed may hold what would end the quoted name early in a command.
    if (std::optional<char> c = InvalidNameCharacter(name)) {
        engine::timed_message_box(InvalidCharacterText(*c, "Cabinet name"), engine::MB_ICONEXCLAMATION, 0);
        return false;
    }
    return true;
}

// ---- commands ----

std::optional<CommandUI> CCabinetView::OnUpdateCommand(int command) {
    CommandUI ui;
    switch (command) {
        case cmd::kRefresh:
            ui.enabled = !app().IsBusy();
            return ui;
        case cmd::kDeleteCabinet:
            // All three edit commands need a selected cabinet and a logged-on identity. Refresh
            // needs only an idle application.
            ui.enabled = SelectedCabinet().has_value() && !app().logged_on_identity.empty();
            return ui;
        case cmd::kRenameCabinet:
            ui.enabled = SelectedCabinet().has_value() && !app().logged_on_identity.empty();
            return ui;
        case cmd::kNewCabinet:
            ui.enabled = SelectedCabinet().has_value() && !app().logged_on_identity.empty();
            return ui;
        default:
            return PaneView::OnUpdateCommand(command);
    }
}

bool CCabinetView::OnCommand(int command) {
    switch (command) {
        case cmd::kRefresh:
            OnRefresh();
            return true;
        case cmd::kRenameCabinet:
            OnRenameCabinet();
            return true;
        case cmd::kDeleteCabinet:
            OnDeleteCabinet();
            return true;
        case cmd::kNewCabinet:
            OnNewCabinet();
            return true;
        default:
            return PaneView::OnCommand(command);
    }
}

void CCabinetView::OnRefresh() {
    if (!app().IsBusy()) Refresh();
}

void CCabinetView::OnRenameCabinet() {
    const std::optional<std::string> old_name = SelectedCabinet();
    // The old name goes into the command in quotes as well, so it is checked like the new one.
    if (!old_name || !NameUsable(*old_name)) return;
    CQuarlowwApp& a = app();
    std::string new_name;
    if (a.admin().RunRenameArea("Rename cabinet", "Enter new name for cabinet \"" + *old_name + "\"",
                                &new_name) != static_cast<int>(engine::IDOK))
        return;
    if (!NameUsable(new_name)) return;
    // Reset here so that a run that fails before any reply leaves it false.
    renamed_ = false;
    operation_text_ = "Rename cabinet \"" + *old_name + "\" to \"" + new_name + "\"";
    RunPagedCommand(RenameCabinetCommand(*old_name, new_name), true);
    // The schedules follow a rename the server made, never one it refused.
    if (renamed_ && a.ChangeScheduleItems("cabinet", *old_name, new_name, false) &&
        engine::timed_message_box("Do you want to change references to cabinet \"" + *old_name + "\" to \"" +
                                      new_name + "\" in all schedules?",
                                  engine::MB_YESNO | engine::MB_ICONQUESTION, 0) == engine::IDYES)
        a.ChangeScheduleItems("cabinet", *old_name, new_name, true);
    // Reloads after every outcome, so the tree shows what the server now holds.
    Refresh();
}

void CCabinetView::OnDeleteCabinet() {
    const std::optional<std::string> name = SelectedCabinet();
    if (!name || !NameUsable(*name)) return;
    CQuarlowwApp& a = app();
    std::string question = "Do you really want to delete cabinet \"" + *name + "\" and all it's folders?";
    // A call with false serves as the test for schedule references, the same way the rename does
    // before it asks.
    if (a.ChangeScheduleItems("cabinet", *name, *name, false))
        question += "\nCabinet is used in one or more schedules.";
    if (engine::timed_message_box(question, engine::MB_YESNO | engine::MB_ICONQUESTION, 0) != engine::IDYES)
        return;
    operation_text_ = "Delete cabinet \"" + *name + "\"";
    // a.type is passed as the class of the removal.
    RunPagedCommand(RemoveCabinetCommand(*name, a.type), true);
    Refresh();
}

void CCabinetView::OnNewCabinet() {
    CQuarlowwApp& a = app();
    std::string name, description;
    if (a.admin().RunNewArea(false, &name, &description) != static_cast<int>(engine::IDOK)) return;
    if (!NameUsable(name)) return;
    // The description goes into the command unquoted, inside desc(...).
    if (std::optional<char> c = InvalidDescriptionCharacter(description)) {
        engine::timed_message_box(InvalidCharacterText(*c, "Cabinet description"), engine::MB_ICONEXCLAMATION,
                                  0);
        return;
    }
    operation_text_ = "Add Cabinet \"" + name + "\"";
    RunPagedCommand(AddCabinetCommand(name, description), true);
    Refresh();
}

// ---- context menu ----

std::unique_ptr<QMenu> CCabinetView::MakeContextMenu() {
    auto menu = std::make_unique<QMenu>(this);
    menu->setToolTipsVisible(true);
    const bool has_item = SelectedCabinet().has_value();
    const struct {
        int command;
        const char* text;
    } items[] = {{cmd::kRefresh, "&Refresh"},
                 {cmd::kRenameCabinet, "&Rename.."},
                 {cmd::kDeleteCabinet, "&Delete"},
                 {cmd::kNewCabinet, "&New..."}};
    for (const auto& item : items) {
        QAction* action = menu->addAction(QString::fromLatin1(item.text));
        action->setData(item.command);
        // Enabled states are taken when the menu is built. The triggered handler asks again, so a
        // command that became unavailable while the menu was open does not run.
        const std::optional<CommandUI> ui = OnUpdateCommand(item.command);
        bool enabled = ui && ui->enabled;
        // Without a selected cabinet only Refresh is offered.
        if (item.command != cmd::kRefresh && !has_item) enabled = false;
        action->setEnabled(enabled);
        const int command = item.command;
        connect(action, &QAction::triggered, this, [this, command] {
            const std::optional<CommandUI> now = OnUpdateCommand(command);
            if (now && now->enabled) OnCommand(command);
        });
    }
    return menu;
}

void CCabinetView::OnContextMenuRequested(const QPoint& pos) {
    if (!ContextMenuAllowed()) return;
    // A right-click on an item makes it current and selected before the menu is built. Through the
    // currentItemChanged signal it also becomes the application's selection, unless refused.
    if (QTreeWidgetItem* item = tree_->itemAt(pos)) {
        tree_->setCurrentItem(item);
        item->setSelected(true);
    }
    std::unique_ptr<QMenu> menu = MakeContextMenu();
    // exec blocks until the menu closes, and the menu is destroyed when the pointer goes out of
    // scope.
    menu->exec(tree_->viewport()->mapToGlobal(pos));
}
