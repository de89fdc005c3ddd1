/*
 * Runs a transfer wizard that moves files either to a server cabinet or from it. The pages share
 * all their state through the CTransferWizard sheet: the direction, the cabinet/folder selection,
 * the local file list, the listed server rows and chosen rows, the retention and replace options,
 * and how the run ended. The direction page decides which pages follow, through nextId. Each
 * server listing runs inside a ListingWait, which locks the sheet's input; a close that arrives
 * meanwhile is replayed once the last wait ends. The review page gathers the values, hands them to
 * the archive run together with itself, and records in run_end how the progress dialog ended; the
 * last page shows that result.
 */
#include "transfer/transfer_wizard.h"

#include <QAbstractButton>
#include <QAbstractTableModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTreeView>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <algorithm>
#include <ctime>

#include "app/application.h"
#include "app/command_runner.h"
#include "app/dialog_support.h"
#include "app/messages_dialog_port.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "transfer/enckey_dialog.h"
#include "transfer/replace_dialog.h"
#include "transfer/transfer_failed_dialog.h"
#include "transfer/transfer_progress.h"
#include "window/server_listing.h"

namespace {

// Converts with the view's explicit length, so the text need not be null-terminated.
QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Tags a widget with a control id and returns it, so a widget can be created and tagged in one
// expression; WizardPage::Control later finds widgets by these ids.
template <typename W>
W* WithId(W* widget, int id) {
    SetControlId(widget, id);
    return widget;
}

// Folder items keep an index into CTranwiz5::paths_ under this role, not the path itself.
constexpr int kPathRole = Qt::UserRole + 1;

}  // namespace

// ---- the file page's rows ----

class WizardListingModel : public QAbstractTableModel {
  public:
    // Keeps a reference to the sheet's listing_rows rather than a copy. The vector must outlive
    // the model, and Reset must follow every change to it, so that views query it again.
    explicit WizardListingModel(const std::vector<WizardListingRow>& rows, QObject* parent)
        : QAbstractTableModel(parent), rows_(rows) {}
    // A flat table: only the invisible root has rows, and every child index reports none.
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    // Five columns, one per heading in headerData.
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 5; }
    QVariant data(const QModelIndex& index, int role) const override {
        // Guards against a view asking for a row that no longer exists in the shared vector.
        if (!index.isValid() || static_cast<size_t>(index.row()) >= rows_.size()) return {};
        const WizardListingRow& row = rows_[static_cast<size_t>(index.row())];
        if (role == Qt::DisplayRole) {
            switch (index.column()) {
                case 0:
                    return Q(row.Name());
                case 1:
                    return Q(row.Size());
                case 2:
                    return Q(row.Modified());
                case 3:
                    return Q(row.Captured());
                // Column 4, and any column past it, shows the Discard text.
                default:
                    return Q(row.Discard());
            }
        }
        // Every row gets the same generic file icon, in the name column only.
        if (role == Qt::DecorationRole && index.column() == 0) return icons_.icon(QFileIconProvider::File);
        if (role == Qt::TextAlignmentRole && index.column() == 1)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        static const char* const kHeadings[] = {"Filename", "Size", "Modified", "Captured", "Discard"};
        // Headings are given only for horizontal display requests in sections 0 to 4; everything
        // else gets an empty variant.
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 4) return {};
        return QString(kHeadings[section]);
    }
    // An empty reset: the data lives in the shared vector, so this only tells attached views to
    // re-read all of it after the rows were cleared or replaced.
    void Reset() {
        beginResetModel();
        endResetModel();
    }

  private:
    // Not owned; the sheet's vector.
    const std::vector<WizardListingRow>& rows_;
    QFileIconProvider icons_;
};

// ---- the look every page shares ----

WizardPage::WizardPage(CTransferWizard& sheet, const QString& caption, bool line_under_title)
    : sheet_(sheet), line_(line_under_title) {
    // Every page is laid out the same way: a bold, wrapped title, a gap, the body_ layout that
    // each subclass fills, then the bottom label.
    setWindowTitle(caption);
    auto* outer = new QVBoxLayout(this);
    title_ = WithId(new QLabel, IDC_WIZARD_TITLE);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    title_->setWordWrap(true);
    outer->addWidget(title_);
    outer->addSpacing(22);  // room for the line 10 pixels below the title
    body_ = new QVBoxLayout;
    // Stretch 1 gives the body all spare height, which keeps the bottom label at the foot of the
    // page.
    outer->addLayout(body_, 1);
    bottom_ = WithId(new QLabel, IDC_WIZARD_BOTTOM);
    outer->addWidget(bottom_);
}

// Searches all descendant widgets in order and returns the first one with the id, or nullptr. The
// search is per page, so pages that reuse an id (IDC_WIZARD_LIST, IDC_WIZARD_TREE) do not collide.
QWidget* WizardPage::Control(int id) const {
    for (QWidget* w : findChildren<QWidget*>())
        if (ControlId(w) == id) return w;
    return nullptr;
}

void WizardPage::SetTitleText(const QString& text) {
    title_->setText(text);
}

// The bottom text is always bold, even when it is set to an empty string.
void WizardPage::SetBottomText(const QString& text) {
    bottom_->setText(text);
    QFont bold = bottom_->font();
    bold.setBold(true);
    bottom_->setFont(bold);
}

