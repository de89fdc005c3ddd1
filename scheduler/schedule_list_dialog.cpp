/*
 * Builds the Qt dialog that lists scheduled transfers. A table model holds the rows and a parallel
 * list of their colours. A column of buttons and a context menu are wired to ScheduleListActions.
 * Each command runs on the item numbers read from the selected rows; the list is then refilled,
 * re-sorted on the first column, and button states are recomputed. kCommands ties every command to
 * its button, its menu id and its menu text, so both enabling and signal connections are driven
 * from that one table.
 */
#include "scheduler/schedule_list_dialog.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "app/application.h"
#include "app/scheduler_services.h"
#include "engine/helpers.h"

using namespace schedule_list;

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

constexpr const char* kHelpPage = "schedulelistdialog.htm";

// These two arrays are paired by position and both end in a terminating 0 or nullptr, so an entry
// added to one must go at the same position in the other.
const int kToolTipIds[] = {1,    1008, 1193, 1204, 1189, 1190, 1191, 1192,
                           1195, 1197, 1198, 3,    1205, 1199, 1194, 0};
const char* const kToolTipTexts[] = {
    "Close Button\n\nClick here to close the dialog.",
    "This is a list of all items that are to be scheduled or have been scheduled.\nSelect an item and right "
    "click "
    "to display a menu",
    "View Log Button\n\nClick here to view the schedule transfer log file.",
    "Refresh Button\n\nClick this to refresh the list of scheduled transfers.",
    "Delete Button\n\nSelect a scheduled item and click this button to delete the item.",
    "Change Button\n\nSelect a scheduled item and click this button to change attributes of the item or "
    "remove "
    "files.",
    "Hold Button\n\nSelect a scheduled item and click this button to stop scheduling of this item. This item "
    "will "
    "be ignored by the scheduler until released.",
    "Release Button\n\nSelect a held scheduled item and click this button to continue scheduling the item.",
    "Run Now Button\n\nSelect a scheduled item and click this button to run the transfer now.",
    "Properties Button\n\nSelect a held scheduled item and click this button to display the items "
    "properties.",
    "Cancel Button\n\nSelect a running scheduled item and click this button to stop the transfer.",
    "Help Button\n\nClick this button to display help.",
    "Start\\Stop Scheduling\n\nClick this button to start or stop the scheduling of transfers.",
    "Reset Button\n\nSelect a scheduled item and click this button to reset the status of the item. Resets "
    "the "
    "resume status of the item.",
    "Copy Button\n\nSelect a scheduled item and click this button to create a copy of the scheduled item.",
    nullptr,
};

struct ButtonEntry {
    int id;
    const char* text;
};
// In the order they stand down the right side.
constexpr ButtonEntry kButtons[] = {
    {CScheduleListDIalog::kClose, "&Close"},
    {CScheduleListDIalog::kViewLog, "&View Log..."},
    {CScheduleListDIalog::kRefresh, "&Refresh"},
    {CScheduleListDIalog::kStopStart, "&Stop/Start"},
    {CScheduleListDIalog::kChange, "Ch&ange..."},
    {CScheduleListDIalog::kHold, "H&old"},
    {CScheduleListDIalog::kRelease, "R&elease"},
    {CScheduleListDIalog::kRunNow, "R&un Now"},
    {CScheduleListDIalog::kProperties, "&Properties..."},
    {CScheduleListDIalog::kCancel, "Ca&ncel"},
    {CScheduleListDIalog::kReset, "Rese&t"},
    {CScheduleListDIalog::kDelete, "&Delete"},
    {CScheduleListDIalog::kCopy, "Co&py..."},
    {CScheduleListDIalog::kHelp, "&Help"},
};

