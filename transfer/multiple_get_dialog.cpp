/*
 * Builds and runs a dialog that lists archive files from one cabinet and retrieves them to a local
 * folder or, for one chosen file, to a local file name. A flat list model holds the rows;
 * GetItemsModel shows them in a table, and ListingDriver feeds each finished server listing back
 * into that model inside a progress dialog. OnInitDialog picks the source of the rows: an edited
 * list, the rows dragged or selected on the server, or a fresh listing of the server folder under
 * a mask. UpdateData copies between widgets and values_ and must run with save=true before any
 * handler reads user input. OnTransfer hands values_ and the model's transfer list to a GetBatch
 * driven by the same progress dialog.
 */
#include "transfer/multiple_get_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

#include "app/application.h"
#include "app/dialog_support.h"
#include "app/messages_dialog_port.h"
#include "app/server_error.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "engine/transferrequest.h"
#include "transfer/replace_dialog.h"
#include "transfer/transfer_failed_dialog.h"
#include "transfer/transfer_progress.h"

namespace {

// Control ids that get tooltips, ending at 0; they are in the same order as the tip strings below,
// so the tip at position n belongs to the id at position n.
const int kToolTipIds[] = {IDC_GET_LIST,
                           IDC_GET_TARGET,
                           IDC_GET_KEEP_LOCAL,
                           IDC_GET_KEEP_OPEN,
                           IDC_GET_TRANSFER,
                           IDC_GET_CANCEL,
                           IDC_GET_MESSAGES,
                           IDC_GET_EXCLUDE,
                           IDC_GET_MODIFIED_ORIGINAL,
                           IDC_GET_MODIFIED_NOW,
                           IDC_GET_CREATED_ORIGINAL,
                           IDC_GET_CREATED_NOW,
                           IDC_GET_HELP,
                           IDC_GET_SUB_NONE,
                           IDC_GET_SUB_ALL,
                           IDC_GET_SUB_NEXT,
                           IDC_GET_BROWSE,
                           IDC_GET_MASK,
                           IDC_GET_SCHEDULE,
                           IDC_GET_REPLACE_NO,
                           IDC_GET_REPLACE_YES,
                           IDC_GET_REPLACE_OLDER,
                           0};

// Expands to a nullptr-ended tip array whose second entry, for the target edit box, is the only
// one that differs between the folder and single-file variants.
#define GET_TIPS(target_text)                                                                               \
    {                                                                                                       \
        "These files will be transferred from the archive system.\nTo remove a file select it and then "    \
        "click the "                                                                                        \
        "Remove button.",                                                                                   \
            target_text,                                                                                    \
            "Check this box to prevent the automatic deletion of an incompletely transferred file.",        \
            "Check this box to prevent the transfer dialog window from closing automatically after a "      \
            "successful "                                                                                   \
            "transfer.",                                                                                    \
            "Transfer Button\n\nClick here to transfer file.",                                              \
            "Cancel Button\n\nClick here to cancel transfer and close dialog.",                             \
            "Messages Button\n\nClick here after a transfer to display error messages.",                    \
            "Exclude\\Include Button\n\nSelect a file and click this button to either exclude it from the " \
            "list of files "                                                                                \
            "to transfer or to include it if already excluded.",                                            \
            "Click this to set the file's last modified date time to the original value saved on the "      \
            "archive.",                                                                                     \
            "Click this to set the file's last modified date time to the current date and time.",           \
            "Click this to set the file's creation date time to the last modified date time saved on the "  \
            "archive.",                                                                                     \
            "Click this to set the file's creation date time to the current date and time.",                \
            "Help Button\n\nClick here to display help on this dialog.",                                    \
            "Click this to only transfer files in the current folder and ignore subfolders.",               \
            "Click this to include matching files in all subfolders.",                                      \
            "Click this to include matching files in only the next level of subfolders.",                   \
            "Browse Button\n\nClick here to display a dialog to select the local file name or folder.",     \
            "Files that match this mask will be transferred",                                               \
            "Click this button to schedule to transfer to run at another time.",                            \
            "Click this if you do not want existing files on your machine to be replaced.",                 \
            "Click this to replace existing files on your machine.",                                        \
            "Click this to only replace files if the version on your machine is older than the server "     \
            "version.",                                                                                     \
            nullptr                                                                                         \
    }

// Chosen when several files or a folder are retrieved.
const char* const kFolderTips[] =
    GET_TIPS("The transferred files will be stored within this folder on your system.");
// Chosen when exactly one file is retrieved under a local name.
const char* const kSingleFileTips[] =
    GET_TIPS("The transferred file will be stored with this name on your system.");
#undef GET_TIPS

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Tags a new widget with a control id and hands the same pointer back, so construction and tagging
// fit in one expression.
template <class W>
W* WithId(W* widget, int id) {
    SetControlId(widget, id);
    return widget;
}

}  // namespace