// Paints the page first, then a 2-pixel black line across the full width, 10 pixels below the
// title's bottom edge. For example, a title ending at y = 30 gets its line at y = 40. Pages built
// with line_under_title false skip the line.
void WizardPage::paintEvent(QPaintEvent* event) {
    QWizardPage::paintEvent(event);
    if (!line_) return;
    QPainter painter(this);
    painter.setPen(QPen(Qt::black, 2, Qt::SolidLine));
    const int y = title_->geometry().bottom() + 10;
    painter.drawLine(0, y, width(), y);
}

// ---- the first page ----

CTranwiz1::CTranwiz1(CTransferWizard& sheet) : WizardPage(sheet, QStringLiteral("Transfer Wizard"), true) {
    SetTitleText(QStringLiteral("Do you want to transfer files to the archive or from the archive?"));
    auto* row = new QHBoxLayout;
    auto* picture = new QLabel;
    picture->setPixmap(style()->standardIcon(QStyle::SP_DriveNetIcon).pixmap(48, 48));
    row->addWidget(picture, 0, Qt::AlignTop);
    auto* choices = new QVBoxLayout;
    auto* to = WithId(new QPushButton(QStringLiteral("To Archive")), IDC_WIZARD_TO_ARCHIVE);
    auto* from = WithId(new QPushButton(QStringLiteral("From Archive")), IDC_WIZARD_FROM_ARCHIVE);
    auto* to_text =
        new QLabel(QStringLiteral("If you want to transfer files from your PC to the archive then click on "
                                  "the \"To Archive\" button."));
    auto* from_text =
        new QLabel(QStringLiteral("If you want to transfer files from the archive to your  PC then  click on "
                                  "the \"From Archive\" button."));
    for (QLabel* l : {to_text, from_text}) l->setWordWrap(true);
    auto* to_row = new QHBoxLayout;
    to_row->addWidget(to);
    to_row->addWidget(to_text, 1);
    auto* from_row = new QHBoxLayout;
    from_row->addWidget(from);
    from_row->addWidget(from_text, 1);
    choices->addLayout(to_row);
    choices->addSpacing(16);
    choices->addLayout(from_row);
    choices->addStretch(1);
    row->addLayout(choices, 1);
    body_->addLayout(row);
    // The direction must be set before next(), because nextId reads it to choose the following
    // page.
    connect(to, &QPushButton::clicked, this, [this] {
        sheet_.SetToArchive();
        sheet_.next();
    });
    connect(from, &QPushButton::clicked, this, [this] {
        sheet_.SetFromArchive();
        sheet_.next();
    });
}

// ---- the local files ----

CTranwiz6::CTranwiz6(CTransferWizard& sheet)
    : WizardPage(sheet, QStringLiteral("Select File to Transfer"), true) {
    SetTitleText(QStringLiteral("Select the files you wish to transfer to the server."));
    SetBottomText(QStringLiteral("Click Next to continue."));
    auto* row = new QHBoxLayout;
    // Sorted, so the list, and the Entries taken from it, follow alphabetical order rather than
    // the order files were added.
    list_ = WithId(new QListWidget, IDC_WIZARD_LIST);
    list_->setSortingEnabled(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    row->addWidget(list_, 1);
    auto* buttons = new QVBoxLayout;
    auto* add_files = WithId(new QPushButton(QStringLiteral("Add Files...")), IDC_WIZARD_ADD_FILES);
    auto* add_folders = WithId(new QPushButton(QStringLiteral("Add Folders...")), IDC_WIZARD_ADD_FOLDERS);
    remove_ = WithId(new QPushButton(QStringLiteral("Remove")), IDC_WIZARD_REMOVE);
    // Stays off until something has been added.
    remove_->setEnabled(false);
    buttons->addWidget(add_files);
    buttons->addWidget(add_folders);
    buttons->addWidget(remove_);
    buttons->addStretch(1);
    row->addLayout(buttons);
    body_->addLayout(row);

    // The file and folder pickers are stored in members, and the buttons call whatever callable is
    // stored there.
    choose_files = [this] {
        return QFileDialog::getOpenFileNames(this, QStringLiteral("Select files to transfer"));
    };
    choose_folder = [] {
        return QFileDialog::getExistingDirectory(nullptr, QStringLiteral("Select Folder To Transfer"),
                                                 QString(), QFileDialog::ShowDirsOnly);
    };
    connect(add_files, &QPushButton::clicked, this, [this] { Add(choose_files()); });
    connect(add_folders, &QPushButton::clicked, this, [this] {
        const QString folder = choose_folder();
        // A cancelled folder picker returns an empty string, which adds nothing.
        if (!folder.isEmpty()) Add({folder});
    });
    connect(remove_, &QPushButton::clicked, this, [this] { OnRemove(); });
}

// Recomputes Next and Back on every arrival, since the list may have changed since the page was
// last shown.
void CTranwiz6::initializePage() {
    ShowButtons();
}

// Next is allowed only while at least one entry is listed.
bool CTranwiz6::isComplete() const {
    return list_->count() > 0;
}

void CTranwiz6::ShowButtons() {
    // The sheet sets its buttons when completeness changes; an emptied list then takes Back too.
    emit completeChanged();
    // Only Back is taken from WizardButtonsOf here. Next follows isComplete through the signal
    // emitted just above, which comes first so that the sheet's own button update does not
    // override this Back state.
    const WizardButtons b = WizardButtonsOf(kWizardLocalFilesPage, list_->count() == 0, emptied_);
    if (QAbstractButton* back = sheet_.button(QWizard::BackButton)) back->setEnabled(b.back);
}

// Paths are added as given, with no check for duplicates, so the same path can appear twice. Any
// non-empty addition turns Remove on.
void CTranwiz6::Add(const QStringList& paths) {
    if (paths.isEmpty()) return;
    for (const QString& p : paths) list_->addItem(p);
    remove_->setEnabled(true);
    ShowButtons();
}

// takeItem shifts the rows below it up, so rows are removed from the highest index down. For
// example, with rows 1 and 3 selected, row 3 goes first; removing row 1 first would move the old
// row 3 to index 2.
void CTranwiz6::OnRemove() {
    std::vector<int> rows;
    for (QListWidgetItem* item : list_->selectedItems()) rows.push_back(list_->row(item));
    std::sort(rows.rbegin(), rows.rend());  // the last first
    for (int row : rows) delete list_->takeItem(row);
    if (list_->count() == 0) {
        remove_->setEnabled(false);
        // Nothing on this page clears emptied_ again, so it stays set even after files are added
        // later.
        emptied_ = true;
    }
    ShowButtons();
}

// Entries are taken in the list's current, sorted order.
std::vector<std::string> CTranwiz6::Entries() const {
    std::vector<std::string> out;
    for (int i = 0; i < list_->count(); ++i) out.push_back(list_->item(i)->text().toStdString());
    return out;
}

// Copies the entries into the sheet only when leaving forward; the page never blocks that step
// itself.
bool CTranwiz6::validatePage() {
    sheet_.file_list = Entries();
    return true;
}

// ---- the cabinet ----

CTranwiz4::CTranwiz4(CTransferWizard& sheet)
    : WizardPage(sheet, QStringLiteral("Select the cabinet "), true) {
    SetBottomText(QStringLiteral("Click next to continue."));
    tree_ = WithId(new QTreeWidget, IDC_WIZARD_TREE);
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(false);
    body_->addWidget(tree_);
    // Choosing a cabinet updates the sheet at once, not only on Next.
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { OnSelChanged(); });
}