struct CommandEntry {
    // A zero button means the command has no button and appears only in the context menu, as
    // Resume does.
    int button;  // 0: menu only
    int menu;
    const char* menu_text;
    ScheduleItemCommand command;
};
// The context menu's order.
constexpr CommandEntry kCommands[] = {
    {CScheduleListDIalog::kRunNow, CScheduleListDIalog::kMenuRunNow, "&Run Now",
     ScheduleItemCommand::kRunNow},
    {CScheduleListDIalog::kChange, CScheduleListDIalog::kMenuChange, "&Change...",
     ScheduleItemCommand::kChange},
    {CScheduleListDIalog::kProperties, CScheduleListDIalog::kMenuProperties, "&Properties...",
     ScheduleItemCommand::kProperties},
    {CScheduleListDIalog::kHold, CScheduleListDIalog::kMenuHold, "&Hold", ScheduleItemCommand::kHold},
    {CScheduleListDIalog::kRelease, CScheduleListDIalog::kMenuRelease, "R&elease",
     ScheduleItemCommand::kRelease},
    {CScheduleListDIalog::kCancel, CScheduleListDIalog::kCancel, "C&ancel", ScheduleItemCommand::kCancel},
    {CScheduleListDIalog::kReset, CScheduleListDIalog::kMenuReset, "Rese&t", ScheduleItemCommand::kReset},
    {CScheduleListDIalog::kDelete, CScheduleListDIalog::kMenuDelete, "&Delete", ScheduleItemCommand::kDelete},
    {CScheduleListDIalog::kCopy, CScheduleListDIalog::kCopy, "Co&py...", ScheduleItemCommand::kCopy},
    {0, CScheduleListDIalog::kMenuResume, "Re&sume", ScheduleItemCommand::kResume},
};

// The final return is reached only for a value outside the enumeration.
bool Enabled(const ItemCommandStates& s, ScheduleItemCommand c) {
    switch (c) {
        case ScheduleItemCommand::kProperties:
            return s.properties;
        case ScheduleItemCommand::kDelete:
            return s.remove;
        case ScheduleItemCommand::kRunNow:
            return s.run_now;
        case ScheduleItemCommand::kHold:
            return s.hold;
        case ScheduleItemCommand::kRelease:
            return s.release;
        case ScheduleItemCommand::kChange:
            return s.change;
        case ScheduleItemCommand::kCancel:
            return s.cancel;
        case ScheduleItemCommand::kReset:
            return s.reset;
        case ScheduleItemCommand::kCopy:
            return s.copy;
        case ScheduleItemCommand::kResume:
            return s.resume;
    }
    return false;
}

ScheduleOwner OwnerOf(const CQuarlowwApp& app) {
    // A non-empty logged-on identity takes precedence over the configured userid.
    return {app.enterprise, app.logged_on_identity.empty() ? app.userid : app.logged_on_identity};
}

ScheduleRowContext RowContextOf(CQuarlowwApp& app) {
    ScheduleRowContext c;
    c.date_format = app.date_format;
    c.date_time_format = app.date_time_format;
    // The lambda keeps a reference to app, so app must outlive every copy of this context.
    c.find_cabinet = [&app](const std::string& name) { return app.FindCabinet(name); };
    return c;
}

// Each hook is wrapped only when it is set, so an unset hook leaves its port empty and the actions
// skip that step. The dialog pointer is captured so it becomes the parent of every hook dialog.
ScheduleListPorts PortsOf(CQuarlowwApp& app, const ScheduleDialogHooks& hooks, QWidget* dialog) {
    ScheduleListPorts p;
    p.is_scheduler_running = [&app] { return app.scheduler().IsSchedulerRunning(app); };
    p.start_scheduler = [&app] { app.scheduler().StartScheduler(app); };
    p.stop_scheduler = [&app] { app.scheduler().StopScheduler(app, false); };
    p.saved_password = [&app](const std::string& e, const std::string& u) {
        return app.GetSavedPassword(e, u);
    };
    if (hooks.show_properties)
        p.show_properties = [f = hooks.show_properties, dialog](CScheduledItem& item) { f(dialog, item); };
    if (hooks.change_item)
        p.change_item = [f = hooks.change_item, dialog](CScheduledItem& item) { f(dialog, item); };
    if (hooks.add_copy)
        p.add_copy = [f = hooks.add_copy, dialog](std::shared_ptr<CScheduledItem> item) {
            f(dialog, std::move(item));
        };
    p.list_reply = hooks.list_reply;
    return p;
}

}  // namespace

