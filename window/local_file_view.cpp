/*
 * Builds the local file list pane: a four-column table model of LocalListEntry rows, shown through
 * a details tree and an icon list that share the model and one selection model. view_style picks
 * which of the two the stack shows. FillList reads the current folder locally or remotely, as
 * file_pane_mode says, sorts the rows and resets the model. Commands, the context menu and double
 * clicks act on SelectedRows, and most of them only in local mode. Renaming is allowed only for
 * the name OnRename puts in rename_names_. Drags and archiving hand the application a DragRows
 * snapshot of the selected rows.
 */
#include "window/local_file_view.h"

#include <limits.h>

#include <QDialogButtonBox>
#include <QFocusEvent>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/application.h"
#include "app/dialog_support.h"
#include "app/pane_ports.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "window/desktop_trash.h"
#include "window/local_folders.h"
#include "window/server_drop.h"

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// A path at or above PATH_MAX characters is refused with a message, because PATH_MAX counts the
// terminating null. A true result tells the caller to skip that path.
bool TooLong(const std::string& path) {
    if (path.size() < PATH_MAX) return false;
    engine::timed_message_box("Unable to process " + path + ".\nFilename too long",
                              engine::MB_ICONEXCLAMATION, 0);
    return true;
}

}  // namespace

// The rows the archiving dialog reads: the names selected when it was opened, whatever the list
// does meanwhile.
class CDirectoryView::DragRows : public CQuarlowwApp::DragSourceList {
  public:
    explicit DragRows(std::vector<LocalListEntry> rows) : rows_(std::move(rows)) {}
    // The snapshot holds only the selected rows, so every row counts as selected: three rows give
    // {0, 1, 2}.
    std::vector<int> SelectedRows() const override {
        std::vector<int> out;
        for (size_t i = 0; i < rows_.size(); ++i) out.push_back(static_cast<int>(i));
        return out;
    }
    std::string RowText(int row, int column) const override {
        // A row out of range gives an empty text. The modified and size texts are also empty when
        // the entry has no such value or no application is found.
        if (row < 0 || static_cast<size_t>(row) >= rows_.size()) return {};
        const LocalListEntry& e = rows_[static_cast<size_t>(row)];
        CQuarlowwApp* app = GetQuarlowwApp();
        switch (column) {
            case kNameColumn:
                return e.name;
            case kMarkColumn:
                return std::string(StubMarkText(e));
            case kModifiedColumn:
                return e.has_time && app ? ModifiedText(e.modified, app->date_time_format) : std::string();
            case kSizeColumn:
                return e.has_size && app ? KBSizeText(e.size, app->number_format) : std::string();
            default:
                return {};
        }
    }

  private:
    std::vector<LocalListEntry> rows_;
};

// ---- the views ----

// Both views paint the pane's identifying picture over their rows and make the pane active when
// they take the focus.
template <typename Base>
class IdentifyingView : public Base {
  public:
    explicit IdentifyingView(CDirectoryView* owner) : Base(owner), owner_(owner) {}

  protected:
    // The picture is painted on the viewport after the base has painted the rows, so it lies over
    // them. In identify mode, BackgroundRole returns no colour, so the rows do not hide the
    // picture.
    void paintEvent(QPaintEvent* event) override {
        Base::paintEvent(event);
        if (!owner_->app().identify_mode) return;
        QPainter painter(this->viewport());
        owner_->DrawIdentifyPictureOn(painter);
    }
    void focusInEvent(QFocusEvent* event) override {
        Base::focusInEvent(event);
        // Taking the focus emits the owner's activated signal, which makes this pane the active
        // one.
        emit owner_->activated(owner_);
    }

  private:
    CDirectoryView* owner_;
};

class CDirectoryView::DetailsView : public IdentifyingView<QTreeView> {
  public:
    using IdentifyingView::IdentifyingView;
};

class CDirectoryView::IconsView : public IdentifyingView<QListView> {
  public:
    using IdentifyingView::IdentifyingView;
};

// ---- the model ----

LocalFileModel::LocalFileModel(CDirectoryView& view) : QAbstractTableModel(&view), view_(view) {}

void LocalFileModel::SetEntries(std::vector<LocalListEntry> entries) {
    // A model reset drops the views' selection and current row, so each fill starts with nothing
    // selected.
    beginResetModel();
    entries_ = std::move(entries);
    endResetModel();
}

