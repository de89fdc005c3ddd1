/*
 * Builds the modal schedule log dialog: a tree view over a lazy list model whose rows come from a
 * ScheduleLogView reading one day's log file in chunks. The model keeps its own row count, rows_,
 * which can fall behind the view's count; SyncRowCount brings it level, either right after a fetch
 * or on a zero-delay timer when data() finds the end while the list is painting. Buttons, context
 * menu actions and Ctrl+C all go through OnCommand by control id. The caller must set find_text,
 * then call OnInitDialog before exec, which loads the file list, opens the newest day and can
 * select a matching line.
 */
#include "scheduler/schedule_log_dialog.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QShortcut>
#include <QStringDecoder>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/application.h"
#include "app/desktop_services.h"
#include "app/dialog_support.h"
#include "app/string_table.h"
#include "engine/helpers.h"
#include "scheduler/ole_date.h"
#include "window/message_copy.h"

namespace {

// Converts with QString::fromStdString, which reads the bytes as UTF-8.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

constexpr const char* kHelpPage = "schedulelogdialog.htm";
constexpr int kFirstColumnWidth = 256;
// The progress bar runs from 0 to this, so its value is done * 1000 / total: 5000 of 20000 bytes
// copied gives 250.
constexpr int kCopyProgressSteps = 1000;

// Paired by position with kToolTipTexts, both ending in a 0 / nullptr entry; the ids are the
// dialog's control ids from the header enums.
const int kToolTipIds[] = {1, 1191, 1194, 1192, 1214, 3, 1294, 1293, 1295, 1296, 0};
const char* const kToolTipTexts[] = {
    "Close Button\n\nClick here to close the dialog.",
    "Refresh Button\n\nClick this to refresh the log display with the latest entries.",
    "View Schedule Button\n\nDisplays the currently scheduled items.",
    "Clear Log Button\n\nDeletes all entries from the log file.",
    "This is a list of all messages from the scheduled transfers.",
    "Help Button\n\nClick this button to display help.",
    "Bottom Button\n\nClick this button to go to the most recent (bottom) entry in the log file.",
    "Top Button\n\nClick this button to go to the oldest (top) entry in the log file.",
    "Previous Button\n\nClick this button to display the previous days log file.",
    "Next Button\n\nClick this button to display the following days log file.",
    nullptr,
};

struct ButtonEntry {
    int id;
    const char* text;
};
// The order here is the top-to-bottom order of the button column.
constexpr ButtonEntry kButtons[] = {
    {CScheduleLogDialog::kClose, "&Close"},
    {CScheduleLogDialog::kTop, "Top"},
    {CScheduleLogDialog::kBottom, "Bottom"},
    {CScheduleLogDialog::kRefresh, "&Refresh"},
    {CScheduleLogDialog::kViewSchedule, "&View Schedule"},
    {CScheduleLogDialog::kPreviousDay, "Previous Day"},
    {CScheduleLogDialog::kNextDay, "Next Day"},
    {CScheduleLogDialog::kClearLog, "C&lear Log"},
    {CScheduleLogDialog::kHelp, "&Help"},
};

// Context menu entries; each id is dispatched through OnCommand exactly like a button.
constexpr ButtonEntry kMenu[] = {
    {CScheduleLogDialog::kCopy, "&Copy"},
    {CScheduleLogDialog::kCopyAll, "Copy &All Messages"},
    {CScheduleLogDialog::kEmail, "&Email messages"},
    {CScheduleLogDialog::kEmailAll, "Email All &Messages"},
    {CScheduleLogDialog::kReportProblem, "&Report a problem"},
};

}  // namespace

// ---- the model ----

void ScheduleLogModel::Reset() {
    // Takes the view's count whole and clears sync_queued_ so the next data() call may queue a
    // sync again; a timer already queued still fires, finds equal counts and does nothing.
    beginResetModel();
    rows_ = view_.RowCount();
    sync_queued_ = false;
    endResetModel();
}

// Emits only the difference: with rows_ 300 and the view at 250, rows 250..299 are removed; with
// the view at 400, rows 300..399 are inserted.
void ScheduleLogModel::SyncRowCount() {
    sync_queued_ = false;
    const int now = view_.RowCount();
    if (now < rows_) {
        beginRemoveRows({}, now, rows_ - 1);
        rows_ = now;
        endRemoveRows();
    } else if (now > rows_) {
        beginInsertRows({}, rows_, now - 1);
        rows_ = now;
        endInsertRows();
    }
}

// A flat list: only the invisible root can grow.
bool ScheduleLogModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && view_.CanFetchMore();
}