// ---- the model ----

void ScheduleListModel::SetRows(std::vector<ScheduleRow> rows) {
    // Colours are computed once per row here, from the row and the owner. They are kept
    // index-for-index with rows_, which data() relies on.
    beginResetModel();
    rows_ = std::move(rows);
    colours_.clear();
    colours_.reserve(rows_.size());
    for (const ScheduleRow& row : rows_) colours_.push_back(RowColour(row, owner_));
    endResetModel();
}

void ScheduleListModel::Sort(int column, bool descending, int date_order) {
    // order is a permutation of row indices, and rows and colours are rebuilt through the same
    // order so they stay paired. For example, order {2,0,1} puts the old row 2 first. The layout
    // signals bracket the move so attached views re-read the data.
    const std::vector<size_t> order = SortScheduleRows(rows_, column, descending, date_order);
    emit layoutAboutToBeChanged();
    std::vector<ScheduleRow> rows;
    std::vector<RowRgb> colours;
    rows.reserve(rows_.size());
    colours.reserve(rows_.size());
    for (size_t i : order) {
        rows.push_back(std::move(rows_[i]));
        colours.push_back(colours_[i]);
    }
    rows_ = std::move(rows);
    colours_ = std::move(colours);
    // data() uses this to paint the sorted column's background.
    sort_column_ = column;
    emit layoutChanged();
}

int ScheduleListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ScheduleListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant ScheduleListModel::data(const QModelIndex& index, int role) const {
    // An out-of-range row yields an empty variant rather than an indexing error.
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const auto row = static_cast<size_t>(index.row());
    switch (role) {
        case Qt::DisplayRole:
            return Q(rows_[row][static_cast<size_t>(index.column())]);
        case Qt::ForegroundRole: {
            const RowRgb c = colours_[row];
            return QColor(c.r, c.g, c.b);
        }
        case Qt::BackgroundRole:
            return index.column() == sort_column_
                       ? QColor(kSortColumnBackground.r, kSortColumnBackground.g, kSortColumnBackground.b)
                       : QColor(Qt::white);
        case Qt::TextAlignmentRole:
            return QVariant::fromValue((kColumns[static_cast<size_t>(index.column())].right_aligned
                                            ? Qt::AlignRight
                                            : Qt::AlignLeft) |
                                       Qt::AlignVCenter);
        default:
            return {};
    }
}

QVariant ScheduleListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Vertical headers and out-of-range sections get nothing; the vertical header is hidden
    // anyway.
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
    if (role == Qt::DisplayRole) return QString::fromLatin1(kColumns[static_cast<size_t>(section)].heading);
    if (role == Qt::ToolTipRole) return QString::fromLatin1(kColumns[static_cast<size_t>(section)].tip);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(
            (kColumns[static_cast<size_t>(section)].right_aligned ? Qt::AlignRight : Qt::AlignLeft) |
            Qt::AlignVCenter);
    return {};
}

// ---- the dialog ----