// The title follows the direction, and the cabinet list is rebuilt from the app on each arrival.
// The signal blocker keeps clear() and the refill from calling OnSelChanged, which is why it is
// called explicitly once a match is made current. If no cabinet matches, nothing is current and
// the selection stays as it was.
void CTranwiz4::initializePage() {
    SetTitleText(sheet_.IsToArchive() ? QStringLiteral("Select a cabinet to transfer the files to.")
                                      : QStringLiteral("Select a cabinet to transfer the files from."));
    const QSignalBlocker quiet(tree_);
    tree_->clear();
    const QIcon icon = style()->standardIcon(QStyle::SP_DirIcon);
    QTreeWidgetItem* current = nullptr;
    for (const auto& cabinet : sheet_.app().cabinets) {
        auto* item = new QTreeWidgetItem(tree_, {Q(cabinet->GetName())});
        item->setIcon(0, icon);
        // With duplicate names, the first matching cabinet becomes current.
        if (cabinet->GetName() == sheet_.cabinet() && !current) current = item;
    }
    if (current) {
        tree_->setCurrentItem(current);
        OnSelChanged();
    }
}

void CTranwiz4::OnSelChanged() {
    // A cabinet chosen here is the wizard's, with no folder.
    if (QTreeWidgetItem* item = tree_->currentItem()) sheet_.SetSelection(item->text(0).toStdString());
}

// ---- the server folder ----

CTranwiz5::CTranwiz5(CTransferWizard& sheet) : WizardPage(sheet, QStringLiteral("Select folder"), false) {
    SetTitleText(QStringLiteral("Select the folder containing the files that you want to transfer:"));
    tree_ = WithId(new QTreeWidget, IDC_WIZARD_TREE);
    tree_->setHeaderHidden(true);
    tree_->setSortingEnabled(false);
    body_->addWidget(tree_);
    // Every handler ignores signals while quiet_ is above zero. Each programmatic change to the
    // tree raises it, so clearing, filling and collapsing do not start listings or change the
    // selection.
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] {
        if (!quiet_) OnSelChanged();
    });
    connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        if (!quiet_) OnItemExpanded(item);
    });
    connect(tree_, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        if (!quiet_) OnItemCollapsed(item);
    });
}

// Items with no stored index, such as the placeholder, read as index 0, which is the root's path.
// An index outside paths_ gives an empty path.
std::string CTranwiz5::PathOf(const QTreeWidgetItem* item) const {
    const int index = item->data(0, kPathRole).toInt();
    return index >= 0 && static_cast<size_t>(index) < paths_.size() ? paths_[static_cast<size_t>(index)] : "";
}

// Records the path, stores its index on the item, and adds a kExpandThis placeholder child so that
// the item shows an expander before its folders are listed. paths_ only grows until initializePage
// clears it, so items removed on collapse leave their entries behind. For example, the root gets
// index 0, and its child "a" gets index 1 with the path "cab/a".
QTreeWidgetItem* CTranwiz5::AddFolderItem(QTreeWidgetItem* parent, const std::string& name,
                                          const std::string& path) {
    auto* item = parent ? new QTreeWidgetItem(parent, {Q(name)}) : new QTreeWidgetItem(tree_, {Q(name)});
    item->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
    paths_.push_back(path);
    item->setData(0, kPathRole, static_cast<int>(paths_.size() - 1));
    new QTreeWidgetItem(item, {QString::fromUtf8(kExpandThis)});
    return item;
}

