/*
 * Shows a schedule item's file lists as a seven-column table of header and file rows built by
 * BuildFileListRows, and enables the buttons from the current selection through
 * FileListButtonsFor. Remove passes the selected rows to RemoveFileListRows, Properties reads each
 * selected file from the local disk, and Change hands each selected header's list to the installed
 * FileListEditor. Each row holds an index into the item's lists, so Fill must rebuild the rows
 * after every change. The editor is a process-wide pointer set and restored by
 * ScopedFileListEditor.
 */
#include "scheduler/scheduled_item_file_list_dialog.h"

#include <pwd.h>
#include <sys/stat.h>

#include <QBrush>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <set>

#include "app/application.h"
#include "app/dialog_support.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "scheduler/file_list_editor.h"
#include "scheduler/schedule_item.h"

namespace {

// The editor Change hands lists to. Null keeps Change hidden and disabled. Only
// ScopedFileListEditor sets it.
FileListEditor* g_file_list_editor = nullptr;

// Falls back to the numeric id when getpwuid_r fails or finds no entry, e.g. uid 1000 becomes
// "1000". A name that does not fit the 1024-byte buffer also makes getpwuid_r fail, so it ends
// here too.
std::string OwnerName(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[1024];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
    return std::to_string(uid);
}

// The id and text arrays line up index by index, each ending with 0 or nullptr. The Properties
// button has no entry.
const int kToolTipIds[] = {IDC_FILELIST_CLOSE, IDC_FILELIST_REMOVE, IDC_FILELIST_CHANGE,
                           IDC_FILELIST_LIST,  IDC_FILELIST_HELP,   0};
const char* const kToolTipTexts[] = {
    "Close Button\n\nClick this button to close the dialog.",
    "Remove Button\n\nSelect a file or file list and click this button to remove the files from the "
    "schedule.",
    "Change Button\n\nSelect a file list and click this button to change the attributers of the schedule.",
    "A list of files that will be transferred and their attributes.",
    "Help Button\n\nClick this button for help on this dialog.",
    nullptr};

// Tags a widget with a control id and returns it, so a widget can be created and tagged in one
// expression. Control() later finds it by that id.
template <class W>
W* WithId(W* widget, int id) {
    SetControlId(widget, id);
    return widget;
}

}  // namespace

FileListEditor* InstalledFileListEditor() {
    return g_file_list_editor;
}

// Keeps the editor it replaces and puts it back on destruction, so nested scopes unwind in reverse
// order.
ScopedFileListEditor::ScopedFileListEditor(FileListEditor* editor) : previous_(g_file_list_editor) {
    g_file_list_editor = editor;
}

ScopedFileListEditor::~ScopedFileListEditor() {
    g_file_list_editor = previous_;
}

// ---- rows ----

void FileListRowsModel::SetRows(std::vector<FileListRow> rows) {
    // A full reset makes the view drop its old indexes and selection, which would otherwise point
    // at replaced rows.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int FileListRowsModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FileListRowsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 7;
}

QVariant FileListRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const FileListRow& row = rows_[static_cast<size_t>(index.row())];
    if (role == Qt::DisplayRole)
        return QString::fromStdString(row.cells[static_cast<size_t>(index.column())]);
    // Header rows are drawn blue on light grey, and file rows on white.
    if (role == Qt::ForegroundRole && row.header()) return QBrush(QColor(0, 0, 255));
    if (role == Qt::BackgroundRole)
        return QBrush(row.header() ? QColor(250, 250, 250) : QColor(255, 255, 255));
    return {};
}

QVariant FileListRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only the seven horizontal sections have titles, taken from kFileListColumns.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= 7) return {};
    return QString::fromUtf8(kFileListColumns[section]);
}

// ---- the dialog ----

CScheduledItemFileListDialog::CScheduledItemFileListDialog(CQuarlowwApp& app, QWidget* parent)
    : QDialog(parent), app_(app) {
    setWindowTitle(QString::fromStdString(app_.title_prefix + " File Lists"));
    setSizeGripEnabled(true);
    auto* top = new QHBoxLayout(this);
    model_ = new FileListRowsModel(this);
    view_ = WithId(new QTableView, IDC_FILELIST_LIST);
    view_->setModel(model_);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Tab goes on to the buttons; the arrow keys move between rows.
    view_->setTabKeyNavigation(false);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setShowGrid(false);
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 4);
    view_->setWordWrap(false);
    // The stored widths are scaled by 6/5, e.g. 100 becomes 120.
    for (int c = 0; c < 7; ++c) view_->setColumnWidth(c, kFileListColumnWidths[c] * 6 / 5);
    top->addWidget(view_, 1);
    auto* buttons = new QVBoxLayout;
    auto* close = WithId(new QPushButton(QStringLiteral("Close")), IDC_FILELIST_CLOSE);
    remove_button_ = WithId(new QPushButton(QStringLiteral("Remove")), IDC_FILELIST_REMOVE);
    properties_button_ = WithId(new QPushButton(QStringLiteral("Properties...")), IDC_FILELIST_PROPERTIES);
    change_button_ = WithId(new QPushButton(QStringLiteral("Change...")), IDC_FILELIST_CHANGE);
    auto* help = WithId(new QPushButton(QStringLiteral("Help")), IDC_FILELIST_HELP);
    close->setDefault(true);
    for (QPushButton* b : {close, remove_button_, properties_button_, change_button_, help})
        buttons->addWidget(b);
    buttons->addStretch();
    top->addLayout(buttons);
    // Change is there while the transfer dialogs can edit a list.
    change_button_->setVisible(InstalledFileListEditor() != nullptr);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(remove_button_, &QPushButton::clicked, this, &CScheduledItemFileListDialog::OnRemove);
    connect(properties_button_, &QPushButton::clicked, this, &CScheduledItemFileListDialog::OnProperties);
    connect(change_button_, &QPushButton::clicked, this, &CScheduledItemFileListDialog::OnChange);
    connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kFileListHelpPage); });
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CScheduledItemFileListDialog::OnSelectionChanged);
    InstallToolTips(this, kToolTipIds, kToolTipTexts);
    resize(900, 420);
}