CScheduleListDIalog::CScheduleListDIalog(CQuarlowwApp& app, ScheduleDialogHooks hooks, QWidget* parent)
    : QDialog(parent),
      app_(app),
      hooks_(std::move(hooks)),
      actions_(app.GetSchedules(), OwnerOf(app), RowContextOf(app), PortsOf(app, hooks_, this)) {
    setSizeGripEnabled(true);
    // The model gets the same owner as the actions, so the row colours are judged against that
    // owner.
    model_ = new ScheduleListModel(OwnerOf(app), this);
    list_ = new QTableView(this);
    list_->setModel(model_);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Tab goes on to the buttons; the arrow keys move between rows.
    list_->setTabKeyNavigation(false);
    list_->setShowGrid(false);
    list_->setWordWrap(false);
    list_->verticalHeader()->hide();
    list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 4);
    list_->horizontalHeader()->setSectionsClickable(true);
    list_->horizontalHeader()->setHighlightSections(false);
    list_->setContextMenuPolicy(Qt::DefaultContextMenu);
    SetControlId(list_, kList);
    auto* buttons = new QVBoxLayout;
    for (const ButtonEntry& entry : kButtons) {
        auto* b = new QPushButton(QString::fromLatin1(entry.text), this);
        SetControlId(b, entry.id);
        // With no auto-default buttons and Close as the default, pressing Enter closes the dialog
        // instead of running the focused command.
        b->setAutoDefault(false);
        buttons_[entry.id] = b;
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    buttons_[kClose]->setDefault(true);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);
    resize(1000, 460);

    connect(buttons_[kClose], &QPushButton::clicked, this, &QDialog::accept);
    connect(buttons_[kHelp], &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kHelpPage); });
    connect(buttons_[kRefresh], &QPushButton::clicked, this, [this] {
        Fill();
        UpdateCaption();
    });
    connect(buttons_[kStopStart], &QPushButton::clicked, this, [this] { OnStopStart(); });
    connect(buttons_[kViewLog], &QPushButton::clicked, this, [this] { OnViewLog(); });
    // Only commands with a button are connected here; menu-only ones are connected when the menu
    // is built.
    for (const CommandEntry& c : kCommands)
        if (c.button)
            connect(buttons_[c.button], &QPushButton::clicked, this, [this, c] { RunCommand(c.command); });
    connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &CScheduleListDIalog::OnColumnClick);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { UpdateSelection(); });
    // This runs after every connection exists, so its Fill and UpdateSelection work on a fully
    // wired dialog.
    OnInitDialog();
}

QPushButton* CScheduleListDIalog::button(int id) const {
    auto it = buttons_.find(id);
    return it == buttons_.end() ? nullptr : it->second;
}

void CScheduleListDIalog::OnInitDialog() {
    for (int c = 0; c < kColumnCount; ++c) list_->setColumnWidth(c, kColumns[static_cast<size_t>(c)].width);
    // Date and time columns get the width a whole time needs in this font.
    for (int c : {kStartedColumn, kFinishedColumn, kNextStartColumn})
        list_->setColumnWidth(c, std::max(list_->columnWidth(c), TimeColumnWidth(list_)));
    Fill();
    InstallToolTips(this, kToolTipIds, kToolTipTexts);
    setWindowTitle(Q(app_.title_prefix + " Scheduled Transfers List"));
    UpdateCaption();
}

void CScheduleListDIalog::Fill() {
    // Buttons are disabled before the refill, and UpdateSelection then re-enables them from
    // whatever is selected once the model has been reset.
    for (int id : {kHold, kRelease, kDelete, kProperties, kRunNow, kChange, kCopy})
        buttons_[id]->setEnabled(false);
    buttons_[kCancel]->setEnabled(false);
    buttons_[kReset]->setEnabled(false);
    std::vector<ScheduleRow> rows = actions_.Fill();
    model_->SetRows(std::move(rows));
    // A refill always returns to column 0 ascending. A negative date_order is passed as 0.
    sort_column_ = 0;
    sort_descending_ = false;
    model_->Sort(0, false, app_.date_order < 0 ? 0 : app_.date_order);
    UpdateSelection();
}

void CScheduleListDIalog::OnColumnClick(int column) {
    // Clicking the same column flips the direction, and a new column starts ascending. Because
    // Fill resets sort_column_ to 0, the first click on column 0 after a refill sorts it
    // descending.
    sort_descending_ = column == sort_column_ ? !sort_descending_ : false;
    sort_column_ = column;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    model_->Sort(column, sort_descending_, app_.date_order < 0 ? 0 : app_.date_order);
    QApplication::restoreOverrideCursor();
}