// The tree restarts from a single root that is named after the cabinet and has the cabinet as its
// path. The explicit OnSelChanged runs after quiet_ is back to zero: it selects the cabinet and
// expands the root, and that expansion fires itemExpanded, which lists the root's folders.
void CTranwiz5::initializePage() {
    ++quiet_;
    tree_->clear();
    paths_.clear();
    const std::string cabinet = sheet_.cabinet();
    QTreeWidgetItem* root = AddFolderItem(nullptr, cabinet, cabinet);
    tree_->setCurrentItem(root);
    --quiet_;
    OnSelChanged();
}

void CTranwiz5::OnSelChanged() {
    QTreeWidgetItem* item = tree_->currentItem();
    // The placeholder row is not a folder and changes nothing.
    if (!item || item->text(0) == QString::fromUtf8(kExpandThis)) return;
    sheet_.SetSelection(PathOf(item));
    // Expanding here fires itemExpanded, so choosing a folder also lists its subfolders.
    if (!item->isExpanded() && item->childCount() > 0) item->setExpanded(true);
}

// Lists only when the item has no children or still shows the placeholder, so an already filled
// folder is not listed again.
void CTranwiz5::OnItemExpanded(QTreeWidgetItem* item) {
    if (item->childCount() == 0 || item->child(0)->text(0) == QString::fromUtf8(kExpandThis))
        LoadFolder(PathOf(item));
}

void CTranwiz5::OnItemCollapsed(QTreeWidgetItem* item) {
    const std::string path = PathOf(item);
    const std::string& current = sheet_.selection();
    // Checks whether the selection lies inside the folder being collapsed. For example, with path
    // "cab/a", the selection "cab/a/b" matches on "cab/a/" and moves up to "cab/a". "cab/ab" does
    // not match, because the slash is required, and "cab/a" itself is left as it is.
    if (current.compare(0, path.size() + 1, path + "/") == 0) {
        sheet_.SetSelection(path);
        ++quiet_;
        // Quiet, so that making the item current does not run OnSelChanged, which would expand it
        // again.
        tree_->setCurrentItem(item);
        --quiet_;
    }
    // Listed again at the next opening.
    ++quiet_;
    for (QTreeWidgetItem* child : item->takeChildren()) delete child;
    new QTreeWidgetItem(item, {QString::fromUtf8(kExpandThis)});
    --quiet_;
}

// Walks every item in the tree. The validity check skips placeholders, whose missing index would
// otherwise read as the root's path. Returns the first match, or nullptr.
QTreeWidgetItem* CTranwiz5::ItemOf(const std::string& path) const {
    for (QTreeWidgetItemIterator it(tree_); *it; ++it)
        if ((*it)->data(0, kPathRole).isValid() && PathOf(*it) == path) return *it;
    return nullptr;
}

void CTranwiz5::LoadFolder(const std::string& path) {
    // The busy box and the listing both wait with the event loop turning: the folder's item is
    // found again by its path afterwards.
    CQuarlowwApp& app = sheet_.app();
    // BeginBusy failing means no listing is run at all.
    if (!app.BeginBusy(true)) {
        // Closed again, so that its next opening lists it; open, it would show "Expand This" for
        // good.
        if (QTreeWidgetItem* item = ItemOf(path)) {
            ++quiet_;
            item->setExpanded(false);
            if (item->childCount() == 0) new QTreeWidgetItem(item, {QString::fromUtf8(kExpandThis)});
            --quiet_;
        }
        return;
    }
    {
        // The wait locks the sheet's input until the end of this block, and takes part in
        // deferring a close requested meanwhile.
        const CTransferWizard::ListingWait wait(sheet_);
        const bool ran =
            app.ListServerFolder(sheet_.cabinet(), WizardFolderListName(path), nullptr, false, true, 0);
        // Children are replaced only after a completed, uncancelled listing with return code 0;
        // otherwise the item is left as it was.
        if (ran && !app.transfer().IsCancelled() && app.requests[0].return_code == 0) {
            // If the folder's item was removed during the wait, the listing is dropped.
            if (QTreeWidgetItem* item = ItemOf(path))
                FillFolder(item, ::FillFolder(app.requests[0].listing_lines));
        }
    }
    // The wait's scope closes before EndBusy, so input is released, and any held close is queued,
    // first.
    app.EndBusy();
    app.EnableBusyCommands(false);
}

// Drops the existing children, including the placeholder, and adds one item per name with the path
// parent + "/" + name, each with its own placeholder. An empty name list leaves the folder with no
// children and no expander.
void CTranwiz5::FillFolder(QTreeWidgetItem* item, const std::vector<std::string>& names) {
    const std::string path = PathOf(item);
    ++quiet_;
    for (QTreeWidgetItem* child : item->takeChildren()) delete child;
    for (const std::string& name : names) AddFolderItem(item, name, path + "/" + name);
    --quiet_;
}

// ---- the server files ----