// ---- the list model ----

int GetItemsModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has children, one row per model item.
    return parent.isValid() ? 0 : static_cast<int>(model_.items().size());
}

int GetItemsModel::columnCount(const QModelIndex& parent) const {
    // Record-format columns (Recfm, lrecl, blksize) appear only for the DSN class, which gives 8
    // columns against 5.
    return parent.isValid() ? 0 : (dsn ? 8 : 5);
}

QVariant GetItemsModel::data(const QModelIndex& index, int role) const {
    // Rows past the end can be asked for while the model is being rebuilt, so they return an empty
    // value.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const GetItem& item = model_.items()[static_cast<size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
                case kGetNameColumn:
                    return Q(item.name);
                case kGetMarkColumn:
                    return item.excluded ? QStringLiteral("X") : QStringLiteral(" ");
                case kGetSizeColumn:
                    return Q(item.size);
                case kGetModifiedColumn:
                    return Q(item.modified);
                case kGetPathColumn:
                    return Q(item.pathname);
                case kGetRecfmColumn:
                    return Q(item.recfm);
                case kGetLreclColumn:
                    return Q(item.lrecl);
                default:
                    // Every column not matched above lands here, which holds only the blksize
                    // column in the 8-column layout.
                    return Q(item.blksize);
            }
        case Qt::DecorationRole: {
            if (index.column() != kGetNameColumn) return {};
            ShellFileInfo info;
            // Folders pass the fixed name "folder" with the directory attribute and files pass
            // their own name with the normal attribute, so the icon follows the name and attribute
            // rather than a real local path.
            GetShellFileInfoLong(
                item.folder ? "folder" : item.name,
                item.folder ? engine::FILE_ATTRIBUTE_DIRECTORY : engine::FILE_ATTRIBUTE_NORMAL, &info,
                kShellInfoUseFileAttributes);
            return info.icon;
        }
        case Qt::ForegroundRole:
            // Excluded rows are drawn in light grey and stay listed.
            return item.excluded ? QVariant(QColor(192, 192, 192)) : QVariant();
        case Qt::BackgroundRole:
            // The sorted column gets a faint shade to show the sort key.
            return index.column() == sort_column ? QColor(250, 250, 250) : QColor(Qt::white);
        case Qt::TextAlignmentRole:
            return index.column() == kGetSizeColumn ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                                    : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
        case Qt::UserRole:
            // Folder and excluded states packed as bit flags; for example an excluded folder
            // yields kGetFolderItemData | kGetExcludedItemData.
            return (item.folder ? kGetFolderItemData : 0u) | (item.excluded ? kGetExcludedItemData : 0u);
        default:
            return {};
    }
}

QVariant GetItemsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const kHeadings[] = {"Filename", "X",     "Size",  "Modified",
                                            "Pathname", "Recfm", "lrecl", "blksize"};
    // Headings are indexed by section, so their order must match the column constants; the bound
    // on columnCount hides the three record-format headings when there are only 5 columns.
    return section >= 0 && section < columnCount() ? QString(kHeadings[section]) : QVariant();
}

// ---- the listing driver ----

// The progress dialog's partner for the "list" steps: each finished listing is read into the
// model, which then names the next path to list.
class CMultipleGetDialog::ListingDriver : public ProgressDriver {
  public:
    // Holds a reference, not ownership: the driver must not outlive the dialog and is created on
    // the stack in RequestListing.
    explicit ListingDriver(CMultipleGetDialog& dialog) : dialog_(dialog) {}
    DriverKind Kind() const override { return DriverKind::kGet; }
    // A listing run never moves a file, so this hook always returns the same fixed code.
    int AfterTransfer(int, bool) override { return 8; }
    bool TransferNextFile() override { return false; }
    int ParseListing(int return_code, bool cancelling) override {
        // Listings always use the first request slot, the same one the constructor's model
        // callback prepares.
        engine::TransferRequest& r = dialog_.app_.requests[0];
        // A failed listing enables Messages so the server's explanation can be read.
        if (return_code != 0) dialog_.messages_button_->setEnabled(true);
        dialog_.model_.ParseListing(r.listing_lines);
        // Clearing the lines after parsing keeps the next listing from reparsing this one.
        r.listing_lines.clear();
        // A cancelled listing ends the run; what came so far stays listed.
        return cancelling ? 8 : 0;
    }
    // The model decides whether another path is still to be listed; false ends the progress loop.
    bool BuildTransferList() override { return dialog_.model_.BuildTransferList(); }

  private:
    CMultipleGetDialog& dialog_;
};

// ---- the dialog ----

