/*
 * Shows one server folder's listing, either in a details table or in an icon or list view, and
 * turns commands on the selected rows into server requests. The two views share one model and one
 * selection model. The model reads each row's fixed-width line from the pane's store, with an
 * optional ".." row first. RequestFileList gathers the lines for each mask piece through the app,
 * and ParseFileList hands them to the store and resets the model. Each row command first passes
 * RowsOfCurrentFolder, which checks that the listed folder is still the current selection. Server
 * steps run inside a BusyStep and are skipped when its guard is not taken.
 */
#include "window/server_file_view.h"

#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QStyle>
#include <QTableView>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <unordered_map>

#include "app/application.h"
#include "app/cabinet.h"
#include "app/command_runner.h"
#include "app/dialog_support.h"
#include "app/server_paths.h"
#include "engine/helpers.h"
#include "engine/transferrequest.h"
#include "window/server_commands.h"

namespace {

using namespace server_listing;

namespace fc = server_file_commands;

// The explicit length keeps the conversion from reading past the end of a string_view that has no
// terminating NUL.
QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The busy guard of one server step: taken on construction, given back on destruction, and the
// commands that follow the flag switched back once it is clear.
class BusyStep {
  public:
    // held_ records whether BeginBusy(true) granted the guard; callers test held() and skip their
    // step when it did not.
    explicit BusyStep(CQuarlowwApp& app) : app_(app), held_(app.BeginBusy(true)) {}
    ~BusyStep() {
        // Only a guard this step actually took is given back, so a refused step never ends another
        // step's busy state.
        if (!held_) return;
        app_.EndBusy();
        app_.EnableBusyCommands(false);
    }
    BusyStep(const BusyStep&) = delete;
    BusyStep& operator=(const BusyStep&) = delete;
    bool held() const { return held_; }

  private:
    CQuarlowwApp& app_;
    bool held_;
};

// Whether two selections ("cabinet/folder/sub") name one cabinet and folder: a history entry
// names a cabinet's top as "Documents/", the tree as "Documents".
bool SameFolder(std::string_view a, std::string_view b) {
    // Only one trailing slash is dropped from each side: "Documents/" and "Documents" match, while
    // "cab/a" and "cab/b" do not.
    if (!a.empty() && a.back() == '/') a.remove_suffix(1);
    if (!b.empty() && b.back() == '/') b.remove_suffix(1);
    return a == b;
}

class WaitCursor {
  public:
    // The override cursor is pushed here and popped in the destructor, so every return path of a
    // listing or a sort restores the cursor.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

// ---- the model ----

int ServerFileModel::rowCount(const QModelIndex& parent) const {
    // A valid parent asks for children, which this flat list has none of. Example: 5 stored lines
    // with the ".." row give 6 rows.
    if (parent.isValid()) return 0;
    return static_cast<int>(pane_.store_.size()) + (up_entry_ ? 1 : 0);
}

int ServerFileModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : pane_.columns_.count();
}

std::string_view ServerFileModel::LineOf(int row) const {
    if (IsUpRow(row)) return UpLine();
    const int at = row - (up_entry_ ? 1 : 0);
    if (at < 0 || static_cast<size_t>(at) >= pane_.store_.size()) return {};
    return pane_.store_.Line(static_cast<size_t>(at));
}

bool ServerFileModel::IsRed(int row) const {
    const std::string_view line = LineOf(row);
    // A line shorter than kFieldLineLength has no discard field to read, so it is never red.
    // Otherwise it is red when its discard date falls by red_deadline_.
    return line.size() >= kFieldLineLength && DiscardsBy(FieldText(line, kDiscard), red_deadline_);
}

QVariant ServerFileModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const Field field = pane_.columns_.FieldAt(index.column());
    // A column with no field (kFieldCount) gives no data in any role.
    if (field == kFieldCount) return {};
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return FromUtf8(pane_.CellText(index.row(), index.column()));
        case Qt::DecorationRole: {
            if (index.column() != 0) return {};
            const std::string_view line = LineOf(index.row());
            // The ".." row is tested first, so it gets the parent icon even if its line also reads
            // as a folder.
            const QStyle::StandardPixmap pixmap = IsUpRow(index.row()) ? QStyle::SP_FileDialogToParent
                                                  : IsFolderLine(line) ? QStyle::SP_DirIcon
                                                                       : QStyle::SP_FileIcon;
            return pane_.style()->standardIcon(pixmap);
        }
        case Qt::ForegroundRole:
            if (IsRed(index.row())) return QColor(255, 0, 0);
            return {};
        case Qt::BackgroundRole:
            // The picture of identify mode shows through every cell.
            if (pane_.identify_) return {};
            // The sort column is tinted a light grey so it stands out from the white columns.
            return field == pane_.sort_field_ ? QColor(250, 250, 250) : QColor(Qt::white);
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::Alignment(
                (LookOf(field).right_aligned ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
        default:
            return {};
    }
}

QVariant ServerFileModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    const Field field = pane_.columns_.FieldAt(section);
    if (field == kFieldCount) return {};
    // Header texts are taken as Latin-1.
    if (role == Qt::DisplayRole) return QString::fromLatin1(LookOf(field).header);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(
            Qt::Alignment((LookOf(field).right_aligned ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    return {};
}

Qt::ItemFlags ServerFileModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Only the Rename command opens an editor; ".." is never renamed.
    if (index.column() == 0 && pane_.editing_allowed_ && !IsUpRow(index.row())) f |= Qt::ItemIsEditable;
    return f;
}

bool ServerFileModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || index.column() != 0) return false;
    // The edited name goes to OnEndLabelEdit, and its answer tells the view whether the edit was
    // taken.
    return pane_.OnEndLabelEdit(index.row(), value.toString().toStdString());
}