Ctranwiz3::Ctranwiz3(CTransferWizard& sheet)
    : WizardPage(sheet, QStringLiteral("Select the files that you wish to transfer"), false) {
    // This page has no title; the radio buttons lead instead.
    title_->hide();
    all_ = WithId(new QRadioButton(QStringLiteral("Transfer all files in the folder")), IDC_WIZARD_ALL_FILES);
    selected_ = WithId(new QRadioButton(QStringLiteral("Transfer only the selected files:")),
                       IDC_WIZARD_SELECTED_FILES);
    all_->setChecked(true);
    body_->addWidget(all_);
    body_->addWidget(selected_);
    // The model reads sheet_.listing_rows directly; every change to those rows is followed by
    // model_->Reset().
    model_ = new WizardListingModel(sheet_.listing_rows, this);
    view_ = WithId(new QTreeView, IDC_WIZARD_LIST);
    view_->setRootIsDecorated(false);
    view_->setUniformRowHeights(true);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setModel(model_);
    const int widths[] = {400, 60, 140, 140, 80};
    for (int c = 0; c < 5; ++c) view_->header()->resizeSection(c, widths[c]);
    // The list starts disabled to match the "all files" choice.
    view_->setEnabled(false);
    body_->addWidget(view_, 1);
    // Radio buttons in the same parent are exclusive, so this single toggled signal fires for
    // either choice.
    connect(all_, &QRadioButton::toggled, this, [this] { OnMode(); });
}

Ctranwiz3::~Ctranwiz3() = default;

void Ctranwiz3::OnMode() {
    // The list can be used only in "selected files" mode, and only after a listing that did not
    // fail.
    view_->setEnabled(!listing_failed_ && selected_->isChecked());
}

// A failure disables both choices and the list, and shows the failure text. completeChanged lets
// the sheet re-read isComplete, which turns Next off.
void Ctranwiz3::ShowListingFailed(bool failed) {
    listing_failed_ = failed;
    all_->setEnabled(!failed);
    selected_->setEnabled(!failed);
    OnMode();
    SetBottomText(failed ? Q(server_listing::kListingFailedText) : QString());
    emit completeChanged();
}

bool Ctranwiz3::isComplete() const {
    return !listing_failed_ && WizardPage::isComplete();
}