CMultipleGetDialog::CMultipleGetDialog(CQuarlowwApp& app, const GetDialogOptions& options, QWidget* parent)
    : QDialog(parent), app_(app), options_(options), model_([this](const std::string& path) {
          // Called by the model for each path to list; it reads values_.cabinet at call time, so a
          // cabinet set later in this constructor is the one used.
          app_.PrepareListRequest(&app_.requests[0], path, false, true, values_.cabinet, 0, true, nullptr);
      }) {
    setObjectName(QStringLiteral("CMultipleGetDialog"));
    setWindowTitle(QStringLiteral("Transfer Multiple Files from Archive"));
    setSizeGripEnabled(true);
    const std::string selected_cabinet = CQuarlowwApp::GetCabinetPart(app_.GetCurrentSelection());
    // Cabinet comes from the current selection if it names one, else from the application; for
    // example an empty selection part falls back to app_.Cabinet.
    values_.cabinet = selected_cabinet.empty() ? app_.Cabinet : selected_cabinet;
    values_.server_folder = app_.GetServerFolder();
    // An explicit cabinet in the options replaces both cabinet and server folder together, so the
    // two always belong to the same source.
    if (!options.cabinet.empty()) {
        values_.cabinet = options.cabinet;
        values_.server_folder = options.server_folder;
    }
    values_.class_name = app_.type.empty() ? "FILE" : app_.type;
    values_.current_folder = app_.current_folder;
    // A negative date order is clamped to 0.
    values_.date_order = app_.date_order < 0 ? 0 : app_.date_order;
    values_.restore = options.restore;
    values_.version_mode = options.previous_version;
    values_.version_number = options.version.empty() ? "0" : options.version;
    model_.server_folder = values_.server_folder;
    // The DSN class switches the model and, through BuildControls, the table to the 8-column
    // layout.
    model_.dsn = values_.class_name == "DSN";
    model_.date_order = values_.date_order;
    // A subfolder option of 0 or less means all subfolders.
    model_.subfolders = options.subfolders > 0 ? options.subfolders : kSubFoldersAll;
    model_.version_mode = options.previous_version;
    model_.version_size = options.version_size;
    model_.version_modified = options.version_modified;
    // Widgets are built here, but their contents are filled later by OnInitDialog.
    BuildControls();
}

CMultipleGetDialog::~CMultipleGetDialog() = default;

QWidget* CMultipleGetDialog::Control(int id) const {
    // Linear search over every child widget; returns the first with a matching id, or nullptr when
    // none has it.
    for (QWidget* w : findChildren<QWidget*>())
        if (ControlId(w) == id) return w;
    return nullptr;
}