void LocalFileModel::Sort(int column, bool descending) {
    // Only the four columns sort; any other column number leaves the order as it is.
    if (column < kNameColumn || column > kSizeColumn) return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The selection and the current row are held by persistent indexes: they move with their
    // rows, so the commands act on the files the user picked, wherever those now stand.
    std::vector<size_t> order(entries_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The sort works on an index permutation, and stable_sort keeps equal entries in their
    // previous order. Example by name ascending: entries c, a, b give order [1, 2, 0]. new_row
    // then maps old rows to new ones: new_row[1] = 0, new_row[2] = 1, new_row[0] = 2. A persistent
    // index on old row 0 (c) therefore moves to row 2.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return CompareEntries(entries_[a], entries_[b], column, descending) < 0;
    });
    std::vector<int> new_row(entries_.size());
    std::vector<LocalListEntry> sorted;
    sorted.reserve(entries_.size());
    for (size_t i = 0; i < order.size(); ++i) {
        new_row[order[i]] = static_cast<int>(i);
        sorted.push_back(std::move(entries_[order[i]]));
    }
    entries_ = std::move(sorted);
    // The persistent indexes are remapped between the two layout signals, as Qt requires. index()
    // only uses the row and the column, so it is valid to build indexes on the new rows here.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& i : before)
        after.push_back(index(new_row[static_cast<size_t>(i.row())], i.column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    // The shade follows the sort column.
    if (!entries_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void LocalFileModel::RenameRow(int row, const std::string& name) {
    if (row < 0 || row >= rowCount()) return;
    LocalListEntry& e = entries_[static_cast<size_t>(row)];
    e.name = name;
    // Only a file's stub flag follows its new name; a folder is never marked as a stub.
    if (!e.folder) e.stub = IsStubName(name);
    // The row stays where it is and the list is not sorted again.
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

int LocalFileModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int LocalFileModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 4;
}

QIcon LocalFileModel::IconOf(const LocalListEntry& e) const {
    if (e.folder) {
        const QStyle::StandardPixmap which =
            e.name == ".." ? QStyle::SP_FileDialogToParent : QStyle::SP_DirIcon;
        return view_.style()->standardIcon(which);
    }
    // A stub shows the icon of the file it stands for; icons go by the name's extension alone.
    const std::string name(IconNameOf(e.name));
    // Icons are cached in icons_ by the lower-cased text from the last dot, so "a.PDF" and "b.pdf"
    // share one entry. A name without a dot uses the empty key. Only the first name with a given
    // key asks the shell for an icon.
    const size_t dot = name.rfind('.');
    const QString key = dot == std::string::npos ? QString() : Q(name.substr(dot)).toLower();
    auto found = icons_.constFind(key);
    if (found != icons_.constEnd()) return *found;
    ShellFileInfo info;
    GetShellFileInfoLong(name, engine::FILE_ATTRIBUTE_NORMAL, &info, kShellInfoUseFileAttributes);
    icons_.insert(key, info.icon);
    return info.icon;
}

QVariant LocalFileModel::data(const QModelIndex& index, int role) const {
    // A row beyond the entries gives no data, and neither does an invalid index.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const LocalListEntry& e = entries_[static_cast<size_t>(index.row())];
    const int column = index.column();
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            switch (column) {
                case kNameColumn:
                    return Q(e.name);
                case kMarkColumn:
                    return QString::fromLatin1(StubMarkText(e).data(), StubMarkText(e).size());
                case kModifiedColumn:
                    return e.has_time ? Q(ModifiedText(e.modified, view_.app().date_time_format)) : QString();
                case kSizeColumn:
                    if (e.has_size) return Q(KBSizeText(e.size, view_.app().number_format));
                    return e.folder ? QStringLiteral(" ") : QString();
            }
            return {};
        case Qt::DecorationRole:
            return column == kNameColumn ? QVariant(IconOf(e)) : QVariant();
        case Qt::ForegroundRole:
            // The stub documents' blue.
            return e.stub ? QVariant(QColor(0x80, 0x80, 0xFF)) : QVariant();
        case Qt::BackgroundRole:
            // No background while the identifying picture shows through.
            if (view_.identify()) return {};
            // The sort column gets a light grey shade, and every other column is white.
            return column == view_.sort_column() ? QColor(0xFA, 0xFA, 0xFA) : QColor(0xFF, 0xFF, 0xFF);
        case Qt::TextAlignmentRole:
            if (column == kSizeColumn) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        default:
            return {};
    }
}

QVariant LocalFileModel::headerData(int section, Qt::Orientation orientation, int role) const {
    static const char* const kHeaders[] = {"Filename", "A", "Modified", "Size"};
    // Only the four horizontal sections have headers.
    if (orientation != Qt::Horizontal || section < 0 || section > 3) return {};
    if (role == Qt::DisplayRole) return QString::fromLatin1(kHeaders[section]);
    if (role == Qt::TextAlignmentRole && section == kSizeColumn)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags LocalFileModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Only the name cell of a row that RenameAllowed accepts is editable, so an editor opens only
    // after OnRename has named that row.
    if (index.isValid() && index.column() == kNameColumn && view_.RenameAllowed(index.row()))
        f |= Qt::ItemIsEditable;
    return f;
}

bool LocalFileModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || index.column() != kNameColumn) return false;
    // A false result from RenameEntry leaves the row unchanged, and the edited text is dropped.
    return view_.RenameEntry(index.row(), value.toString().toStdString());
}