// Remembers the earlier choice, clears the rows, lists the folder again, shows whether the listing
// failed, then reselects rows by name.
void Ctranwiz3::initializePage() {
    CQuarlowwApp& app = sheet_.app();
    // The rows chosen when the page was last left, by name: a listing of the same folder again
    // shows them chosen again.
    const std::string list_name = WizardFileListName(sheet_.server_folder(), app.selection);
    // The key identifies the listed folder by cabinet and list name; the newline keeps the two
    // parts apart.
    const std::string listed = sheet_.cabinet() + "\n" + list_name;
    std::vector<std::string> chosen;
    // For the same folder, the rows still selected in the view win; if none are selected, the
    // names saved when the page was last left are used. A different folder starts with no choice.
    if (listed == listed_name_) {
        for (const QModelIndex& index : view_->selectionModel()->selectedRows()) {
            const auto row = static_cast<size_t>(index.row());
            if (row < sheet_.listing_rows.size()) chosen.emplace_back(sheet_.listing_rows[row].Name());
        }
        if (chosen.empty()) chosen = chosen_names_;
    }
    listed_name_ = listed;
    chosen_names_ = chosen;
    // Stale rows are cleared and shown as gone before the listing starts.
    sheet_.listing_rows.clear();
    model_->Reset();
    ShowListingFailed(false);
    // When BeginBusy fails, the page stays empty and is not marked as failed.
    if (!app.BeginBusy(true)) return;
    bool failed = false;
    {
        const CTransferWizard::ListingWait wait(sheet_);
        const bool ran = app.ListServerFolder(sheet_.cabinet(), list_name, nullptr, false, true, 0);
        // A listing that ran but was cancelled skips this block, so failed stays false and the
        // rows stay empty.
        if (!ran || !app.transfer().IsCancelled()) {
            // A listing that ended before its last line (a connection cut, a server gone) holds
            // only some of the folder's files: shown, it would stand for the folder, and "all
            // files" would leave the rest behind. The page says the listing failed and offers
            // nothing until Back and Next list the folder whole.
            failed = !ran || app.requests[0].return_code != 0;
            if (failed)
                app.requests[0].listing_lines.clear();
            else
                ParseServerListing(app.requests[0].listing_lines);
        }
    }
    ShowListingFailed(failed);
    app.EndBusy();
    app.EnableBusyCommands(false);
    // Selects every row whose name was chosen, including each row of a repeated name.
    // ClearAndSelect replaces the view's selection, and an empty set clears it.
    QItemSelection selection;
    for (size_t row = 0; row < sheet_.listing_rows.size(); ++row) {
        const std::string_view name = sheet_.listing_rows[row].Name();
        if (std::find(chosen_names_.begin(), chosen_names_.end(), name) == chosen_names_.end()) continue;
        const QModelIndex index = model_->index(static_cast<int>(row), 0);
        selection.select(index, index);
    }
    view_->selectionModel()->select(selection,
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// The global parser fills the sheet's rows and the model is told to re-read them. The raw lines
// are then discarded, the app's selection status is updated, and one override cursor is removed.
void Ctranwiz3::ParseServerListing(const std::vector<std::string>& lines) {
    CQuarlowwApp& app = sheet_.app();
    sheet_.listing_rows = ::ParseServerListing(lines);
    model_->Reset();
    app.requests[0].listing_lines.clear();
    app.UpdateSelectionStatus();
    QApplication::restoreOverrideCursor();
}

// A failed listing blocks Next. The chosen names are saved in both modes, so that coming back to
// the same folder shows them again.
bool Ctranwiz3::validatePage() {
    if (listing_failed_) return false;
    sheet_.selection_mode = selected_->isChecked() ? 1 : 0;
    sheet_.selected_rows.clear();
    chosen_names_.clear();
    for (const QModelIndex& index : view_->selectionModel()->selectedRows()) {
        const auto row = static_cast<size_t>(index.row());
        if (row < sheet_.listing_rows.size()) chosen_names_.emplace_back(sheet_.listing_rows[row].Name());
    }
    if (sheet_.selection_mode == 1) {
        for (const QModelIndex& index : view_->selectionModel()->selectedRows())
            sheet_.selected_rows.push_back(static_cast<size_t>(index.row()));
        // Row indices are kept in ascending row order, not in the order they were clicked.
        std::sort(sheet_.selected_rows.begin(), sheet_.selected_rows.end());
        // In "selected files" mode at least one row is required; otherwise a message is shown and
        // the page stays.
        if (sheet_.selected_rows.empty()) {
            engine::timed_message_box("Select the files that you wish to transfer",
                                      engine::MB_ICONEXCLAMATION, 0);
            return false;
        }
    }
    return true;
}

// ---- the options ----

CTranswiz8::CTranswiz8(CTransferWizard& sheet)
    : WizardPage(sheet, QStringLiteral("Processing options"), true) {
    SetTitleText(QStringLiteral("Select processing options."));
    SetBottomText(QStringLiteral("Click Next to continue."));
    replace_ = WithId(new QCheckBox(QStringLiteral("If the files exist on the server then replace them.")),
                      IDC_WIZARD_REPLACE);
    body_->addWidget(replace_);
    auto* row = new QHBoxLayout;
    keep_label_ = WithId(new QLabel(QStringLiteral("Keep the files for ")), IDC_WIZARD_KEEP_LABEL);
    number_ = WithId(new QLineEdit, IDC_WIZARD_NUMBER);
    number_->setMaximumWidth(80);
    unit_ = WithId(new QComboBox, IDC_WIZARD_UNIT);
    unit_->addItems({QStringLiteral("Days"), QStringLiteral("Months"), QStringLiteral("Years")});
    row->addWidget(keep_label_);
    row->addWidget(number_);
    row->addWidget(unit_);
    row->addStretch(1);
    body_->addLayout(row);
    body_->addStretch(1);
}

void CTranswiz8::initializePage() {
    // The page is set up again only when the direction changed since it was last shown, so edits
    // survive moving back and forth in the same direction.
    if (shown_direction_ == sheet_.direction) return;
    shown_direction_ = sheet_.direction;
    const bool to = sheet_.IsToArchive();
    if (to) {
        number_->setText(Q(sheet_.app().defretperiod));
        const int unit = unit_->findText(Q(sheet_.app().defretperiodunit));
        // A default unit that is not in the list falls back to index 2, the third item added,
        // "Years".
        unit_->setCurrentIndex(unit >= 0 ? unit : 2);
    }
    replace_->setText(to ? QStringLiteral("If the files exist on the server then replace them.")
                         : QStringLiteral("If the files exist on your machine then replace them"));
    // Retention applies only to files going to the archive, so its controls are enabled only then.
    for (QWidget* w : std::initializer_list<QWidget*>{keep_label_, number_, unit_}) w->setEnabled(to);
}

bool CTranswiz8::validatePage() {
    if (sheet_.IsToArchive()) {
        const std::string number = number_->text().toStdString();
        const std::string unit = unit_->currentText().toStdString();
        // Retention is checked against the current time. If the check fails, the page stays and
        // the sheet keeps its previous values.
        if (!CheckWizardRetention(number, unit, std::time(nullptr))) return false;
        sheet_.retention_number = number;
        sheet_.retention_unit = unit;
    }
    // The replace choice is stored for both directions; the retention fields only when going to
    // the archive.
    sheet_.replace = replace_->isChecked();
    return true;
}

// ---- the review and the run ----

CTranwiz7::CTranwiz7(CTransferWizard& sheet) : WizardPage(sheet, QStringLiteral("Transfer the files"), true) {
    SetTitleText(QStringLiteral("Review details and transfer files."));
    SetBottomText(QStringLiteral("Click Next to send the files to the server."));
    review_ = WithId(new QListWidget, IDC_WIZARD_REVIEW);
    review_->setSelectionMode(QAbstractItemView::NoSelection);
    body_->addWidget(review_);
    // Once run, the transfer cannot be gone back to.
    setCommitPage(true);
    // The commit button takes Next's label, so this page looks like the others.
    setButtonText(QWizard::CommitButton, sheet.buttonText(QWizard::NextButton));
}

void CTranwiz7::initializePage() {
    // Built afresh each time, so that what is shown is what will run.
    WizardReview review;
    review.direction = sheet_.IsToArchive() ? kWizardToArchive : kWizardFromArchive;
    review.cabinet = sheet_.cabinet();
    review.retention_number = sheet_.retention_number;
    review.retention_unit = sheet_.retention_unit;
    review.replace = sheet_.replace;
    review.entries = sheet_.file_list;
    // Files from the archive go to the app's current local folder.
    review.target_folder = sheet_.app().current_folder;
    review_->clear();
    for (const std::string& line : WizardReviewLines(review)) review_->addItem(Q(line));
    SetBottomText(sheet_.IsToArchive() ? QStringLiteral("Click Next to send the files to the server.")
                                       : QStringLiteral("Click Next to retrieve the files from the server."));
}

bool CTranwiz7::validatePage() {
    CQuarlowwApp& app = sheet_.app();
    // Only a run that started the progress dialog has moved anything.
    sheet_.run_end = WizardRunEnd::kNothing;
    // What the run wrote or retrieved shows in the local views as soon as it ends.
    struct RefreshAfterRun {
        CQuarlowwApp& app;
        ~RefreshAfterRun() { app.RefreshLocalViews(); }
    } refresh{app};
    if (sheet_.IsToArchive()) {
        WizardPutValues values;
        values.cabinet = sheet_.cabinet();
        values.class_name = app.type;
        values.retention_number = sheet_.retention_number;
        values.retention_unit = sheet_.retention_unit;
        values.replace = sheet_.replace;
        values.passphrase = app.GetCurrentPassPhrase();
        values.passphrase_stamp = app.GetCurrentPassPhraseStamp();
        values.passphrase_checksum = app.GetCurrentPassPhraseChecksum();
        values.now = std::time(nullptr);
        // The run's result decides whether the wizard moves on to the end page; the page itself
        // goes along with the values.
        return RunWizardToArchive(app, values, sheet_.file_list, *this);
    }
    GetBatchValues values;
    values.cabinet = sheet_.cabinet();
    values.class_name = app.type;
    values.server_folder = sheet_.server_folder();
    values.target = app.current_folder;
    values.current_folder = app.current_folder;
    values.replace_choice = sheet_.replace ? kReplaceYes : kReplaceNo;
    // A negative date order is passed on as 0.
    values.date_order = app.date_order < 0 ? 0 : app.date_order;
    const std::vector<GetEntry> entries =
        WizardGetEntries(sheet_.listing_rows, sheet_.selection_mode == 1 ? &sheet_.selected_rows : nullptr,
                         app.type == "DSN", values.date_order);
    return RunWizardFromArchive(app, values, entries, *this);
}

// Returns false on anything but OK, and leaves *phrase untouched then.
bool CTranwiz7::AskPassPhrase(std::string* phrase) {
    CEncKeyDialog dialog(&sheet_.app(), this);
    dialog.label_text = QStringLiteral("All data set to the server is encrypted using a passphrase.");
    if (dialog.DoModal() != static_cast<int>(engine::IDOK)) return false;
    *phrase = dialog.phrase.toStdString();
    return true;
}

// Runs one modal progress dialog. Each call overwrites run_end, so the last run decides the end
// page. A cancel counts as cancelled whatever the code. Otherwise a return code above 4 counts as
// failed: for example 8, from a cancelled log-on prompt whose result was not IDCANCEL, gives
// kFailed, while 4 gives kCompleted.
int CTranwiz7::RunProgress(engine::TransferRequest& request, ProgressDriver& driver,
                           const std::string& file_name) {
    CTransferProgress progress(sheet_.app(), this);
    progress.SetRequest(&request);
    progress.SetDriver(&driver);
    progress.SetFileNameText(file_name);
    const int modal_result = progress.DoModal();
    const int return_code = progress.ReturnCode();
    if (modal_result == static_cast<int>(engine::IDCANCEL))
        sheet_.run_end = WizardRunEnd::kCancelled;
    else if (return_code > 4)
        sheet_.run_end = WizardRunEnd::kFailed;
    else
        sheet_.run_end = WizardRunEnd::kCompleted;
    return return_code;
}

// Returns the replace dialog's result unchanged, for the caller to interpret.
int CTranwiz7::Replace(const std::string& text) {
    CReplaceDialog dialog(&sheet_.app(), this);
    dialog.message = Q(text);
    return dialog.DoModal();
}

int CTranwiz7::TransferFailed(const std::string& caption, const std::string& message, bool allow_yes_to_all) {
    CTransferFailedDialog dialog(&sheet_.app(), this);
    dialog.caption = Q(caption);
    dialog.message = Q(message);
    dialog.allow_yes_to_all = allow_yes_to_all;
    return dialog.DoModal();
}

// Reuses the replace dialog in folder mode, with its own caption, to ask whether to create a
// folder.
uint32_t CTranwiz7::ConfirmFolder(const std::string& question) {
    CReplaceDialog dialog(&sheet_.app(), this);
    dialog.caption = QStringLiteral("Create Folder?");
    dialog.message = Q(question);
    dialog.folder_mode = true;
    return static_cast<uint32_t>(dialog.DoModal());
}

// ---- the end ----

Ctranwiz9::Ctranwiz9(CTransferWizard& sheet) : WizardPage(sheet, QStringLiteral("Transfer Complete"), true) {
    SetTitleText(QStringLiteral("Transfer Complete.  "));
    SetBottomText(QStringLiteral("Click Finish to terminate wizard"));
    auto* text = new QLabel(QStringLiteral("To review transfer messages click the Messages button."));
    body_->addWidget(text);
    auto* messages = WithId(new QPushButton(QStringLiteral("Messages...")), IDC_WIZARD_MESSAGES);
    auto* row = new QHBoxLayout;
    row->addWidget(messages);
    row->addStretch(1);
    body_->addLayout(row);
    body_->addStretch(1);
    connect(messages, &QPushButton::clicked, this, [this] {
        // The button does nothing when the app has no messages dialog.
        if (sheet_.app().messages_dialog) sheet_.app().messages_dialog->ShowMessagesDialog();
    });
}

// The title reflects run_end, which the review page set; reaching this page without a run shows
// kNothing.
void Ctranwiz9::initializePage() {
    switch (sheet_.run_end) {
        case WizardRunEnd::kCompleted:
            SetTitleText(QStringLiteral("Transfer Complete.  "));
            break;
        case WizardRunEnd::kCancelled:
            SetTitleText(QStringLiteral("Transfer Cancelled.  "));
            break;
        case WizardRunEnd::kFailed:
            SetTitleText(QStringLiteral("Transfer Failed.  "));
            break;
        case WizardRunEnd::kNothing:
            SetTitleText(QStringLiteral("No files were transferred.  "));
            break;
    }
}

// ---- the sheet ----

CTransferWizard::CTransferWizard(CQuarlowwApp& app, QWidget* parent)
    : QWizard(parent), app_(app), selection_(app.current_selection) {
    // selection_ is copied from the app's selection when the wizard is built; cabinet() and
    // server_folder() are both derived from it.
    setObjectName(QStringLiteral("CTransferWizard"));
    setWindowTitle(QStringLiteral("Transfer Wizard"));
    setWizardStyle(QWizard::ClassicStyle);
    // Without a default button, Enter does not press Next.
    setOptions(QWizard::NoBackButtonOnStartPage | QWizard::NoDefaultButton);
    setPage(kWizardDirectionPage, new CTranwiz1(*this));
    setPage(kWizardLocalFilesPage, local_files_ = new CTranwiz6(*this));
    setPage(kWizardCabinetPage, new CTranwiz4(*this));
    setPage(kWizardFolderPage, folders_ = new CTranwiz5(*this));
    setPage(kWizardServerFilesPage, server_files_ = new Ctranwiz3(*this));
    setPage(kWizardOptionsPage, new CTranswiz8(*this));
    setPage(kWizardReviewPage, new CTranwiz7(*this));
    setPage(kWizardCompletePage, new Ctranwiz9(*this));
    setStartId(kWizardDirectionPage);
}

CTransferWizard::~CTransferWizard() = default;

int CTransferWizard::DoModal() {
    return exec();
}

// Waits can nest; only the first one locks input, and later ones only count.
CTransferWizard::ListingWait::ListingWait(CTransferWizard& sheet) : sheet_(sheet) {
    if (sheet_.listing_waits_++ == 0) sheet_.HoldInput();
}

CTransferWizard::ListingWait::~ListingWait() {
    // An inner wait ending changes nothing; only the outermost one releases input.
    if (--sheet_.listing_waits_ > 0) return;
    sheet_.ReleaseInput();
    if (!sheet_.held_close_) return;
    const int result = *sheet_.held_close_;
    sheet_.held_close_.reset();
    // Once the page that waited has finished its step: it still runs on this stack.
    CTransferWizard* sheet = &sheet_;
    QMetaObject::invokeMethod(
        sheet, [sheet, result] { sheet->done(result); }, Qt::QueuedConnection);
}

void CTransferWizard::HoldInput() {
    // Called within a page's step, also while the sheet changes pages: the page asked for is the
    // current one even before it shows.
    held_input_.page = currentPage();
    QWidget* focus = QApplication::focusWidget();
    held_input_.focus = focus && isAncestorOf(focus) ? focus : nullptr;
    // Each of Back, Next, Commit and Finish is recorded with whether it was enabled, then
    // disabled.
    const QWizard::WizardButton which[] = {QWizard::BackButton, QWizard::NextButton, QWizard::CommitButton,
                                           QWizard::FinishButton};
    for (size_t i = 0; i < held_input_.buttons.size(); ++i) {
        QAbstractButton* b = button(which[i]);
        held_input_.buttons[i] = b;
        held_input_.enabled[i] = b && b->isEnabled();
        if (b) b->setEnabled(false);
    }
    // Its focus goes with it: keys then reach the sheet, where Escape still ends it.
    if (held_input_.page) held_input_.page->setEnabled(false);
}

// Restores the recorded enabled states rather than recomputing them. Focus goes back only to a
// widget that is still enabled and visible; then the record is emptied.
void CTransferWizard::ReleaseInput() {
    if (held_input_.page) held_input_.page->setEnabled(true);
    for (size_t i = 0; i < held_input_.buttons.size(); ++i)
        if (held_input_.buttons[i]) held_input_.buttons[i]->setEnabled(held_input_.enabled[i]);
    if (held_input_.focus && held_input_.focus->isEnabled() && held_input_.focus->isVisible())
        held_input_.focus->setFocus();
    held_input_ = {};
}

void CTransferWizard::done(int result) {
    // Cancel, Escape and the window's close all end here; the window stays open meanwhile.
    if (listing_waits_ > 0) {
        held_close_ = result;
        return;
    }
    // Local views are refreshed before the wizard closes, whatever the result.
    app_.RefreshLocalViews();
    QWizard::done(result);
}

std::string CTransferWizard::cabinet() const {
    return CQuarlowwApp::GetCabinetPart(selection_);
}

std::string CTransferWizard::server_folder() const {
    return CQuarlowwApp::GetServerFolderPart(selection_);
}

int CTransferWizard::nextId() const {
    // Before a direction the first page still has pages after it: a disabled Next, not Finish.
    if (currentId() == kWizardDirectionPage && !direction) return kWizardCabinetPage;
    // Once a direction is chosen, WizardNextPage picks the following page from the current page
    // and the direction.
    return WizardNextPage(currentId(), direction);
}

// Read by nextId, the cabinet page's title, the options page and the review page.
void CTransferWizard::SetToArchive() {
    direction = kWizardToArchive;
}

void CTransferWizard::SetFromArchive() {
    direction = kWizardFromArchive;
}