void ServerFileModel::EndReset(bool up_entry) {
    // up_entry_ is set before endResetModel so that the views' first row count after the reset
    // already includes or leaves out "..".
    up_entry_ = up_entry;
    endResetModel();
}

void ServerFileModel::Sort(Field field, bool descending) {
    // A layout change is used rather than a reset, so the persistent indexes (the selection and
    // the current item) can be moved to the rows' new places.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The selected rows stay selected: each stored line is known by where its text lies, which
    // sorting the index does not change.
    const QModelIndexList before = persistentIndexList();
    // Each persistent index gets the address of its line's text, or null for "..", which is not in
    // the store.
    std::vector<const char*> held;
    held.reserve(before.size());
    for (const QModelIndex& i : before) held.push_back(IsUpRow(i.row()) ? nullptr : LineOf(i.row()).data());
    pane_.store_.Sort(field, descending);
    // Each held address starts at -1. Every store line is then scanned, and a line whose address
    // is held records its new row, offset by the ".." row.
    std::unordered_map<const char*, int> rows;
    for (const char* line : held)
        if (line) rows.emplace(line, -1);
    const int first = up_entry_ ? 1 : 0;
    for (size_t i = 0; i < pane_.store_.size() && !rows.empty(); ++i)
        if (auto found = rows.find(pane_.store_.Line(i).data()); found != rows.end())
            found->second = static_cast<int>(i) + first;
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype n = 0; n < before.size(); ++n) {
        const char* line = held[static_cast<size_t>(n)];
        // A ".." index goes back to row 0, where ".." stays through the sort; a line that was not
        // found (-1) leaves an invalid index, which drops it.
        const int row = line ? rows[line] : 0;
        after.push_back(row < 0 ? QModelIndex() : index(row, before[n].column()));
    }
    // Swaps every old persistent index for its new one before layoutChanged tells the views to
    // redraw.
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// ---- the views ----

// The details view: its gestures go to the pane first.
class CQuarlowView2::FileTable : public QTableView {
  public:
    // The table and the list hand the same gestures to the pane, so both views act alike.
    explicit FileTable(CQuarlowView2& pane) : QTableView(&pane), pane_(pane) {}

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        // Nothing changes while a request runs.
        if (pane_.app().IsBusy()) return event->accept();
        QTableView::mousePressEvent(event);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        // A double click is also ignored while busy. A left double click on a row goes to the
        // pane's OnDblClk instead of the base handling.
        if (pane_.app().IsBusy()) return event->accept();
        const QModelIndex index = indexAt(event->position().toPoint());
        if (event->button() == Qt::LeftButton && index.isValid()) return pane_.OnDblClk(index.row());
        QTableView::mouseDoubleClickEvent(event);
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        event->accept();
        // The event is accepted so it goes no further, and the pane builds a fresh menu at the
        // pointer.
        pane_.OnContextMenu(event->globalPos());
    }
    void paintEvent(QPaintEvent* event) override {
        // The base class paints the cells first; the identify picture is then drawn on top in the
        // same viewport.
        QTableView::paintEvent(event);
        QPainter painter(viewport());
        pane_.PaintOverView(painter, viewport());
    }

  private:
    CQuarlowView2& pane_;
};

// The icon and list styles.
class CQuarlowView2::FileList : public QListView {
  public:
    explicit FileList(CQuarlowView2& pane) : QListView(&pane), pane_(pane) {}

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (pane_.app().IsBusy()) return event->accept();
        QListView::mousePressEvent(event);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (pane_.app().IsBusy()) return event->accept();
        const QModelIndex index = indexAt(event->position().toPoint());
        if (event->button() == Qt::LeftButton && index.isValid()) return pane_.OnDblClk(index.row());
        QListView::mouseDoubleClickEvent(event);
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        event->accept();
        pane_.OnContextMenu(event->globalPos());
    }
    void paintEvent(QPaintEvent* event) override {
        QListView::paintEvent(event);
        QPainter painter(viewport());
        pane_.PaintOverView(painter, viewport());
    }

  private:
    CQuarlowView2& pane_;
};

// ---- construction and update ----

CQuarlowView2::CQuarlowView2(CQuarlowwApp& app, CQuarlowwDoc& doc, const QString& name, int number,
                             std::string help_page, QWidget* parent)
    : PaneView(app, doc, name, number, std::move(help_page), parent) {
    // The column set depends on the class text ("DSN") and on versioning. Both are cached so that
    // OnUpdate can tell when they change.
    class_text_ = app.type;
    versioning_ = app.GetVersioning();
    warning_days_ = app.warningdays;
    // An empty date format in the app leaves formats_'s own value in place.
    if (!app.date_time_format.empty()) formats_.date_time = app.date_time_format;
    if (!app.date_format.empty()) formats_.date = app.date_format;
    columns_ = MakeServerColumns(versioning_, class_text_ == "DSN");
    PublishServerColumns(columns_);

    model_ = new ServerFileModel(*this);
    // Parenting the model to the pane ties the model's lifetime to the pane.
    model_->setParent(this);
    table_ = new FileTable(*this);
    table_->setObjectName(QStringLiteral("ServerFileTable"));
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // No gesture opens an editor: only OnRename's edit() call does, and flags() allows that only
    // while editing_allowed_ is set.
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setShowGrid(false);
    table_->setWordWrap(false);
    table_->setIconSize(QSize(16, 16));
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows have a fixed height of the font's line height plus 4 pixels.
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 4);
    table_->horizontalHeader()->setHighlightSections(false);
    table_->horizontalHeader()->setSectionsClickable(true);
    table_->horizontalHeader()->setSortIndicatorShown(true);
    table_->horizontalHeader()->setStretchLastSection(false);
    table_->setCornerButtonEnabled(false);

    list_ = new FileList(*this);
    list_->setObjectName(QStringLiteral("ServerFileList"));
    list_->setModel(model_);
    list_->setModelColumn(0);
    // The list uses the table's selection model, so a selection survives a change of style.
    // SelectedRows, reading table_, then covers both views.
    list_->setSelectionModel(table_->selectionModel());
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setUniformItemSizes(true);

    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(table_);
    stack_->addWidget(list_);
    setFocusProxy(table_);
    // The filters let eventFilter see focus arriving on either view.
    table_->installEventFilter(this);
    list_->installEventFilter(this);
    // A press that turns into a drag on either viewport starts a files drag at the press point.
    DragTracker::WatchForDragStart(table_->viewport(),
                                   [this](const QPoint& press) { BeginFilesDrag(table_, press); });
    DragTracker::WatchForDragStart(list_->viewport(),
                                   [this](const QPoint& press) { BeginFilesDrag(list_, press); });

    // A header click sorts by that column; see OnColumnClick.
    connect(table_->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { OnColumnClick(column); });
}