// The view reads its next block of lines, then the model announces the new rows.
void ScheduleLogModel::fetchMore(const QModelIndex& parent) {
    if (parent.isValid()) return;
    view_.FetchMore();
    SyncRowCount();
}

int ScheduleLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

QVariant ScheduleLogModel::data(const QModelIndex& index, int role) const {
    // Rows past rows_ can be asked for while a removal is pending, so they get no data.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rows_) return {};
    // Reading a line may index further into the file or fail to open it, changing the view's
    // RowCount as a side effect.
    std::optional<std::string> line = view_.Line(index.row());
    if (view_.RowCount() != rows_ && !sync_queued_) {
        // The end was found while the view draws: its rows change after the drawing.
        sync_queued_ = true;
        // data() is const, hence the casts; the model is the timer's context, so the sync is
        // dropped if the model is gone before it fires.
        QTimer::singleShot(0, const_cast<ScheduleLogModel*>(this),
                           [this] { const_cast<ScheduleLogModel*>(this)->SyncRowCount(); });
    }
    if (!line) return {};
    QString text = QString::fromUtf8(line->data(), static_cast<qsizetype>(line->size()));
    // Called each time a row is displayed, so the column width tracks the widest line painted so
    // far.
    if (line_shown) line_shown(text);
    return text;
}

// A single column, titled only horizontally.
QVariant ScheduleLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return QStringLiteral("Schedule Log");
    return {};
}

// ---- the dialog ----

CScheduleLogDialog::CScheduleLogDialog(CQuarlowwApp& app, ScheduleDialogHooks hooks, QWidget* parent)
    : QDialog(parent), app_(app), hooks_(std::move(hooks)) {
    setSizeGripEnabled(true);
    // View failures can arrive while a row is being read for painting, so they go through
    // ShowFailure, which defers the message box.
    view_.report_failure = [this](const std::string& text) { ShowFailure(text); };
    model_ = new ScheduleLogModel(view_, this);
    model_->line_shown = [this](const QString& line) { WidenColumn(line); };
    list_ = new QTreeView(this);
    list_->setModel(model_);
    list_->setRootIsDecorated(false);
    // Uniform heights let the view size rows without calling data() for each one, which would read
    // the whole file.
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setAllColumnsShowFocus(true);
    // With stretch off, the column keeps the width WidenColumn sets and long lines scroll
    // horizontally.
    list_->header()->setStretchLastSection(false);
    list_->setContextMenuPolicy(Qt::DefaultContextMenu);
    SetControlId(list_, kList);
    auto* buttons = new QVBoxLayout;
    for (const ButtonEntry& entry : kButtons) {
        auto* b = new QPushButton(QString::fromLatin1(entry.text), this);
        SetControlId(b, entry.id);
        // Keeps a focused button from becoming the dialog's default, so Enter does not press it.
        b->setAutoDefault(false);
        // Kept by id so OnInitDialog and OnCommand can enable or disable the day buttons.
        buttons_[entry.id] = b;
        buttons->addWidget(b);
        const int id = entry.id;
        connect(b, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
    }
    buttons->addStretch(1);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);
    resize(900, 480);
    // Ctrl+C copies the selected lines, the same as the context menu's Copy.
    auto* copy = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_C), this);
    connect(copy, &QShortcut::activated, this, [this] { OnCommand(kCopy); });
}

CScheduleLogDialog::~CScheduleLogDialog() {
    // The list is a child, destroyed after the view it reads: it reads no more.
    list_->setModel(nullptr);
}

QPushButton* CScheduleLogDialog::button(int id) const {
    auto it = buttons_.find(id);
    return it == buttons_.end() ? nullptr : it->second;
}

// text is captured by copy because the caller's string is gone before the timer fires.
void CScheduleLogDialog::ShowFailure(const std::string& text) {
    // Asked for while the list draws a row: the box comes after the drawing.
    QTimer::singleShot(0, this, [text] { engine::timed_message_box(text, engine::MB_OK, 0); });
}