void CMultipleGetDialog::BuildControls() {
    auto* outer = new QVBoxLayout(this);
    auto* body = new QHBoxLayout;
    outer->addLayout(body, 1);
    auto* left = new QVBoxLayout;
    body->addLayout(left, 1);

    auto* files_group = WithId(new QGroupBox(QStringLiteral("File names")), 1213);
    auto* files = new QVBoxLayout(files_group);
    list_view_ = WithId(new QTableView, IDC_GET_LIST);
    // The table model only views model_; model_ stays a member of the dialog and outlives it.
    items_ = new GetItemsModel(model_, this);
    // Must be copied before the column widths are set below, since columnCount depends on it.
    items_->dsn = model_.dsn;
    list_view_->setModel(items_);
    list_view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_view_->setShowGrid(false);
    list_view_->verticalHeader()->hide();
    list_view_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    list_view_->horizontalHeader()->setSortIndicatorShown(true);
    list_view_->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    list_view_->horizontalHeader()->setSectionsClickable(true);
    // Eight widths cover the widest layout; the loop stops at columnCount, so the 5-column layout
    // uses only the first five.
    const int widths[] = {120, 22, 60, 170, 250, 60, 60, 60};
    for (int c = 0; c < items_->columnCount(); ++c) list_view_->setColumnWidth(c, widths[c]);
    // The filter lets Delete in the list act as the Exclude button.
    list_view_->installEventFilter(this);
    files->addWidget(list_view_, 1);

    auto* mask_row = new QHBoxLayout;
    mask_row->addWidget(WithId(new QLabel(QStringLiteral("Filename mask:")), 1212));
    mask_edit_ = WithId(new QLineEdit, IDC_GET_MASK);
    // The filter catches focus loss on the mask so a changed mask re-lists the folder.
    mask_edit_->installEventFilter(this);
    mask_row->addWidget(mask_edit_, 1);
    exclude_button_ = WithId(new QPushButton(QStringLiteral("Exclude")), IDC_GET_EXCLUDE);
    // No button may become default, so Return reaches keyPressEvent and applies the mask instead
    // of clicking a button.
    exclude_button_->setAutoDefault(false);
    mask_row->addWidget(exclude_button_);
    files->addLayout(mask_row);

    auto* target_row = new QHBoxLayout;
    target_label_ = WithId(new QLabel(QStringLiteral("Transfer to folder:")), IDC_GET_TARGET_LABEL);
    target_row->addWidget(target_label_);
    target_edit_ = WithId(new QLineEdit, IDC_GET_TARGET);
    target_row->addWidget(target_edit_, 1);
    browse_button_ = WithId(new QPushButton(QStringLiteral("Browse...")), IDC_GET_BROWSE);
    browse_button_->setAutoDefault(false);
    target_row->addWidget(browse_button_);
    files->addLayout(target_row);
    left->addWidget(files_group, 1);

    auto* options_group = WithId(new QGroupBox(QStringLiteral("Options")), 1208);
    auto* options = new QGridLayout(options_group);
    // Builds a titled box of radio buttons; out must have room for one pointer per radio, and the
    // position in out is the choice index that UpdateData reads and writes.
    auto radio_group = [&](const char* title, int group_id,
                           std::initializer_list<std::pair<const char*, int>> radios, QRadioButton** out) {
        auto* box = WithId(new QGroupBox(QString::fromUtf8(title)), group_id);
        auto* layout = new QHBoxLayout(box);
        auto* group = new QButtonGroup(box);
        int i = 0;
        for (const auto& [text, id] : radios) {
            out[i] = WithId(new QRadioButton(QString::fromUtf8(text)), id);
            group->addButton(out[i], i);
            layout->addWidget(out[i]);
            ++i;
        }
        return box;
    };
    options->addWidget(radio_group("Replace Existing files", 1400,
                                   {{"No", IDC_GET_REPLACE_NO},
                                    {"Yes", IDC_GET_REPLACE_YES},
                                    {"Only If Older", IDC_GET_REPLACE_OLDER}},
                                   replace_radios_),
                       0, 0);
    options->addWidget(
        radio_group("Subfolders", 1399,
                    {{"None", IDC_GET_SUB_NONE}, {"All", IDC_GET_SUB_ALL}, {"Next Level", IDC_GET_SUB_NEXT}},
                    sub_radios_),
        0, 1);
    options->addWidget(radio_group("Set Modified Date Time to:", 1209,
                                   {{"Original Modified Date Time", IDC_GET_MODIFIED_ORIGINAL},
                                    {"Current Date Time", IDC_GET_MODIFIED_NOW}},
                                   modified_radios_),
                       1, 0);
    options->addWidget(radio_group("Set Creation Date Time to:", 1210,
                                   {{"Original Modified Date Time", IDC_GET_CREATED_ORIGINAL},
                                    {"Current Date Time", IDC_GET_CREATED_NOW}},
                                   created_radios_),
                       1, 1);
    keep_local_box_ =
        WithId(new QCheckBox(QStringLiteral("Keep local file if transfer fails")), IDC_GET_KEEP_LOCAL);
    keep_open_box_ = WithId(new QCheckBox(QStringLiteral("Keep dialog open after successful transfer ")),
                            IDC_GET_KEEP_OPEN);
    options->addWidget(keep_local_box_, 2, 0);
    options->addWidget(keep_open_box_, 2, 1);
    auto* presentation_row = new QHBoxLayout;
    presentation_row->addWidget(WithId(new QLabel(QStringLiteral("Presentation:")), 1403));
    presentation_combo_ = WithId(new QComboBox, IDC_GET_PRESENTATION);
    presentation_combo_->addItems(
        {QStringLiteral("Show data ASIS"), QStringLiteral("Show EBCDIC data as ASCII")});
    presentation_row->addWidget(presentation_combo_);
    presentation_row->addStretch();
    options->addLayout(presentation_row, 3, 0, 1, 2);
    left->addWidget(options_group);
    // Subfolder choices stay disabled until OnInitDialog or ShowSubFolderOption finds them
    // meaningful.
    for (QRadioButton* r : sub_radios_) r->setEnabled(false);

    auto* buttons = new QVBoxLayout;
    body->addLayout(buttons);
    const auto button = [&](int id, const char* text) {
        auto* b = WithId(new QPushButton(QString::fromUtf8(text)), id);
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    transfer_button_ = button(IDC_GET_TRANSFER, "&Transfer");
    cancel_button_ = button(IDC_GET_CANCEL, "&Cancel");
    QPushButton* help_button = button(IDC_GET_HELP, "Help..");
    schedule_button_ = button(IDC_GET_SCHEDULE, "Schedule...");
    messages_button_ = button(IDC_GET_MESSAGES, "&Messages...");
    buttons->addStretch();
    // Messages becomes available only after a listing fails or a transfer runs.
    messages_button_->setEnabled(false);

    status_bar_ = new QStatusBar;
    status_bar_->setSizeGripEnabled(false);
    outer->addWidget(status_bar_);

    connect(transfer_button_, &QPushButton::clicked, this, &CMultipleGetDialog::OnTransfer);
    connect(schedule_button_, &QPushButton::clicked, this, &CMultipleGetDialog::OnSchedule);
    connect(cancel_button_, &QPushButton::clicked, this,
            [this] { done(static_cast<int>(engine::IDCANCEL)); });
    connect(help_button, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kMultipleGetHelpPage); });
    connect(messages_button_, &QPushButton::clicked, this, &CMultipleGetDialog::OnMessages);
    connect(exclude_button_, &QPushButton::clicked, this, &CMultipleGetDialog::OnExclude);
    connect(browse_button_, &QPushButton::clicked, this, &CMultipleGetDialog::OnBrowse);
    // Each radio passes its index, 0 none, 1 all, 2 next level, matching the order in which they
    // were added.
    for (int i = 0; i < 3; ++i)
        connect(sub_radios_[i], &QRadioButton::clicked, this, [this, i] { OnSubFolders(i); });
    connect(list_view_->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &CMultipleGetDialog::OnColumnClick);
    connect(list_view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CMultipleGetDialog::OnListItemChanged);
}