CQuarlowView2::~CQuarlowView2() = default;

bool CQuarlowView2::eventFilter(QObject* watched, QEvent* event) {
    // Focus entering either view marks this pane as the active one; the event still goes on to the
    // base filter.
    if ((watched == table_ || watched == list_) && event->type() == QEvent::FocusIn) emit activated(this);
    return PaneView::eventFilter(watched, event);
}

void CQuarlowView2::PaintOverView(QPainter& painter, QWidget* viewport) {
    if (!app().identify_mode) return;
    // The picture is drawn in pane coordinates. Shifting by the viewport's offset within the pane
    // puts it in the same place in either view.
    painter.translate(-viewport->mapTo(this, QPoint(0, 0)));
    DrawIdentifyPicture(painter);
}

void CQuarlowView2::BuildColumns() {
    columns_ = MakeServerColumns(versioning_, class_text_ == "DSN");
    PublishServerColumns(columns_);
    // A sort column that is gone sorts by name again.
    if (columns_.ColumnOf(sort_field_) == kMissingColumn) {
        sort_field_ = kName;
        sort_descending_ = false;
    }
    // The reset keeps the current ".." state and makes the views read the new column count.
    model_->Reset(model_->has_up_entry());
    const int time_width = TimeColumnWidth(table_);
    for (int c = 0; c < columns_.count(); ++c) {
        const Field field = columns_.FieldAt(c);
        int width = LookOf(field).width;
        // Date and time columns are widened to at least TimeColumnWidth, so a formatted time fits.
        if (field == kModified || field == kCaptured) width = std::max(width, time_width);
        table_->setColumnWidth(c, width);
    }
    // The header arrow shows the sort field's column, which may have just been reset to name.
    table_->horizontalHeader()->setSortIndicator(columns_.ColumnOf(sort_field_),
                                                 sort_descending_ ? Qt::DescendingOrder : Qt::AscendingOrder);
}

// Columns are built before the style is applied. initialised_ is set before OnUpdate, because
// OnUpdate lists only once it is set.
void CQuarlowView2::OnInitialUpdate() {
    BuildColumns();
    ApplyViewStyle(app().view_style);
    initialised_ = true;
    OnUpdate();
}

void CQuarlowView2::ApplyViewStyle(int style) {
    view_style_ = style;
    // Style 1 is the details table; the list view serves the other styles.
    if (style == 1) {
        stack_->setCurrentWidget(table_);
        setFocusProxy(table_);
        return;
    }
    // 0 large icons, 2 small icons, 3 list.
    list_->setViewMode(style == 0 ? QListView::IconMode : QListView::ListMode);
    list_->setIconSize(style == 0 ? QSize(32, 32) : QSize(16, 16));
    list_->setFlow(style == 3 ? QListView::TopToBottom : QListView::LeftToRight);
    list_->setWrapping(true);
    list_->setResizeMode(QListView::Adjust);
    // Only large icons use a fixed grid; an empty QSize removes the grid.
    list_->setGridSize(style == 0 ? QSize(96, 64) : QSize());
    stack_->setCurrentWidget(list_);
    setFocusProxy(list_);
}

void CQuarlowView2::OnUpdate() {
    // OnUpdate compares each cached setting with the app's and redoes only the parts that changed.
    if (identify_ != app().identify_mode) {
        identify_ = app().identify_mode;
        table_->viewport()->update();
        list_->viewport()->update();
    }
    if (view_style_ != app().view_style) ApplyViewStyle(app().view_style);
    if (class_text_ != app().type || versioning_ != app().GetVersioning()) {
        class_text_ = app().type;
        versioning_ = app().GetVersioning();
        BuildColumns();
    }
    warning_days_ = app().warningdays;
    // A listing runs only when the app asks for a reload and the initial update has been done.
    if (app().reload_server_files && initialised_) RequestFileList();
}

void CQuarlowView2::Refresh() {
    // Setting the flag makes OnUpdate list, whatever else has changed.
    app().reload_server_files = true;
    OnUpdate();
}

void CQuarlowView2::ClearList() {
    // The store is cleared between BeginReset and EndReset, so no view reads a line while the
    // store changes. EndReset(false) also drops "..".
    model_->BeginReset();
    store_.Clear();
    model_->EndReset(false);
    // An empty list shows no folder.
    app().server_files_selection.clear();
}

void CQuarlowView2::RequestEnded() {
    CQuarlowwApp& a = app();
    // Lists again only when idle, when something is listed, and when the listed folder is no
    // longer the current selection. Example: "cab/a" was listed and the current selection moved to
    // "cab/b" during the request, so Refresh runs.
    if (!initialised_ || a.IsBusy() || a.server_files_selection.empty() ||
        SameFolder(a.server_files_selection, a.current_selection))
        return;
    Refresh();
}

void CQuarlowView2::ShowActivity(const std::string& text) {
    app().SetActivityText(text);
    app().UpdateSelectionStatus();
}

// ---- listing ----