// ---- the properties dialog ----

CFilePropertiesDialog::CFilePropertiesDialog(const std::string& path, QWidget* parent) : QDialog(parent) {
    // When the properties cannot be read, Size, Modified and Owner are left blank, and Mode shows
    // the text of the error number instead.
    const FileProperties p = ReadFileProperties(path);
    setWindowTitle(Q(p.name) + QStringLiteral(" Properties"));
    auto* form = new QFormLayout;
    auto add = [&](const char* label, const QString& value) {
        auto* shown = new QLabel(value);
        // Each value label is named after its row label, which is how Field finds it again.
        shown->setObjectName(QString::fromLatin1(label));
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(QString::fromLatin1(label) + QStringLiteral(":"), shown);
    };
    ShellFileInfo info;
    GetShellFileInfoLong(path, p.folder ? engine::FILE_ATTRIBUTE_DIRECTORY : engine::FILE_ATTRIBUTE_NORMAL,
                         &info, 0);
    CQuarlowwApp* app = GetQuarlowwApp();
    add("Name", Q(p.name));
    add("Type", info.type_name);
    if (p.ok) {
        const NumberFormat format = app ? app->number_format : NumberFormat{};
        add("Size", Q(GroupedNumberText(p.size, format) + " bytes (" + KBSizeText(p.size, format) + ")"));
        add("Modified", Q(ModifiedText(p.modified, app ? app->date_time_format : std::string())));
        add("Owner", Q(p.owner));
        add("Mode", Q(p.mode));
    } else {
        add("Size", QString());
        add("Modified", QString());
        add("Owner", QString());
        add("Mode", Q(std::error_code(p.error, std::generic_category()).message()));
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Help);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::helpRequested, this,
            [this] { ShowHelpTopic(this, "filepropertiesdialog.htm"); });
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

QString CFilePropertiesDialog::Field(const QString& label) const {
    // A label is found by its object name, such as "Size". An unknown label gives an empty text.
    const QLabel* shown = findChild<QLabel*>(label);
    return shown ? shown->text() : QString();
}

// ---- the pane ----