int CMultipleGetDialog::DoModal() {
    // Both entry points run the one-time setup, so it happens once whether exec() or a plain
    // show() comes first; exec() then triggers showEvent with the flag already set.
    if (!initialised_) OnInitDialog();
    return exec();
}

void CMultipleGetDialog::showEvent(QShowEvent* event) {
    if (!initialised_) OnInitDialog();
    QDialog::showEvent(event);
}

void CMultipleGetDialog::OnInitDialog() {
    initialised_ = true;
    // With no selection the mask matches every name.
    model_.mask = app_.selection.empty() ? "*.*" : app_.selection;
    // Remembered so OnMaskKillFocus can tell an edited mask from focus simply leaving.
    last_mask_ = model_.mask;
    // The local folder defaults to "/" so that local.back() below always has a character to read.
    std::string local = app_.current_folder.empty() ? std::string("/") : app_.current_folder;
    const std::vector<CQuarlowwApp::ServerFileRecord>& rows = app_.DragServerFiles();
    if (edited_list_) {
        LoadEditedList();
    } else if (!rows.empty() || app_.DragSourceRows()) {
        selection_based_ = true;
        model_.subfolders = kSubFoldersNone;
        int chosen = 0;
        bool folder_chosen = false;
        // Each row's name is cut to its last path part, backslash tried first and slash only when
        // there is none; for example "reports\\2020\\a.txt" gives "a.txt". A ".." entry is skipped
        // and not counted.
        for (const CQuarlowwApp::ServerFileRecord& row : rows) {
            std::string name = row.name;
            size_t cut = name.rfind('\\');
            if (cut == std::string::npos) cut = name.rfind('/');
            if (cut != std::string::npos) name = name.substr(cut + 1);
            if (name == "..") continue;
            ++chosen;
            // A size of "<dir>" marks a folder, which is added for listing rather than as a file
            // row.
            if (row.size == "<dir>") {
                folder_chosen = true;
                model_.AddSelectedFolder(name, row.name);
            } else {
                model_.AddSelectedFile(name, row.name, row.size,
                                       FormatListingTime(row.modified, values_.date_order), row.recfm,
                                       row.lrecl, row.blksize);
            }
        }
        // Records that these rows were listed with no subfolders.
        model_.listed_subfolders = model_.subfolders;
        RequestListing();
        // A single local name is offered only when exactly one plain file was chosen and it
        // actually reached the list.
        values_.single_file = chosen == 1 && !folder_chosen && !model_.items().empty();
        // For one file the target is the local folder plus its name, for example "/home/u" and
        // "a.txt" give "/home/u/a.txt"; otherwise it is the folder itself.
        values_.target = values_.single_file
                             ? (local.back() == '/' ? local : local + "/") + model_.items()[0].name
                             : local;
        // A fixed selection has no use for a mask, so the mask box is locked.
        mask_edit_->setEnabled(false);
    } else {
        RefreshFileList();
        values_.single_file = false;
        if (local.back() != '/') local += '/';
        const std::string& folder = values_.server_folder;
        const size_t cut = folder.rfind('\\');
        // The target takes the server folder's last backslash part; for example "proj\\reports"
        // with local "/data" gives "/data/reports", unless IsSafeServerName rejects that part,
        // which leaves "/data/".
        const std::string last = cut == std::string::npos ? folder : folder.substr(cut + 1);
        values_.target = IsSafeServerName(last) ? local + last : local;
        for (QRadioButton* r : sub_radios_) r->setEnabled(true);
    }
    model_.Sort(0, false);

    std::optional<std::string> restore_folder;
    // The restore folder is looked up only in restore mode; when the lookup yields nothing,
    // restore is switched off below.
    if (values_.restore) restore_folder = RestoreFolderOf(values_.server_folder);
    // One file restores as several do, into the folder it came from: never under a local name.
    if (restore_folder) values_.single_file = false;
    if (values_.single_file) target_label_->setText(QStringLiteral("As local file:"));
    if (restore_folder) {
        values_.target = *restore_folder;
        target_label_->setText(QStringLiteral("Will be restored to folder:"));
        target_edit_->setReadOnly(true);
        browse_button_->setEnabled(false);
        setWindowTitle(Q(app_.title_prefix + " Restore from Cabinet " + values_.cabinet));
    } else {
        values_.restore = false;
        setWindowTitle(Q(app_.title_prefix + " Transfer from Cabinet " + values_.cabinet));
    }
    // Must follow the final single_file decision above, since restore can turn it off and that
    // changes which tip set fits.
    InstallToolTips(this, kToolTipIds, values_.single_file ? kSingleFileTips : kFolderTips);
    exclude_button_->setEnabled(false);
    if (edited_list_) SetUpEditMode();
    // Pushes values_ and model settings into the widgets before the list is drawn.
    UpdateData(false);
    AfterModelChange();
}