void CQuarlowView2::RequestFileList() {
    // If another step holds the busy guard, nothing happens and the list keeps its rows.
    BusyStep busy(app());
    if (!busy.held()) return;
    WaitCursor wait;
    // The list is cleared before any early return, so an empty cabinet or a refused listing shows
    // no rows from before.
    ClearList();
    // The list follows the current selection from here: a later change of it lists again.
    app().server_selection_changed = false;
    const std::string selection = app().current_selection;
    const std::string cabinet = app().Cabinet;
    // With no cabinet there is nothing to list, and the flag is cleared so OnUpdate does not try
    // again.
    if (cabinet.empty()) {
        app().reload_server_files = false;
        return;
    }
    // The listing this action set off before has failed already: this one is not tried, and the
    // list says it has nothing whole to show.
    if (document().ListingFailedThisAction()) {
        ShowActivity(kListingFailedText);
        return;
    }
    const std::string folder = app().GetServerFolder();
    // Every piece's listing collects in one buffer on the first request slot, and first is true
    // only for the first piece's call.
    std::vector<std::string>& lines = app().requests[0].listing_lines;
    bool first = true;
    bool parse = true;
    bool failed = false;
    // Pieces run in order. A piece that starts with '-' removes matching lines gathered so far, so
    // it affects only the pieces before it. Example: "*.txt -a*" lists *.txt, then drops the lines
    // that match a*.
    for (const std::string& piece : MaskPieces(app().selection)) {
        if (piece[0] == '-') {
            ExcludeMatching(lines, std::string_view(piece).substr(1));
            continue;
        }
        // At the cabinet's top (empty folder) the piece is the path itself; otherwise it is
        // folder/piece.
        const std::string path = folder.empty() ? piece : folder + "/" + piece;
        const bool ran = app().ListServerFolder(cabinet, path, nullptr, false, first, engine::TF_SHOW_SRET);
        // On a cancel nothing is parsed, the list stays empty and reload_server_files is left as
        // it was.
        if (ran && app().transfer().IsCancelled()) {
            parse = false;
            break;
        }
        // A call that did not run, or a non-zero result, stops the loop; what arrived so far is
        // still parsed below.
        if (!ran || app().transfer().GetResult() != 0) {
            failed = true;
            break;
        }
        first = false;
    }
    if (!parse) return;
    ParseFileList(selection, folder);
    if (!failed) return;
    // What arrived before the failure is shown, but never as the whole folder: the status says
    // the listing failed, and the next visit lists it again.
    document().NoteListingFailed();
    app().reload_server_files = true;
    ShowActivity(kListingFailedText);
}

void CQuarlowView2::ParseFileList(const std::string& selection, const std::string& folder) {
    ShowActivity("Processing listing...");
    std::vector<std::string>& lines = app().requests[0].listing_lines;
    model_->BeginReset();
    // The parse gets the warning days and the current time; see the store for how they are used.
    store_.Parse(lines, warning_days_, Now(), sort_descending_);
    // The listing buffer is emptied and its capacity given back once it has been parsed.
    lines.clear();
    lines.shrink_to_fit();
    app().reload_server_files = false;
    // Rows are red when their discard date falls within 30 days from now.
    model_->SetRedDeadline(DeadlineDate(Now(), 30));
    if (store_.stats().headers > 1) ShowActivity("Sorting...");
    // The store is sorted again unless the order is ascending by name and the parse reports
    // nothing out of order.
    if (sort_field_ != kName || store_.stats().unsorted || sort_descending_) {
        ShowActivity("Sorting...");
        store_.Sort(sort_field_, sort_descending_);
    }
    // The folder listed, not the current one: the current selection may have changed while the
    // listing waited. The rows are known by where they were listed from, which the actions on
    // them check.
    app().server_files_selection = selection;
    // The ".." row appears only inside a folder, not at the cabinet's top.
    model_->EndReset(!folder.empty());
    ShowActivity(StatsText(store_.stats(), warning_days_));
}