void CScheduleLogDialog::OnInitDialog() {
    initialised_ = true;
    InstallToolTips(this, kToolTipIds, kToolTipTexts);
    setWindowTitle(Q(app_.title_prefix + " Schedule Log"));
    // SetFiles opens the last, newest file, so there is no next day to go to yet.
    buttons_[kNextDay]->setEnabled(false);
    std::string prefix = app_.SchedDir + "/" + app_.LoadString(IDS_SCHEDULER_NAME);
    // When the hook is set, its answer replaces the local prefix; no answer leaves the prefix
    // empty and no files are searched.
    if (hooks_.log_file_prefix) {
        const std::optional<std::string> answer = hooks_.log_file_prefix();
        prefix = answer ? ScheduleLogPrefixFromServer(*answer) : std::string();
    }
    int error = 0;
    std::vector<std::string> files =
        prefix.empty() ? std::vector<std::string>{} : ScheduleLogFiles(prefix, &error);
    // Also reached when the prefix is empty, so a missing answer is reported as a folder search
    // failure.
    if (files.empty()) CQuarlowwApp::ReportFolderSearchError(app_.SchedDir);
    view_.SetFiles(std::move(files));
    // Previous Day is enabled only when more than one file was found.
    buttons_[kPreviousDay]->setEnabled(view_.CanGoPrevious());
    DayChange();
    if (!find_text.empty()) {
        if (std::optional<int32_t> row = view_.Find(find_text)) {
            // Find reads lines directly through the view, past what the model has announced, so
            // the rows must be synced before that row's index can exist.
            model_->SyncRowCount();
            const QModelIndex index = model_->index(*row, 0);
            list_->setCurrentIndex(index);
            list_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
            list_->scrollTo(index, QAbstractItemView::PositionAtCenter);
        }
    }
}

// Resets the column to its starting width because the new file's widest line is not yet known; the
// view itself has already dropped its index in SetFiles, PreviousDay or NextDay.
void CScheduleLogDialog::DayChange() {
    column_width_ = kFirstColumnWidth;
    list_->setColumnWidth(0, column_width_);
    model_->Reset();
    FirstRows();
    list_->scrollToTop();
}

// One fetch up front, so the list has rows to show before scrolling asks for more.
void CScheduleLogDialog::FirstRows() {
    if (model_->canFetchMore({})) model_->fetchMore({});
}

void CScheduleLogDialog::WidenColumn(const QString& line) {
    // Text advance plus padding and the style's focus margin on both sides: a 400-pixel line with
    // a 1-pixel margin gives 400 + 3 + 2 + 8 = 413.
    const int width = list_->fontMetrics().horizontalAdvance(line) + 3 +
                      2 * list_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 8;
    if (width > column_width_) {
        column_width_ = width;
        // Deferred because this runs inside data() during painting; the width only ever grows
        // until the next DayChange.
        QTimer::singleShot(0, this, [this] { list_->setColumnWidth(0, column_width_); });
    }
}

// The view counts every line to the end of the file, then the model announces them so the last row
// can be scrolled to.
void CScheduleLogDialog::Bottom() {
    view_.Bottom();
    model_->SyncRowCount();
    if (model_->rowCount() > 0) list_->scrollTo(model_->index(model_->rowCount() - 1, 0));
}

void CScheduleLogDialog::OnCommand(int id) {
    switch (id) {
        case kClose:
            accept();
            return;
        case kHelp:
            ShowHelpTopic(this, kHelpPage);
            return;
        case kTop:
            if (model_->rowCount() > 0) list_->scrollTo(model_->index(0, 0));
            return;
        case kBottom:
            Bottom();
            return;
        case kRefresh:
            // Reset is needed after Refresh because the view drops its whole index when the file
            // has shrunk below what was indexed.
            view_.Refresh();
            model_->Reset();
            Bottom();
            return;
        case kPreviousDay:
            // Both buttons are set from the view after each move, since either move can make the
            // other direction possible again.
            view_.PreviousDay();
            buttons_[kPreviousDay]->setEnabled(view_.CanGoPrevious());
            buttons_[kNextDay]->setEnabled(view_.CanGoNext());
            DayChange();
            return;
        case kNextDay:
            view_.NextDay();
            buttons_[kNextDay]->setEnabled(view_.CanGoNext());
            buttons_[kPreviousDay]->setEnabled(view_.CanGoPrevious());
            DayChange();
            return;
        case kViewSchedule:
            RunScheduleListDialog(app_, hooks_, this);
            return;
        case kClearLog:
            ClearLog();
            return;
        case kCopy:
            CopyLines("cp", false);
            return;
        case kCopyAll:
            CopyLines("cp", true);
            return;
        case kEmail:
        case kEmailAll:
            // The messages go to the clipboard before the mail link opens, so they are ready to
            // paste into the new message.
            CopyLines("em", id == kEmailAll);
            if (DesktopServices* d = app_.desktop())
                d->OpenUrl(MessagesMailLink(app_.LoadString(IDS_SUPPORT_EMAIL), app_.product_name));
            return;
        case kReportProblem:
            // A problem report always copies every line, not just the selection.
            CopyLines("rp", true);
            if (DesktopServices* d = app_.desktop()) d->OpenUrl(app_.LoadString(IDS_SUPPORT_URL));
            return;
        default:
            return;
    }
}