std::vector<const ScheduleRow*> CScheduleListDIalog::SelectedRows() const {
    std::vector<const ScheduleRow*> rows;
    const QModelIndexList selected = list_->selectionModel()->selectedRows();
    std::vector<int> numbers;
    for (const QModelIndex& index : selected) numbers.push_back(index.row());
    // Row indices are sorted so commands act on items in their displayed order. The returned
    // pointers stay valid only until the next SetRows or Sort.
    std::sort(numbers.begin(), numbers.end());
    for (int r : numbers) rows.push_back(&model_->Row(r));
    return rows;
}

std::vector<int> CScheduleListDIalog::SelectedNumbers() const {
    std::vector<int> numbers;
    for (const ScheduleRow* row : SelectedRows())
        numbers.push_back(static_cast<int>(ReadLeadingInt64((*row)[kItemColumn])));
    return numbers;
}

void CScheduleListDIalog::UpdateSelection() {
    // selection_ is kept for ContextMenu. The IsResumable callback takes the store lock once per
    // call.
    selection_ = ComputeSelectionState(SelectedRows(), actions_.owner(),
                                       [this](int number) { return actions_.IsResumable(number); });
    const ItemCommandStates s = ButtonStates(selection_);
    for (const CommandEntry& c : kCommands)
        if (c.button) buttons_[c.button]->setEnabled(Enabled(s, c.command));
}

std::unique_ptr<QMenu> CScheduleListDIalog::ContextMenu() {
    const std::optional<ItemCommandStates> states = MenuStates(selection_);
    // When MenuStates yields nullopt, no menu is shown at all.
    if (!states) return nullptr;
    auto menu = std::make_unique<QMenu>(this);
    for (const CommandEntry& c : kCommands) {
        QAction* action = menu->addAction(QString::fromLatin1(c.menu_text));
        action->setData(c.menu);
        action->setEnabled(Enabled(*states, c.command));
        const ScheduleItemCommand command = c.command;
        // Each action runs the command on the selection that is current when it is triggered.
        connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
    }
    return menu;
}

void CScheduleListDIalog::contextMenuEvent(QContextMenuEvent* event) {
    // exec blocks until the menu closes, and the menu is destroyed when this statement ends.
    if (std::unique_ptr<QMenu> menu = ContextMenu()) menu->exec(event->globalPos());
}

void CScheduleListDIalog::keyPressEvent(QKeyEvent* event) {
    // F1 opens the same help page as the Help button. Every other key gets the dialog's default
    // handling.
    if (event->key() == Qt::Key_F1) {
        ShowHelpTopic(this, kHelpPage);
        return;
    }
    QDialog::keyPressEvent(event);
}

void CScheduleListDIalog::RunCommand(ScheduleItemCommand command) {
    actions_.Run(command, SelectedNumbers());
    // Run Now and Resume may have started the scheduler through OfferToStart, so the Start/Stop
    // caption is refreshed first.
    if (command == ScheduleItemCommand::kRunNow || command == ScheduleItemCommand::kResume) UpdateCaption();
    Fill();
}

void CScheduleListDIalog::UpdateCaption() {
    shows_start_ = !actions_.SchedulerRunning();
    buttons_[kStopStart]->setText(shows_start_ ? QStringLiteral("Start Scheduling")
                                               : QStringLiteral("Stop Scheduling"));
}

void CScheduleListDIalog::OnStopStart() {
    // StopStart returns whether the button should offer Start afterwards, and that becomes the new
    // caption.
    shows_start_ = actions_.StopStart(shows_start_);
    buttons_[kStopStart]->setText(shows_start_ ? QStringLiteral("Start Scheduling")
                                               : QStringLiteral("Stop Scheduling"));
    Fill();
}

void CScheduleListDIalog::OnViewLog() {
    RunScheduleLogDialog(app_, "", hooks_, this);
    // The list is refilled once the log dialog has closed.
    Fill();
}

void RunScheduleListDialog(CQuarlowwApp& app, const ScheduleDialogHooks& hooks, QWidget* parent) {
    // Without a parent, the topmost modal window is used. exec keeps the dialog modal until it is
    // closed.
    CScheduleListDIalog dialog(app, hooks, parent ? parent : TopModalWindow());
    dialog.exec();
}