// A linear search of all descendants. It returns the first widget with the id, or null.
QWidget* CScheduledItemFileListDialog::Control(int id) const {
    for (QWidget* w : findChildren<QWidget*>())
        if (ControlId(w) == id) return w;
    return nullptr;
}

// Fill runs before exec so the table shows the item. The result is IDOK however the dialog closes.
int CScheduledItemFileListDialog::DoModal() {
    Fill();
    exec();
    return static_cast<int>(engine::IDOK);
}

void CScheduledItemFileListDialog::Fill() {
    std::vector<FileListRow> rows;
    if (item_)
        rows = BuildFileListRows(*item_, [this](const std::string& name) { return app_.FindCabinet(name); });
    model_->SetRows(std::move(rows));
    OnSelectionChanged();
}

std::vector<int> CScheduledItemFileListDialog::SelectedRows() const {
    // The set removes duplicates and sorts the row numbers ascending, whatever order the selection
    // was made in.
    std::set<int> rows;
    for (const QModelIndex& index : view_->selectionModel()->selectedRows()) rows.insert(index.row());
    return {rows.begin(), rows.end()};
}

void CScheduledItemFileListDialog::OnSelectionChanged() {
    const FileListButtons b = FileListButtonsFor(model_->rows(), SelectedRows());
    remove_button_->setEnabled(b.remove);
    properties_button_->setEnabled(b.properties);
    change_button_->setEnabled(b.change && InstalledFileListEditor() != nullptr);
}

void CScheduledItemFileListDialog::OnRemove() {
    if (!item_) return;
    const std::vector<std::string> messages =
        RemoveFileListRows(*item_, model_->rows(), SelectedRows(), [](const std::string& question) {
            // Only an IDYES answer counts as consent. Any other result, such as a box that times
            // out, declines.
            return engine::timed_message_box(question, engine::MB_YESNO, 0) == engine::IDYES;
        });
    // The messages are shown after every removal has run. Fill then rebuilds the rows, whose list
    // indexes may have shifted.
    for (const std::string& text : messages) engine::timed_message_box(text, engine::MB_OK, 0);
    Fill();
}

void CScheduledItemFileListDialog::OnProperties() {
    if (!item_) return;
    for (int index : SelectedRows()) {
        const FileListRow& row = model_->rows()[static_cast<size_t>(index)];
        const std::string name = FileListRowFile(row);
        // Rows without a file name, and rows whose list index is past the item's lists, are
        // skipped.
        if (name.empty() || row.list >= item_->lists.size()) continue;
        const CScheduledItemFileList& list = *item_->lists[row.list];
        const std::string& base = list.archiving_list ? list.local_folder : list.folder;
        // An absolute name is used as it stands. Otherwise it is appended with no separator added:
        // "/data/" plus "a.txt" gives "/data/a.txt". Archiving lists use the local folder and
        // retrieval lists the list's folder.
        const std::string path = !name.empty() && name.front() == '/' ? name : base + name;
        struct stat data {};
        std::string text;
        // lstat reports a symbolic link itself rather than its target.
        if (::lstat(path.c_str(), &data) != 0) {
            text = "File not found: " + path;
        } else {
            char mode[16];
            // Only the permission bits are kept, e.g. st_mode 0100644 prints as "0644".
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(data.st_mode & 07777));
            text = "Path: " + path + "\nSize: " + std::to_string(data.st_size) +
                   " bytes\nModified: " + OleDate::FromLocalTime(data.st_mtime).Format("%Y-%m-%d %H:%M:%S") +
                   "\nMode: " + mode + "\nOwner: " + OwnerName(data.st_uid);
        }
        // One modal box per selected file, shown in turn.
        QMessageBox box(QMessageBox::Information,
                        QString::fromStdString(app_.title_prefix + " File Properties"),
                        QString::fromStdString(text), QMessageBox::Ok, this);
        box.exec();
    }
}

void CScheduledItemFileListDialog::OnChange() {
    FileListEditor* editor = InstalledFileListEditor();
    if (!item_ || !editor) return;
    for (int index : SelectedRows()) {
        const FileListRow& row = model_->rows()[static_cast<size_t>(index)];
        // Only header rows stand for a list. Each selected header opens the editor once, in row
        // order.
        if (!row.header() || row.list >= item_->lists.size()) continue;
        editor->EditFileList(app_, *item_, *item_->lists[row.list], this);
    }
    Fill();
}

void CScheduledItemFileListDialog::keyPressEvent(QKeyEvent* event) {
    // F1 opens the same help page as the Help button. Every other key goes to the default
    // handling.
    if (event->key() == Qt::Key_F1) {
        ShowHelpTopic(this, kFileListHelpPage);
        return;
    }
    QDialog::keyPressEvent(event);
}