void CQuarlowView2::SortListing() {
    WaitCursor wait;
    // The model's Sort keeps the selected rows selected through the new order.
    model_->Sort(sort_field_, sort_descending_);
    table_->horizontalHeader()->setSortIndicator(columns_.ColumnOf(sort_field_),
                                                 sort_descending_ ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void CQuarlowView2::OnColumnClick(int column) {
    const Field field = columns_.FieldAt(column);
    if (field == kFieldCount) return;
    // Clicking the sort column again flips its order; a different column starts ascending.
    if (field == sort_field_) {
        sort_descending_ = !sort_descending_;
    } else {
        sort_field_ = field;
        sort_descending_ = false;
    }
    SortListing();
}

std::string CQuarlowView2::CellText(int row, int column) const {
    const Field field = columns_.FieldAt(column);
    if (field == kFieldCount) return {};
    // Reading through the model's LineOf gives the ".." row its own line.
    return server_listing::CellText(model_->LineOf(row), field, formats_);
}

// ---- selection ----

std::vector<int> CQuarlowView2::SelectedRows() const {
    std::vector<int> rows;
    // Rows are sorted ascending, so front() is the topmost selected row and back() the lowest.
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<int> CQuarlowView2::SelectedEntries() const {
    std::vector<int> rows = SelectedRows();
    // ".." is dropped, since no command acts on it.
    std::erase_if(rows, [this](int row) { return model_->IsUpRow(row); });
    return rows;
}

bool CQuarlowView2::HasCommandSelection() const {
    // Asked for every command at each refresh: the selection's ranges answer it without listing
    // every selected row (".." alone is no selection).
    for (const QItemSelectionRange& range : table_->selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            if (!model_->IsUpRow(row)) return true;
    return false;
}

// These commands act on the selected rows and pass the folder check in OnCommand; Refresh is not
// among them.
bool CQuarlowView2::IsRowCommand(int command) {
    switch (command) {
        case fc::kOpen:
        case fc::kOpenAscii:
        case fc::kView:
        case fc::kViewAscii:
        case fc::kTransfer:
        case fc::kRestore:
        case fc::kTransferPrevious:
        case fc::kRestorePrevious:
        case fc::kDeletePrevious:
        case fc::kDelete:
        case fc::kRename:
        case fc::kCopyDocLink:
        case fc::kSretPending:
        case fc::kSretDone:
        case fc::kSretClear:
        case fc::kVersionControl:
            return true;
        default:
            return false;
    }
}

bool CQuarlowView2::RowsOfCurrentFolder() {
    CQuarlowwApp& a = app();
    // Rows can be acted on when they were listed from the current selection, with trailing slashes
    // ignored.
    if (!a.server_files_selection.empty() && SameFolder(a.server_files_selection, a.current_selection))
        return true;
    // The rows name files of another folder than the one every other pane names: acted on, they
    // would reach a file of the same name there. The list follows the current selection once the
    // gesture's step has returned (a drag's start, an editor's close are within the view's own);
    // while a request runs, that request's end lists it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!app().IsBusy()) Refresh();
        },
        Qt::QueuedConnection);
    engine::timed_message_box(kListOutOfDateText, engine::MB_ICONEXCLAMATION, 0);
    return false;
}

bool CQuarlowView2::SelectionHasFolder() const {
    // A folder row anywhere in the selection counts.
    for (int row : SelectedEntries())
        if (IsFolderLine(model_->LineOf(row))) return true;
    return false;
}

bool CQuarlowView2::RestoreAllowed() {
    // DSN never restores, and neither does the cabinet's top (empty folder).
    if (app().type == "DSN") return false;
    const std::string& folder = app().GetServerFolder();
    if (folder.empty()) return false;
    // A restore goes back to where the files came from: the folder's local form, whose first
    // folder must exist on this machine.
    const std::optional<std::string> local = ServerToLocalPath(folder);
    // The local form must be an absolute path, and its first component must be a directory here.
    // Example: "/home/u/doc" gives top "/home".
    if (!local || local->empty() || (*local)[0] != '/') return false;
    const size_t second = local->find('/', 1);
    const std::string top = local->substr(0, second);
    std::error_code error;
    // "/" alone (size 1) is refused. The error_code overload turns a failing check into false
    // rather than an exception.
    return top.size() > 1 && std::filesystem::is_directory(top, error);
}

bool CQuarlowView2::RenamesAllowed() {
    // Renames are allowed only when the cabinet is found and permits them.
    const CCabinet* cabinet = app().FindCabinet(app().Cabinet);
    return cabinet && cabinet->GetRenames();
}

void CQuarlowView2::PublishSelection() {
    // Each selected entry other than ".." becomes one record of its fields and the server folder.
    // The set replaces the app's list of dragged files.
    std::vector<CQuarlowwApp::ServerFileRecord> records;
    const std::string folder = app().GetServerFolder();
    for (int row : SelectedEntries()) {
        const std::string_view line = model_->LineOf(row);
        auto field = [&](Field f) { return std::string(Trimmed(FieldText(line, f))); };
        // The name goes as listed: trimmed, it could name another file of the folder.
        records.push_back({std::string(NameOf(line)), field(kSize), field(kModified), field(kCaptured),
                           field(kRecfm), field(kLrecl), field(kBlksize), folder});
    }
    app().SetDragServerFiles(std::move(records));
}

// ---- drags ----

// The entries dragged, as listed when the drag began: the drop counts and reads these, whatever
// the list shows by the time it comes (the keyboard may list another folder meanwhile).
class CQuarlowView2::DragRows : public CQuarlowwApp::DragSourceList {
  public:
    DragRows(const CQuarlowView2& pane, std::vector<std::string> lines)
        : pane_(pane), lines_(std::move(lines)) {}
    // Every kept line counts as selected, in rows 0 to n-1.
    std::vector<int> SelectedRows() const override {
        std::vector<int> rows(lines_.size());
        for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int>(i);
        return rows;
    }
    // Cells come from the kept copy, laid out with the pane's current columns and formats.
    std::string RowText(int row, int column) const override {
        const Field field = pane_.columns_.FieldAt(column);
        if (row < 0 || static_cast<size_t>(row) >= lines_.size() || field == kFieldCount) return {};
        return server_listing::CellText(lines_[static_cast<size_t>(row)], field, pane_.formats_);
    }

  private:
    const CQuarlowView2& pane_;
    std::vector<std::string> lines_;
};

void CQuarlowView2::BeginFilesDrag(QAbstractItemView* view, const QPoint& press) {
    const QModelIndex index = view->indexAt(press);
    // A drag needs a row under the press, an idle app and a drag tracker.
    if (!index.isValid() || app().IsBusy() || !drag_tracker()) return;
    // Pressing an unselected row makes it the whole selection, so the drag carries the row that
    // was pressed.
    if (!view->selectionModel()->isRowSelected(index.row(), QModelIndex()))
        view->selectionModel()->select(index,
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (SelectedEntries().empty()) return;  // ".." alone is nothing to retrieve
    if (!RowsOfCurrentFolder()) return;
    std::vector<std::string> lines;
    // The lines are copied, so a later listing cannot change what the drop reads.
    for (int row : SelectedEntries()) lines.emplace_back(model_->LineOf(row));
    // The pane owns the drag rows, the app gets a raw pointer, and the next drag replaces them.
    drag_rows_ = std::make_unique<DragRows>(*this, std::move(lines));
    app().BeginDrag(CQuarlowwApp::DragSource::kServerFiles, app().GetServerFolder(), drag_rows_.get());
    PublishSelection();
    // The rows' folder, checked above to be the current one, in the form every other action on
    // the rows takes it: the drop retrieves from there.
    app().SetDragServerSelection(app().GetCurrentSelection());
    const QModelIndex name = index.sibling(index.row(), 0);
    // The drag image is the grab of the pressed row's name cell, placed at the press point on
    // screen.
    drag_tracker()->Begin(this, view->viewport()->grab(view->visualRect(name)),
                          view->viewport()->mapToGlobal(press));
}

DragFeedback CQuarlowView2::DragOver(const QPoint&) {
    // Only the status text is set here, and it depends on whether the drag comes from the local
    // panes.
    DragFeedback f;
    const auto kind = app().DragSourceKind();
    const bool local =
        kind == CQuarlowwApp::DragSource::kLocalFiles || kind == CQuarlowwApp::DragSource::kLocalFolders;
    f.status =
        local ? "You can only drop in the Cabinet View" : "You can only drop in the Folder or Files view";
    return f;
}

// ---- commands ----

std::optional<CommandUI> CQuarlowView2::OnUpdateCommand(int command) {
    CommandUI ui;
    switch (command) {
        case fc::kDelete:
        case fc::kOpen:
        case fc::kView:
        case fc::kTransfer:
        case fc::kVersionControl:
        case fc::kOpenAscii:
        case fc::kViewAscii:
        case fc::kCopyDocLink:
        case fc::kSretPending:
        case fc::kSretDone:
        case fc::kSretClear:
            // These need an idle app and a selection with more than "..".
            ui.enabled = !app().IsBusy() && HasCommandSelection();
            return ui;
        case fc::kRefresh:
            ui.enabled = !app().IsBusy();
            return ui;
        case fc::kRestore:
        case fc::kRename:
        case fc::kTransferPrevious:
        case fc::kRestorePrevious:
        case fc::kDeletePrevious:
            // These are enabled whenever idle, because their handlers do their own checks
            // (RestoreAllowed, RenamesAllowed, an empty selection).
            ui.enabled = !app().IsBusy();
            return ui;
        default:
            return PaneView::OnUpdateCommand(command);
    }
}

bool CQuarlowView2::OnCommand(int command) {
    // One gate for every command on the selected rows, from the menus, the keys or a double click.
    if (IsRowCommand(command) && !SelectedRows().empty() && !RowsOfCurrentFolder()) return true;
    switch (command) {
        case fc::kOpen:
        case fc::kOpenAscii:
            OpenRetrieved(command == fc::kOpenAscii, false);
            return true;
        case fc::kView:
        case fc::kViewAscii:
            OpenRetrieved(command == fc::kViewAscii, true);
            return true;
        case fc::kTransfer:
            RetrieveSelection(false, false);
            return true;
        case fc::kRestore:
            // Restore is silently skipped when RestoreAllowed refuses it.
            if (RestoreAllowed()) RetrieveSelection(false, true);
            return true;
        case fc::kTransferPrevious:
            RetrieveSelection(true, false);
            return true;
        case fc::kRestorePrevious:
            if (RestoreAllowed()) RetrieveSelection(true, true);
            return true;
        case fc::kRefresh:
            if (!app().IsBusy()) Refresh();
            return true;
        case fc::kDelete:
            OnDelete();
            return true;
        case fc::kRename:
            OnRename();
            return true;
        case fc::kCopyDocLink:
            OnCopyDocLink();
            return true;
        case fc::kSretPending:
        case fc::kSretDone:
        case fc::kSretClear:
            // The command id chooses the mark: pending, done or an empty mark that clears it.
            SetRetention(server_commands::SretMarkOf(command));
            return true;
        case fc::kVersionControl:
            OnVersionControl();
            return true;
        case fc::kDeletePrevious:
            OnDeletePreviousVersion();
            return true;
        default:
            return PaneView::OnCommand(command);
    }
}

void CQuarlowView2::OnDblClk(int row) {
    const std::string_view line = model_->LineOf(row);
    if (line.empty()) return;
    // A row whose Modified cell reads "Folder" opens that folder instead of running a command.
    if (CellText(row, columns_.ColumnOf(kModified)) == "Folder") {
        // The folder opened is one of the listed folder's, or its parent.
        if (!RowsOfCurrentFolder()) return;
        const std::string selection = app().GetCurrentSelection();
        std::string next;
        if (model_->IsUpRow(row)) {
            // Example: up from "cab/a/b" goes to "cab/a"; a cabinet alone has no level above, and
            // nothing happens.
            next = server_commands::SelectionUp(selection);
            if (next.empty()) return;
        } else {
            // Example: "cab/a" with folder x gives "cab/a/x".
            next = server_commands::SelectionInto(selection, NameOf(line));
        }
        app().SetCurrentSelection(next);
        app().ShowServerFolders();
        return;
    }
    // The clicked file becomes the only selection, so the default command acts on it alone.
    table_->selectionModel()->select(model_->index(row, 0),
                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // defaultdoubleclick values 1 to 4 pick a command; any other value opens the file.
    switch (app().defaultdoubleclick) {
        case 1:
            OnCommand(fc::kTransfer);
            break;
        case 2:
            OnCommand(fc::kView);
            break;
        case 3:
            OnCommand(fc::kOpenAscii);
            break;
        case 4:
            OnCommand(fc::kViewAscii);
            break;
        default:
            OnCommand(fc::kOpen);
            break;
    }
}

void CQuarlowView2::OpenRetrieved(bool ascii, bool view) {
    const std::string cabinet = app().Cabinet;
    const std::string folder = app().GetServerFolder();
    for (int row : SelectedEntries()) {
        const std::string_view line = model_->LineOf(row);
        // A folder has no content of its own to open.
        if (IsFolderLine(line)) continue;
        const std::string name(NameOf(line));
        const std::string size(Trimmed(FieldText(line, kSize)));
        int record_length = 0;
        // Only ASCII opens on DSN pass a record length: fixed formats (RECFM starting with 'F')
        // pass LRECL, others -1, and every other case passes 0. Example: RECFM "FB", LRECL "80"
        // gives 80.
        if (ascii && app().type == "DSN") {
            const std::string_view recfm = Trimmed(FieldText(line, kRecfm));
            record_length = !recfm.empty() && recfm[0] == 'F'
                                ? std::atoi(std::string(Trimmed(FieldText(line, kLrecl))).c_str())
                                : -1;
        }
        std::string local_folder;
        const std::string retrieved =
            app().RetrieveToTempFolder(cabinet, folder, name, size, "I", record_length, &local_folder);
        // A file whose retrieval gave no name is skipped, and the rest go on.
        if (retrieved.empty()) continue;
        const std::string path = local_folder + "/" + retrieved;
        if (view)
            app().OpenInNotepad(path);
        else
            app().OpenRetrievedFile(path);
    }
}

void CQuarlowView2::RetrieveSelection(bool previous_version, bool restore) {
    const std::vector<int> rows = SelectedEntries();
    if (rows.empty()) return;
    // The rows' folder, taken before the dialogs' waits, which may see the current one move.
    const std::string folder = app().GetServerFolder();
    // The entries are taken by name now: the version list waits for the server before its window
    // shows, while this window still takes keys, and the version chosen is that of these entries.
    PublishSelection();
    std::vector<CQuarlowwApp::ServerFileRecord> chosen = app().DragServerFiles();
    GetDialogOptions options;
    options.restore = restore;
    if (previous_version) {
        // The version list is asked for the first chosen entry's name. Cancelling clears the
        // published records and retrieves nothing.
        VersionListState state;
        state.file_name = chosen.front().name;
        state.restore = restore;
        state.multiple = true;
        if (app().transfer_dialogs().RunVersionList(app(), state) != engine::IDOK) {
            app().SetDragServerFiles({});
            return;
        }
        options.previous_version = true;
        // Only the first 7 characters of the chosen version are passed on.
        options.version = state.version.substr(0, 7);
        options.version_size = state.size;
        options.version_modified = state.modified;
    }
    // The records taken before the version dialog are set again, so the retrieve dialog acts on
    // those entries.
    app().SetDragServerFiles(std::move(chosen));
    app().transfer_dialogs().RunMultipleGet(app(), options);
    app().EndDrag();
    // After a restore, the local current folder moves to the folder's local form, and the local
    // folder tree is marked for a refresh.
    if (restore) {
        const std::optional<std::string> local = ServerToLocalPath(folder);
        if (local) app().SetCurrentFolder(*local);
        app().refresh_local_folders = true;
    }
    app().RefreshLocalViews();
}

void CQuarlowView2::OnDelete() {
    if (SelectedEntries().empty()) return;
    // The delete dialog reads the published records. The list is reloaded afterwards, whatever was
    // answered.
    PublishSelection();
    app().transfer_dialogs().RunDelete(app(), {}, {});
    app().EndDrag();
    Refresh();
}

void CQuarlowView2::OnRename() {
    if (app().IsBusy() || !RenamesAllowed()) return;
    const std::vector<int> rows = SelectedEntries();
    if (rows.empty()) return;
    // editing_allowed_ lets flags() mark the name column editable until OnEndLabelEdit clears it.
    editing_allowed_ = true;
    // The editor opens in the view on show, on the lowest selected row.
    QAbstractItemView* view = view_style_ == 1 ? static_cast<QAbstractItemView*>(table_) : list_;
    const QModelIndex index = model_->index(rows.back(), 0);
    view->setCurrentIndex(index);
    view->edit(index);
}

bool CQuarlowView2::OnEndLabelEdit(int row, const std::string& new_name) {
    // The flag is cleared first, so every way out of the edit closes editing.
    editing_allowed_ = false;
    if (model_->IsUpRow(row)) return false;
    if (!RowsOfCurrentFolder()) return false;
    const std::string_view line = model_->LineOf(row);
    const std::string old_name(NameOf(line));
    // An empty or unchanged name sends nothing and the edit is refused.
    if (new_name.empty() || new_name == old_name) return false;
    const bool folder = IsFolderLine(line);
    const std::string server_folder = app().GetServerFolder();
    bool renamed = false;
    {
        BusyStep busy(app());
        if (!busy.held()) return false;
        // At the cabinet's top both names go bare; inside a folder both carry the folder path.
        renamed = app().RenameServerFile(server_commands::RenamePath(server_folder, old_name),
                                         server_commands::RenamePath(server_folder, new_name), nullptr);
    }
    if (!renamed) return false;
    // The view's editor is still closing: the listing is reloaded once it has.
    QMetaObject::invokeMethod(
        this,
        [this, folder] {
            // A renamed folder reloads the folder tree, and a renamed file reloads this list.
            if (folder)
                app().RefreshServerFolders();
            else
                Refresh();
        },
        Qt::QueuedConnection);
    return true;
}

void CQuarlowView2::OnCopyDocLink() {
    const std::string folder = app().GetServerFolder();
    std::string text;
    for (int row : SelectedEntries()) {
        const std::string name(NameOf(model_->LineOf(row)));
        // Each file takes the busy guard on its own; a file whose guard is not taken gets no link.
        BusyStep busy(app());
        if (!busy.held()) continue;
        const std::string link = app().GetDocLink(server_commands::DocLinkName(folder, name), nullptr);
        // Links are joined with a space after each, and empty links are left out; the trailing
        // space is cut below.
        if (!link.empty()) text += link + " ";
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // When no link came back at all, the failure goes to the status bar and the clipboard is left
    // as it was.
    if (text.empty()) {
        app().SetStatusText(0, "DocLink retrieve failed");
        return;
    }
    QApplication::clipboard()->setText(FromUtf8(text));
    app().SetStatusText(0, "DocLink now on clipboard - " + text);
}

void CQuarlowView2::SetRetention(const char* mark) {
    const std::vector<int> rows = SelectedEntries();
    if (rows.empty()) return;
    const std::string folder = app().GetServerFolder();
    std::vector<std::string> names;
    // All names are gathered before any command runs. Each command then takes the busy guard on
    // its own, and a name whose guard is not taken is skipped.
    for (int row : rows) names.emplace_back(NameOf(model_->LineOf(row)));
    for (const std::string& name : names) {
        BusyStep busy(app());
        if (!busy.held()) continue;
        app().RunServerCommand(server_commands::SretCommand(folder, name, mark), nullptr, true, false);
    }
    // The list is reloaded to show the new marks.
    Refresh();
}

void CQuarlowView2::OnVersionControl() {
    const std::vector<int> rows = SelectedEntries();
    const std::string folder = app().GetServerFolder();
    std::vector<std::string> names;
    for (int row : rows) names.emplace_back(NameOf(model_->LineOf(row)));
    std::string option;
    bool for_all = false;
    // The dialog is shown for each name until an answer of 1324, which sets for_all so the
    // remaining names reuse that option. An answer other than IDOK or 1324 skips only that name.
    for (const std::string& name : names) {
        if (!for_all) {
            VersionControlState state;
            state.file_name = name;
            // The listing does not say how a file is kept: the dialog starts from the user's defaults.
            state.versions = 0;
            // A default period that is not a number gives 0.
            state.period = std::atoi(app().defretperiod.c_str());
            state.unit = app().defretperiodunit;
            // Using the answer for all names is offered only when more than one name is selected.
            state.use_for_all_shown = names.size() > 1;
            const int answer = app().transfer_dialogs().RunVersionControl(app(), state);
            if (answer != engine::IDOK && answer != 1324) continue;
            option = server_commands::VersionControlOption(state.versions, state.period, state.unit);
            for_all = answer == 1324;
        }
        BusyStep busy(app());
        if (!busy.held()) continue;
        app().RunServerCommand(server_commands::VersionControlCommand(folder, name, option), nullptr, true,
                               false);
    }
}

void CQuarlowView2::OnDeletePreviousVersion() {
    const std::vector<int> rows = SelectedRows();
    // Only the topmost selected row is used; if that row is "..", nothing happens.
    if (rows.empty() || model_->IsUpRow(rows.front())) return;
    VersionListState state;
    state.file_name = std::string(NameOf(model_->LineOf(rows.front())));
    state.delete_mode = true;
    state.multiple = true;
    app().transfer_dialogs().RunVersionList(app(), state);
}

// ---- the context menu ----

QMenu* CQuarlowView2::BuildContextMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("ServerFileMenu"));
    // Each action carries its command id in its data, which the greying below matches against.
    auto add = [this](QMenu* into, int command, const char* text) {
        QAction* action = into->addAction(QString::fromUtf8(text));
        action->setData(command);
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
        return action;
    };
    add(menu, fc::kOpen, "&Open from Archive");
    add(menu, fc::kOpenAscii, "Open from Archive (ASCII)");
    add(menu, fc::kView, "&View with Notepad");
    menu->addSeparator();
    add(menu, fc::kRestore, "R&estore from Archive...");
    add(menu, fc::kTransfer, "&Transfer from Archive...");
    menu->addSeparator();
    add(menu, fc::kRefresh, "&Refresh");
    add(menu, fc::kDelete, "&Delete...");
    // Rename appears only when the cabinet permits renames.
    if (RenamesAllowed()) add(menu, fc::kRename, "Re&name");
    add(menu, fc::kCopyDocLink, "Copy DocLink");
    QMenu* sret = menu->addMenu(QStringLiteral("Single Scheduled Retrieval..."));
    add(sret, fc::kSretPending, "Pending");
    add(sret, fc::kSretDone, "Done");
    add(sret, fc::kSretClear, "Clear");
    if (app().GetVersioning()) {
        menu->addSeparator();
        add(menu, fc::kVersionControl, "Version &Control...");
        QMenu* previous = menu->addMenu(QStringLiteral("&Previous Versions"));
        add(previous, fc::kTransferPrevious, "Tr&ansfer Previous Version...");
        add(previous, fc::kRestorePrevious, "Restore &Previous Version...");
        add(previous, fc::kDeletePrevious, "Delete Previous Version...");
    }

    std::vector<int> grey;
    // With no real selection, the row commands are greyed. With a folder in the selection, the
    // commands that need files are greyed.
    if (!HasCommandSelection()) {
        grey = {fc::kDelete,      fc::kOpen,        fc::kView,     fc::kTransfer,  fc::kRestore,
                fc::kCopyDocLink, fc::kSretPending, fc::kSretDone, fc::kSretClear, fc::kVersionControl};
    } else if (SelectionHasFolder()) {
        grey = {
            fc::kDelete,           fc::kOpen,          fc::kView, fc::kVersionControl, fc::kRestorePrevious,
            fc::kTransferPrevious, fc::kDeletePrevious};
    }
    if (!RestoreAllowed()) grey.push_back(fc::kRestore);
    std::vector<QMenu*> menus = {menu};
    // The top menu and its direct submenus are scanned; a submenu's own entry is never greyed.
    for (QAction* a : menu->actions())
        if (a->menu()) menus.push_back(a->menu());
    for (QMenu* m : menus)
        for (QAction* a : m->actions())
            if (!a->menu() && std::find(grey.begin(), grey.end(), a->data().toInt()) != grey.end())
                a->setEnabled(false);
    return menu;
}

void CQuarlowView2::OnContextMenu(const QPoint& global) {
    if (!ContextMenuAllowed()) return;
    // The previous menu is deleted before a new one is built, so one menu is kept at a time, and
    // its greying matches the present state.
    delete menu_;
    menu_ = BuildContextMenu();
    menu_->popup(global);
}