CDirectoryView::CDirectoryView(CQuarlowwApp& app, CQuarlowwDoc& doc, const QString& name, int number,
                               std::string help_page, QWidget* parent)
    : PaneView(app, doc, name, number, std::move(help_page), parent) {
    // These are the default seams. Deleting moves files to the home trash folder, and Properties
    // opens a modal dialog for each path.
    trash_ = [](const std::string& path, std::string* error) {
        return MoveToTrash(path, HomeTrashFolder(), error);
    };
    properties_ = [this](const std::string& path) {
        CFilePropertiesDialog dialog(path, this);
        dialog.exec();
    };

    model_ = new LocalFileModel(*this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    layout->addWidget(stack_);

    details_ = new DetailsView(this);
    details_->setObjectName(QStringLiteral("FileListDetails"));
    details_->setModel(model_);
    details_->setRootIsDecorated(false);
    details_->setItemsExpandable(false);
    details_->setUniformRowHeights(true);
    details_->setAllColumnsShowFocus(true);  // full-row select
    details_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    details_->setSelectionBehavior(QAbstractItemView::SelectRows);
    details_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    details_->setFrameShape(QFrame::NoFrame);
    details_->setContextMenuPolicy(Qt::CustomContextMenu);
    QHeaderView* header = details_->header();
    header->setStretchLastSection(false);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    for (const auto& [column, width] :
         {std::pair{0, 120}, std::pair{1, 48}, std::pair{2, 140}, std::pair{3, 80}})
        header->resizeSection(column, width);
    header->resizeSection(
        1, std::max(header->sectionSize(1), TextColumnWidth(details_, QStringLiteral("999 KB"))));
    // The Modified column is widened to fit a time text but is never made narrower than 140.
    header->resizeSection(2, std::max(header->sectionSize(2), TimeColumnWidth(details_)));
    connect(header, &QHeaderView::sectionClicked, this, [this](int column) { OnColumnClick(column); });
    stack_->addWidget(details_);

    icons_ = new IconsView(this);
    icons_->setObjectName(QStringLiteral("FileListIcons"));
    icons_->setModel(model_);
    // Both views use the details view's selection model, so a selection survives a switch of view
    // style, and SelectedRows reads it whichever view is shown.
    icons_->setSelectionModel(details_->selectionModel());
    icons_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    icons_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    icons_->setFrameShape(QFrame::NoFrame);
    icons_->setUniformItemSizes(true);
    icons_->setResizeMode(QListView::Adjust);
    icons_->setContextMenuPolicy(Qt::CustomContextMenu);
    stack_->addWidget(icons_);

    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(details_), static_cast<QAbstractItemView*>(icons_)}) {
        connect(view, &QAbstractItemView::doubleClicked, this,
                [this](const QModelIndex& i) { OnDblClk(i.row()); });
        connect(view, &QWidget::customContextMenuRequested, this,
                [this, view](const QPoint& pos) { OnContextMenuRequested(view, pos); });
        // Label editing lasts for one editor only.
        connect(view->itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
                [this] { rename_names_.clear(); });
    }
    // Each viewport watches for its own drag start and passes its own view, so the row under the
    // press is looked up in the view that was pressed.
    DragTracker::WatchForDragStart(details_->viewport(),
                                   [this](const QPoint& press) { BeginFilesDrag(details_, press); });
    DragTracker::WatchForDragStart(icons_->viewport(),
                                   [this](const QPoint& press) { BeginFilesDrag(icons_, press); });
    setFocusProxy(details_);
    ApplyViewStyle(app.view_style);
    ShowSortMark();
}

CDirectoryView::~CDirectoryView() = default;

void CDirectoryView::DrawIdentifyPictureOn(QPainter& painter) {
    DrawIdentifyPicture(painter);
}

// ---- filling ----

void CDirectoryView::OnInitialUpdate() {
    OnUpdate();
}

void CDirectoryView::OnUpdate() {
    // The viewports are repainted only when identify mode changes. Every update, however, reads
    // the whole folder again.
    if (app().identify_mode != identify_) {
        identify_ = app().identify_mode;
        details_->viewport()->update();
        icons_->viewport()->update();
    }
    if (app().view_style != view_style_) ApplyViewStyle(app().view_style);
    FillList();
}

void CDirectoryView::Refresh() {
    OnUpdate();
}

void CDirectoryView::ApplyViewStyle(int style) {
    view_style_ = style;
    // Style 1 shows the details view. Style 0 shows large icons on a grid, style 2 small icons,
    // and any other value the list; the last three all use the one icon view.
    if (style == 1) {
        stack_->setCurrentWidget(details_);
        setFocusProxy(details_);
        return;
    }
    if (style == 0) {
        icons_->setViewMode(QListView::IconMode);
        icons_->setIconSize(QSize(32, 32));
        icons_->setFlow(QListView::LeftToRight);
        icons_->setGridSize(QSize(96, 64));
    } else {
        icons_->setViewMode(QListView::ListMode);
        icons_->setIconSize(QSize(16, 16));
        icons_->setGridSize(QSize());
        // Small icons run across, the list runs down in columns.
        icons_->setFlow(style == 2 ? QListView::LeftToRight : QListView::TopToBottom);
    }
    icons_->setWrapping(true);
    stack_->setCurrentWidget(icons_);
    setFocusProxy(icons_);
}