void CMultipleGetDialog::UpdateData(bool save) {
    GetBatchValues& v = values_;
    if (save) {
        model_.mask = mask_edit_->text().toStdString();
        v.target = target_edit_->text().toStdString();
        for (int i = 0; i < 3; ++i)
            if (replace_radios_[i]->isChecked()) v.replace_choice = i;
        v.keep_local_file = keep_local_box_->isChecked();
        v.modified_choice = modified_radios_[1]->isChecked() ? 1 : 0;
        v.creation_choice = created_radios_[1]->isChecked() ? 1 : 0;
        v.presentation = presentation_combo_->currentIndex() == 1 ? 1 : 0;
        return;
    }
    mask_edit_->setText(Q(model_.mask));
    target_edit_->setText(Q(v.target));
    // Out-of-range stored choices are clamped so some radio is always checked; for example 5
    // checks "Only If Older".
    replace_radios_[std::clamp(v.replace_choice, 0, 2)]->setChecked(true);
    // The subfolder choice is shown here but never saved by this method; OnSubFolders passes it to
    // the model.
    sub_radios_[std::clamp(model_.subfolders, 0, 2)]->setChecked(true);
    keep_local_box_->setChecked(v.keep_local_file);
    // Any value other than 1 selects the first radio.
    modified_radios_[v.modified_choice == 1 ? 1 : 0]->setChecked(true);
    created_radios_[v.creation_choice == 1 ? 1 : 0]->setChecked(true);
    presentation_combo_->setCurrentIndex(v.presentation == 1 ? 1 : 0);
}

void CMultipleGetDialog::RefreshFileList() {
    messages_button_->setEnabled(false);
    // Order matters: the model is reset, the new listing is read, and only then are earlier
    // exclusions applied again to the fresh rows.
    model_.BeginRefresh();
    RequestListing();
    model_.ReapplyExclusions();
}

void CMultipleGetDialog::RequestListing() {
    // If the application is busy and waiting does not free it, no listing is made.
    if (app_.IsBusy() && !app_.WaitWhileBusy()) return;
    if (values_.cabinet.empty()) return;
    model_.listing_prefix.clear();
    // A progress run starts only when the model still has folders or names to list; otherwise only
    // the queued messages below are passed on.
    if (!model_.folders_to_list.empty() || !model_.names_to_list.empty()) {
        if (!app_.BeginBusy(true)) return;
        engine::TransferRequest& r = app_.requests[0];
        app_.ResetLastMessages();
        if (r.message_lines) {
            // Message lines are shared with the logger, so they are cleared under its lock.
            std::lock_guard<std::recursive_mutex> guard(app_.log_lock);
            r.message_lines->clear();
        }
        r.flags = 0;
        ListingDriver driver(*this);
        // BuildTransferList prepares the first path; false means nothing to fetch, and busy is
        // still ended below.
        if (model_.BuildTransferList()) {
            CTransferProgress progress(app_, this);
            progress.SetRequest(&r);
            progress.SetDriver(&driver);
            progress.SetFileNameText(r.server_name);
            progress.DoModal();
        }
        app_.EndBusy();
    }
    // The model's messages reach the application log on every path past the cabinet check, whether
    // or not a listing ran.
    for (const std::string& line : model_.TakeMessages()) app_.AddMessage(line, 0, true);
}