void CScheduleLogDialog::ClearLog() {
    if (engine::timed_message_box("All entries in this log file will be deleted. Continue?",
                                  engine::MB_YESNO | engine::MB_ICONQUESTION, 0) != engine::IDYES)
        return;
    // The logged-on identity, when present, is the name written into the log's cleared line.
    const std::string userid = app_.logged_on_identity.empty() ? app_.userid : app_.logged_on_identity;
    // A nonzero result has already been reported by the view, so the list is left as it was.
    if (view_.Clear(SchedulerClock::NowTime(), app_.enterprise, userid) != 0) return;
    model_->Reset();
    // Reads the cleared file's first rows, which hold the header and cleared line ClearScheduleLog
    // wrote.
    FirstRows();
    app_.AddMessage("Schedule log file cleared", 0);
}

void CScheduleLogDialog::CopyAllLines(const char* code) {
    // Counts to the end so both the row count and the view's chunk offset cover the whole file
    // before sizing the text.
    view_.Bottom();
    model_->SyncRowCount();
    const int32_t rows = view_.RowCount();
    if (rows <= 0) return;
    const QString header =
        Q(app_.WriteTransferRecord(code, kUnknownUser, SchedulerClock::NowTime())) + QStringLiteral("\r\n");
    // The file's bytes straight into the one text the clipboard takes: a UTF-8 byte gives at most
    // one UTF-16 unit and each line gains at most its CR, so the text never grows past this.
    QString text;
    text.reserve(header.size() + static_cast<qsizetype>(view_.chunks().next_offset()) + rows + 1);
    text += header;
    // The decoder keeps state between pieces, so a UTF-8 character split across two reads still
    // decodes whole.
    QStringDecoder decoder(QStringDecoder::Utf8);
    QProgressDialog progress(QStringLiteral("Copying the log messages..."), QStringLiteral("Cancel"), 0,
                             kCopyProgressSteps, this);
    progress.setWindowTitle(windowTitle());
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    // Without these, reaching the maximum would hide or reset the dialog and drop wasCanceled; it
    // is closed explicitly after the loop.
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    const bool whole = view_.ReadAllText([&](std::string_view piece, int64_t done, int64_t total) {
        text += decoder(QByteArrayView(piece.data(), static_cast<qsizetype>(piece.size())));
        progress.setValue(total > 0 ? static_cast<int>(done * kCopyProgressSteps / total)
                                    : kCopyProgressSteps);
        // Returning false stops the read; whole is then false and the clipboard is left unchanged.
        return !progress.wasCanceled();
    });
    progress.close();
    if (whole) QGuiApplication::clipboard()->setText(text);
}

void CScheduleLogDialog::CopyLines(const char* code, bool all) {
    if (all) {
        CopyAllLines(code);
        return;
    }
    std::vector<std::string> lines;
    // Selected rows come back in selection order, so they are sorted to copy lines in file order.
    QModelIndexList rows = list_->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& index : rows)
        if (std::optional<std::string> line = view_.Line(index.row())) lines.push_back(std::move(*line));
    const std::optional<std::string> text = ScheduleLogClipboardText(
        app_.WriteTransferRecord(code, kUnknownUser, SchedulerClock::NowTime()), lines);
    // No selected lines gives no text, and the clipboard keeps its old contents.
    if (text) QGuiApplication::clipboard()->setText(QString::fromStdString(*text));
}

std::unique_ptr<QMenu> CScheduleLogDialog::ContextMenu() {
    auto menu = std::make_unique<QMenu>(this);
    for (const ButtonEntry& entry : kMenu) {
        QAction* action = menu->addAction(QString::fromLatin1(entry.text));
        action->setData(entry.id);
        const int id = entry.id;
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    }
    return menu;
}

void CScheduleLogDialog::contextMenuEvent(QContextMenuEvent* event) {
    // The menu is built for each event and destroyed when exec returns.
    ContextMenu()->exec(event->globalPos());
}

void CScheduleLogDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        ShowHelpTopic(this, kHelpPage);
        return;
    }
    QDialog::keyPressEvent(event);
}

// ---- opening the dialogs ----

void RunScheduleLogDialog(CQuarlowwApp& app, const std::string& find_text, const ScheduleDialogHooks& hooks,
                          QWidget* parent) {
    // The dialog lives on the stack; find_text must be set before OnInitDialog, which is what
    // reads it.
    CScheduleLogDialog dialog(app, hooks, parent ? parent : TopModalWindow());
    dialog.find_text = find_text;
    dialog.OnInitDialog();
    dialog.exec();
}