void CDirectoryView::FillList() {
    // fills_ counts fills, so OnDblClk can tell whether the application's refresh already refilled
    // the list.
    ++fills_;
    PaneWaitCursor wait(app().panes());
    rename_names_.clear();
    std::vector<LocalListEntry> entries;
    const std::string folder = app().current_folder;
    // An empty current folder gives an empty list, and so does a file_pane_mode other than 0 or 1.
    if (!folder.empty()) {
        if (app().file_pane_mode == 0) {
            LocalListing listing = ListLocalFolder(folder, app().FileSelectionMask);
            // A search failure is reported, but whatever entries the listing did return are still
            // shown.
            if (listing.search_failed) CQuarlowwApp::ReportFolderSearchError(folder);
            entries = std::move(listing.entries);
        } else if (app().file_pane_mode == 1) {
            FillRemote(entries);
        }
    }
    SortEntries(entries, sort_column_, sort_descending_);
    model_->SetEntries(std::move(entries));
    // The selection status is updated after the reset, which has cleared the selection.
    app().UpdateSelectionStatus();
}

void CDirectoryView::FillRemote(std::vector<LocalListEntry>& entries) {
    const std::optional<std::vector<std::string>> lines =
        RunRemoteListing(app(), RemoteListPattern(app().current_folder));
    // When the remote listing gives no lines, the list stays empty.
    if (lines) entries = RemoteFileEntries(*lines);
}

// ---- selection ----

std::vector<int> CDirectoryView::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : details_->selectionModel()->selectedRows(0)) rows.push_back(index.row());
    // The rows are sorted ascending, so commands handle the files in list order whatever order
    // they were selected in.
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<std::string> CDirectoryView::SelectedNames() const {
    std::vector<std::string> names;
    for (int row : SelectedRows()) names.push_back(model_->entries()[static_cast<size_t>(row)].name);
    return names;
}