void CMultipleGetDialog::AfterModelChange() {
    items_->sort_column = items_->sort_column;
    // Each rebuild re-sorts by the current column and direction, then resets the view, status bar
    // and Exclude button in that order.
    model_.Sort(items_->sort_column, sort_descending_);
    items_->Reset();
    ShowSubFolderOption();
    OnListItemChanged();
}

void CMultipleGetDialog::ShowSubFolderOption() {
    status_bar_->showMessage(
        Q(model_.StatusText(FormatTimeEstimate(model_.total_bytes(), kDirectionRetrieving))));
    // Once any folder has been seen the subfolder radios are enabled; this method never disables
    // them.
    if (model_.folders_seen())
        for (QRadioButton* r : sub_radios_) r->setEnabled(true);
}

bool CMultipleGetDialog::IsValidLocalName() {
    for (char c : values_.target) {
        // Any byte below 0x20 or equal to 0x7F is refused; for example a tab in the path stops the
        // transfer before anything starts.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            engine::timed_message_box("Invalid folder or file name. Cannot contain control characters",
                                      engine::MB_OK, 0);
            return false;
        }
    }
    // Refused before anything is fetched: a folder is no file to retrieve into.
    GetBatchValues target = values_;
    // The copy gets the application's current folder at this moment so the check sees the same
    // base the batch will use.
    target.current_folder = app_.current_folder;
    if (const std::optional<std::string> refusal = LocalFileTargetRefusal(target)) {
        engine::timed_message_box(*refusal, engine::MB_ICONEXCLAMATION, 0);
        return false;
    }
    return true;
}

void CMultipleGetDialog::OnMaskKillFocus() {
    // A disabled mask (fixed selection) never triggers a re-listing.
    if (!mask_edit_->isEnabled()) return;
    std::string mask = mask_edit_->text().toStdString();
    // Return followed by focus loss would call this twice; comparing with the last mask makes the
    // second call a no-op.
    if (mask == last_mask_) return;
    if (mask.empty()) {
        // An emptied mask is reset to "*.*" both in the edit box and before saving, so the model
        // never gets an empty mask.
        mask = "*.*";
        mask_edit_->setText(QStringLiteral("*.*"));
    }
    UpdateData(true);
    last_mask_ = mask;
    RefreshFileList();
    AfterModelChange();
}

void CMultipleGetDialog::OnSubFolders(int choice) {
    // Saves typed mask and target first so a re-listing uses them.
    UpdateData(true);
    // The refresh is passed as a callback; whether it runs is up to the model's handling of the
    // new choice.
    model_.ChooseSubFolders(choice, [this] { RefreshFileList(); });
    AfterModelChange();
}