bool CDirectoryView::SelectNames(const std::vector<std::string>& names) {
    QItemSelectionModel* selection = details_->selectionModel();
    // The selection is cleared first. Each name selects its first matching row, and the current
    // row ends on the last name found, without changing the selection. A name that is not found
    // makes the result false, but the names that were found stay selected.
    selection->clearSelection();
    bool all = true;
    for (const std::string& name : names) {
        int found = -1;
        for (size_t i = 0; i < model_->entries().size() && found < 0; ++i)
            if (model_->entries()[i].name == name) found = static_cast<int>(i);
        if (found < 0) {
            all = false;
            continue;
        }
        const QModelIndex index = model_->index(found, 0);
        selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
    return all;
}

// At least one row, not ".." alone, no request running, in local mode; files_only: no folder among them.
bool CDirectoryView::SelectionUsable(bool files_only) {
    if (app().IsBusy() || app().file_pane_mode != 0) return false;
    const std::vector<int> rows = SelectedRows();
    if (rows.empty()) return false;
    const auto& entries = model_->entries();
    if (rows.size() == 1 && entries[static_cast<size_t>(rows[0])].name == "..") return false;
    if (files_only)
        for (int row : rows)
            if (entries[static_cast<size_t>(row)].folder) return false;
    return true;
}

// ---- commands ----

std::optional<CommandUI> CDirectoryView::OnUpdateCommand(int command) {
    CommandUI ui;
    switch (command) {
        case cmd::kRefresh:
            ui.enabled = !app().IsBusy();
            return ui;
        case kOpenCommand:
        case kViewCommand:
        // These need files only, so selecting any folder disables them.
        case kDeleteCommand:
        case kRenameCommand:
            ui.enabled = SelectionUsable(true);
            return ui;
        case kPropertiesCommand:
            ui.enabled = SelectionUsable(false);
            return ui;
        case cmd::kToArchive: {
            // Archiving also needs a logged-on identity and every selected folder listable; ".."
            // is not checked. SelectionUsable(false) already refuses a busy application, remote
            // mode, an empty selection and ".." alone.
            ui.enabled = SelectionUsable(false) && !app().logged_on_identity.empty();
            if (ui.enabled)
                for (int row : SelectedRows()) {
                    const LocalListEntry& e = model_->entries()[static_cast<size_t>(row)];
                    if (e.folder && e.name != ".." &&
                        !CQuarlowwApp::CanListFolder(JoinFolderPath(app().current_folder, e.name)))
                        ui.enabled = false;
                }
            return ui;
        }
        case kEditCommand:
        case kPrintCommand:
            // Edit and Print are always disabled, and OnCommand accepts them without doing
            // anything.
            ui.enabled = false;
            return ui;
        default:
            return PaneView::OnUpdateCommand(command);
    }
}

bool CDirectoryView::OnCommand(int command) {
    switch (command) {
        case cmd::kRefresh:
            OnRefresh();
            return true;
        case kOpenCommand:
            ShellVerb("open");
            return true;
        case kViewCommand:
            ShellVerb("view");
            return true;
        case kPropertiesCommand:
            ShellVerb("properties");
            return true;
        case kEditCommand:
        case kPrintCommand:
            return true;
        case cmd::kToArchive:
            OnTransferToArchive();
            return true;
        case kDeleteCommand:
            OnDelete();
            return true;
        case kRenameCommand:
            OnRename();
            return true;
        default:
            return PaneView::OnCommand(command);
    }
}

std::unique_ptr<QMenu> CDirectoryView::MakeContextMenu() {
    // Each selected folder that cannot be read is said once, as the menu opens.
    if (app().file_pane_mode == 0)
        for (int row : SelectedRows()) {
            const LocalListEntry& e = model_->entries()[static_cast<size_t>(row)];
            const std::string path = JoinFolderPath(app().current_folder, e.name);
            if (e.folder && e.name != ".." && !CQuarlowwApp::CanListFolder(path))
                CQuarlowwApp::ReportFolderSearchError(path);
        }
    // A new menu is built on each call, and each action's enabled state is taken from
    // OnUpdateCommand at that moment. The id is captured by value, so each action runs its own
    // command.
    auto menu = std::make_unique<QMenu>(this);
    for (const auto& [command, text] :
         {std::pair{kOpenCommand, "&Open"}, std::pair{cmd::kToArchive, "&Transfer to Archive..."},
          std::pair{kViewCommand, "&View with Notepad"}, std::pair{kDeleteCommand, "&Delete"},
          std::pair{cmd::kRefresh, "&Refresh"}, std::pair{kEditCommand, "&Edit"},
          std::pair{kPrintCommand, "&Print"}, std::pair{kRenameCommand, "Rena&me"},
          std::pair{kPropertiesCommand, "P&roperties..."}}) {
        QAction* action = menu->addAction(QString::fromLatin1(text));
        action->setData(command);
        const std::optional<CommandUI> ui = OnUpdateCommand(command);
        action->setEnabled(ui && ui->enabled);
        const int id = command;
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    }
    return menu;
}

void CDirectoryView::OnContextMenuRequested(QWidget* view, const QPoint& pos) {
    // When ContextMenuAllowed is false, no menu opens.
    if (!ContextMenuAllowed()) return;
    auto* item_view = qobject_cast<QAbstractItemView*>(view);
    if (!item_view) return;
    std::unique_ptr<QMenu> menu = MakeContextMenu();
    menu->exec(item_view->viewport()->mapToGlobal(pos));
}

void CDirectoryView::OnRefresh() {
    if (app().IsBusy()) return;
    Refresh();
}

// ---- double click and shell verbs ----

void CDirectoryView::OnDblClk(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
    const LocalListEntry entry = model_->entries()[static_cast<size_t>(row)];
    const std::string folder = app().current_folder;
    // A folder is entered only in local mode, and only after the joined path proves listable.
    if (entry.folder) {
        if (app().file_pane_mode != 0) return;
        const std::string target = JoinFolderPath(folder, entry.name);
        if (!CQuarlowwApp::CanListFolder(target)) {
            CQuarlowwApp::ReportFolderSearchError(target);
            return;
        }
        std::string next = target;
        // ".." goes to the parent by cutting at the last slash. "/home/a/b" gives "/home/a",
        // "/home" gives "/", and a folder without any slash stays as it is.
        if (entry.name == "..") {
            const size_t slash = folder.rfind('/');
            next = slash == std::string::npos ? folder
                   : slash == 0               ? std::string("/")
                                              : folder.substr(0, slash);
        }
        const int fills = fills_;
        app().SetCurrentFolder(next);
        app().refresh_local_folders = true;
        app().RefreshLocalViews();
        // The folder tree's selection fills the list; without a tree (or when it could not show
        // the folder) the list follows by itself. Once: each fill reads the whole folder.
        if (fills_ == fills) Refresh();
        return;
    }
    if (app().file_pane_mode != 0) return;
    // Only the clicked file is selected, so the action below handles it alone.
    SelectNames({entry.name});
    // defaultdoubleclick 1 archives the file, 2 and 4 view it, and any other value opens it.
    switch (app().defaultdoubleclick) {
        case 1:
            OnTransferToArchive();
            break;
        case 2:
        case 4:
            ShellVerb("view");
            break;
        default:
            ShellVerb("open");
            break;
    }
}

void CDirectoryView::ShellVerb(const char* verb) {
    if (app().file_pane_mode != 0) return;
    const std::string which = verb;
    const std::string folder = app().current_folder;
    // Each selected name is handled in turn, and ".." is skipped.
    for (const std::string& name : SelectedNames()) {
        if (name == "..") continue;
        std::string path = JoinFolderPath(folder, name);
        // A stub stands for its archived file: that file is fetched and used instead.
        if (IsStubName(name)) {
            path = app().RetrieveStubFile(path);
            // An empty path from the retrieval skips that stub.
            if (path.empty()) continue;
        }
        if (TooLong(path)) continue;
        PaneWaitCursor wait(app().panes());
        // An unknown verb does nothing, and Properties does nothing while the properties seam is
        // empty.
        if (which == "open")
            app().ShellOpenFile(path);
        else if (which == "view")
            app().OpenInNotepad(path);
        else if (which == "properties" && properties_)
            properties_(path);
    }
}

// ---- drags ----

void CDirectoryView::BeginFilesDrag(QAbstractItemView* view, const QPoint& press) {
    const QModelIndex index = view->indexAt(press);
    // The files of a remote folder are not on this machine: nothing to archive from here.
    if (!index.isValid() || app().file_pane_mode != 0 || !drag_tracker()) return;
    // A press on an unselected row selects that row alone. A press on a selected row drags the
    // whole selection.
    if (!view->selectionModel()->isRowSelected(index.row(), QModelIndex()))
        view->selectionModel()->select(index,
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    std::vector<LocalListEntry> rows;
    std::vector<std::string> names;
    for (int row : SelectedRows()) {
        const LocalListEntry& e = model_->entries()[static_cast<size_t>(row)];
        if (e.name == "..") continue;
        rows.push_back(e);
        names.push_back(e.name);
    }
    // A selection made only of ".." starts no drag.
    if (rows.empty()) return;
    // The snapshot lives in drag_rows_, so the pointer given to BeginDrag stays valid after this
    // method returns, until the next drag replaces it.
    drag_rows_ = std::make_unique<DragRows>(std::move(rows));
    app().BeginDrag(CQuarlowwApp::DragSource::kLocalFiles, app().current_folder, drag_rows_.get());
    app().SetDragLocalNames(std::move(names));
    const QModelIndex name = index.sibling(index.row(), 0);
    // The drag picture is the name cell of the pressed row.
    drag_tracker()->Begin(this, view->viewport()->grab(view->visualRect(name)),
                          view->viewport()->mapToGlobal(press));
}

DragFeedback CDirectoryView::DragOver(const QPoint&) {
    DragFeedback f;
    // Only server drags are accepted, and only in local mode. drop_allowed_ records the answer for
    // DragDrop.
    drop_allowed_ = false;
    if (!IsServerDrag(app())) {
        f.status = "You can only drop in the Cabinet view";
    } else if (app().file_pane_mode != 0) {
        f.status = "You can only drop in the folder or file view";
    } else {
        drop_allowed_ = true;
        f.allowed = true;
        f.status = "You can drop into this folder";
    }
    return f;
}

void CDirectoryView::DragDrop(const QPoint& global) {
    CQuarlowwApp& a = app();
    // DragOver runs again, so the drop follows the same rule as the last feedback. The drag is
    // always ended, whether or not it was taken.
    DragOver(global);
    if (drop_allowed_ && ServerDropTaken(a)) {
        RetrieveServerDrop(a);
        a.refresh_local_files = true;
        a.RefreshLocalViews();
    }
    a.EndDrag();
    a.UpdateSelectionStatus();
    drop_allowed_ = false;
}

// ---- archiving, deleting, renaming ----

void CDirectoryView::OnTransferToArchive() {
    std::vector<LocalListEntry> rows;
    for (int row : SelectedRows()) {
        const LocalListEntry& e = model_->entries()[static_cast<size_t>(row)];
        if (e.name != "..") rows.push_back(e);
    }
    if (!rows.empty() && app().file_pane_mode == 0) {
        std::vector<std::string> names;
        for (const LocalListEntry& e : rows) names.push_back(e.name);
        // The snapshot sits on the stack and is used while RunMultiplePut runs. EndDrag is called
        // before the snapshot goes out of scope.
        DragRows snapshot(std::move(rows));
        app().BeginDrag(CQuarlowwApp::DragSource::kLocalFiles, app().current_folder, &snapshot);
        app().SetDragLocalNames(std::move(names));
        app().transfer_dialogs().RunMultiplePut(app());
        app().EndDrag();
    }
    // The local views are refreshed even when nothing was archived.
    app().RefreshLocalViews();
}

void CDirectoryView::OnDelete() {
    if (app().file_pane_mode != 0) return;
    const std::string folder = app().current_folder;
    for (int row : SelectedRows()) {
        const LocalListEntry& e = model_->entries()[static_cast<size_t>(row)];
        // Folders are never deleted from here, and each file is confirmed on its own.
        if (e.folder) continue;
        const std::string path = JoinFolderPath(folder, e.name);
        if (TooLong(path)) continue;
        if (engine::timed_message_box("Are you sure you want to delete " + e.name + "?",
                                      engine::MB_YESNO | engine::MB_ICONQUESTION, 0) != engine::IDYES)
            continue;
        std::string error;
        // The failure message names the file but not the reason returned in error.
        if (!trash_(path, &error))
            engine::timed_message_box("Delete failed for " + e.name, engine::MB_ICONEXCLAMATION, 0);
    }
    // The list is reread after the loop, even when every deletion was declined.
    Refresh();
}

void CDirectoryView::OnRename() {
    const std::vector<int> rows = SelectedRows();
    if (rows.empty() || app().file_pane_mode != 0) return;
    // Each selected row in turn: the last keeps the editor.
    const int row = rows.back();
    const LocalListEntry& e = model_->entries()[static_cast<size_t>(row)];
    // A folder or ".." gets no editor, and the allowance is left as it was.
    if (e.name == ".." || e.folder) return;
    // Naming the row in rename_names_ is what lets flags report it as editable, so edit() below
    // can open the editor.
    rename_names_ = {e.name};
    // The editor opens in whichever view the stack shows.
    QAbstractItemView* view = stack_->currentWidget() == details_ ? static_cast<QAbstractItemView*>(details_)
                                                                  : static_cast<QAbstractItemView*>(icons_);
    const QModelIndex index = model_->index(row, kNameColumn);
    view->scrollTo(index);
    view->edit(index);
}

bool CDirectoryView::RenameAllowed(int row) const {
    if (row < 0 || row >= model_->rowCount() || rename_names_.empty()) return false;
    const std::string& name = model_->entries()[static_cast<size_t>(row)].name;
    return name != ".." && std::find(rename_names_.begin(), rename_names_.end(), name) != rename_names_.end();
}

bool CDirectoryView::RenameEntry(int row, const std::string& new_name) {
    if (!RenameAllowed(row)) return false;
    const std::string old_name = model_->entries()[static_cast<size_t>(row)].name;
    // An unchanged name is not an error: nothing is renamed and no message is shown.
    if (new_name == old_name) return false;
    if (const std::string refused = CheckFileName(new_name); !refused.empty()) {
        engine::timed_message_box(RenameFailedText(old_name, refused), engine::MB_ICONEXCLAMATION, 0);
        return false;
    }
    const std::string folder = app().current_folder;
    const std::string from = JoinFolderPath(folder, old_name);
    const std::string to = JoinFolderPath(folder, new_name);
    if (TooLong(from) || TooLong(to)) return false;
    // RenameWithoutReplace returns an error number, and 0 means success. EEXIST gets its own
    // message, and any other number gets strerror's text.
    if (const int failure = RenameWithoutReplace(from, to); failure != 0) {
        const std::string reason =
            failure == EEXIST ? "A file or folder with that name already exists." : std::strerror(failure);
        engine::timed_message_box(RenameFailedText(old_name, reason), engine::MB_ICONEXCLAMATION, 0);
        return false;
    }
    // Only the row changes; the folder is not reread and the list is not sorted again.
    model_->RenameRow(row, new_name);
    return true;
}

// ---- sorting ----

void CDirectoryView::OnColumnClick(int column) {
    // A click on the sort column turns the order; on another column sorts it ascending.
    sort_descending_ = column == sort_column_ && !sort_descending_;
    sort_column_ = column;
    PaneWaitCursor wait(app().panes());
    // Example: with Filename ascending, a click on Filename sorts it descending, a second click
    // ascending again, and a click on Size sorts Size ascending.
    model_->Sort(sort_column_, sort_descending_);
    ShowSortMark();
}

void CDirectoryView::ShowSortMark() {
    details_->header()->setSortIndicator(sort_column_,
                                         sort_descending_ ? Qt::DescendingOrder : Qt::AscendingOrder);
}