void CMultipleGetDialog::OnExclude() {
    std::vector<size_t> rows;
    // Rows are collected before the reset and selected again after it, so the same rows stay
    // selected and a second click toggles them back.
    for (const QModelIndex& row : list_view_->selectionModel()->selectedRows())
        rows.push_back(static_cast<size_t>(row.row()));
    model_.ToggleExclusion(rows);
    items_->Reset();
    for (size_t row : rows)
        list_view_->selectionModel()->select(items_->index(static_cast<int>(row), 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ShowSubFolderOption();
    OnListItemChanged();
}

void CMultipleGetDialog::OnColumnClick(int column) {
    // Only name, path, size and modified columns sort; a click on any other puts the indicator
    // back on the current sort column and direction.
    if (column != kGetNameColumn && column != kGetPathColumn && column != kGetSizeColumn &&
        column != kGetModifiedColumn) {
        list_view_->horizontalHeader()->setSortIndicator(
            items_->sort_column, sort_descending_ ? Qt::DescendingOrder : Qt::AscendingOrder);
        return;
    }
    // A click on the current column flips the direction, a new column starts ascending; for
    // example Size, Size, Name gives ascending, descending, ascending.
    sort_descending_ = column == items_->sort_column ? !sort_descending_ : false;
    items_->sort_column = column;
    model_.Sort(column, sort_descending_);
    list_view_->horizontalHeader()->setSortIndicator(
        column, sort_descending_ ? Qt::DescendingOrder : Qt::AscendingOrder);
    items_->Reset();
}

void CMultipleGetDialog::OnListItemChanged() {
    const QModelIndexList rows = list_view_->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        exclude_button_->setText(QStringLiteral("Exclude"));
        exclude_button_->setEnabled(false);
        return;
    }
    bool all_excluded = true;
    for (const QModelIndex& row : rows)
        all_excluded = all_excluded && model_.items()[static_cast<size_t>(row.row())].excluded;
    exclude_button_->setEnabled(true);
    exclude_button_->setText(all_excluded ? QStringLiteral("Include") : QStringLiteral("Exclude"));
}

void CMultipleGetDialog::OnBrowse() {
    // Saves first so a typed target is the start folder and is not lost by the reload below.
    UpdateData(true);
    QString chosen;
    if (values_.single_file) {
        // A single file is chosen with a save dialog seeded with the first item's name, so a new
        // name can be typed.
        QFileDialog dialog(this, QStringLiteral("Select Local File Name"),
                           Q(model_.items().empty() ? std::string() : model_.items()[0].name),
                           QStringLiteral("All Files (*)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles()[0];
    } else {
        chosen = QFileDialog::getExistingDirectory(
            this, QStringLiteral("Select Folder for files"), Q(values_.target),
            QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    }
    // A cancelled dialog returns an empty string and leaves the target unchanged.
    if (!chosen.isEmpty()) values_.target = chosen.toStdString();
    UpdateData(false);
}

void CMultipleGetDialog::OnMessages() {
    if (app_.messages_dialog) app_.messages_dialog->ShowMessagesDialog();
}

void CMultipleGetDialog::OnTransfer() {
    UpdateData(true);
    if (!IsValidLocalName()) return;
    // In edit mode Transfer only writes the list back and closes; nothing is fetched.
    if (edited_list_) {
        WriteBackEditedList();
        done(static_cast<int>(engine::IDOK));
        return;
    }
    if (!app_.BeginBusy(true)) return;
    engine::TransferRequest& r = app_.requests[0];
    values_.current_folder = app_.current_folder;
    // The batch walks the model's transfer list; this dialog is passed so the batch can reach it
    // while running.
    GetBatch batch(app_, r, values_, model_.transfer(), *this);
    batch.Begin(model_.total_bytes());
    int progress_rc = 0;
    // The first file is started before the progress dialog opens; if none starts, no dialog is
    // shown and progress_rc stays 0.
    if (batch.TransferNextFile()) {
        CTransferProgress progress(app_, this);
        progress.SetRequest(&r);
        progress.SetDriver(&batch);
        progress.SetFileNameText(r.server_name);
        progress.DoModal();
        progress_rc = progress.ReturnCode();
    }
    // The final code combines the batch's own result with the progress dialog's code.
    batch_rc_ = batch.BatchReturnCode(progress_rc);
    app_.EndBusy();
    messages_button_->setEnabled(true);
    // On success Cancel becomes Close, since nothing is left to cancel.
    if (batch_rc_ == 0) cancel_button_->setText(QStringLiteral("Close"));
    UpdateData(false);
    // A server that went away has had its box (also when the one new logon after the loss found
    // nothing to connect to, and the batch was not asked about the file): nothing more to say.
    const bool server_gone = batch.server_gone() || (progress_rc > 4 && ServerIsGone(r));
    if (batch.completed() == 0 && !server_gone)
        engine::timed_message_box("No Files Transferred", engine::MB_OK, 0);
    // A successful batch closes the dialog unless the user asked to keep it open.
    if (batch_rc_ == 0 && !keep_open_box_->isChecked()) done(static_cast<int>(engine::IDOK));
}

int CMultipleGetDialog::Replace(const std::string& text) {
    CReplaceDialog dialog(&app_, this);
    dialog.message = Q(text);
    // Returns the replace dialog's result unchanged for the caller to interpret.
    return dialog.DoModal();
}

uint32_t CMultipleGetDialog::ConfirmFolder(const std::string& question) {
    CReplaceDialog dialog(&app_, this);
    dialog.caption = QStringLiteral("Create Folder?");
    dialog.message = Q(question);
    // The replace dialog in folder mode asks whether to create a local folder; its result is
    // passed back as an unsigned code.
    dialog.folder_mode = true;
    return static_cast<uint32_t>(dialog.DoModal());
}

int CMultipleGetDialog::TransferFailed(const std::string& caption, const std::string& message,
                                       bool allow_yes_to_all) {
    CTransferFailedDialog dialog(&app_, this);
    dialog.caption = Q(caption);
    dialog.message = Q(message);
    // When allow_yes_to_all is false the failure dialog is told not to offer a choice that covers
    // the remaining files.
    dialog.allow_yes_to_all = allow_yes_to_all;
    return dialog.DoModal();
}

void CMultipleGetDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        ShowHelpTopic(this, kMultipleGetHelpPage);
        return;
    }
    // Return and Enter are consumed here to apply the mask and never reach QDialog.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OnMaskKillFocus();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool CMultipleGetDialog::eventFilter(QObject* watched, QEvent* event) {
    // Focus leaving the mask applies it; the event still passes on to the base filter.
    if (watched == mask_edit_ && event->type() == QEvent::FocusOut) OnMaskKillFocus();
    if (watched == list_view_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete && exclude_button_->isEnabled()) {
        OnExclude();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
