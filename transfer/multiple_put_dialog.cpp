/*
 * Presents local files for sending to an archive cabinet: either the dragged local files, or the
 * current folder narrowed by mask, sub-folders and changed-file rules. It then transfers them,
 * schedules them or, in file-list edit mode, writes them back to a schedule list. PutListModel
 * shows the PutList's entries in four columns. ComputeTotals rebuilds that list whenever the mask,
 * sub-folder or changed-file controls change, while Sort and SetExcluded edit it in place before a
 * model Reset or RowChanged. UpdateData copies between the controls and values_ in either
 * direction, so handlers save first and reload after values change elsewhere. OnInitDialog runs
 * once, from DoModal or the first show, and OnTransfer drives a PutBatch through the progress
 * dialog while the dialog answers the batch's prompts.
 */
#include "transfer/multiple_put_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <ctime>

#include "app/application.h"
#include "app/cabinet.h"
#include "app/dialog_support.h"
#include "app/messages_dialog_port.h"
#include "app/pane_ports.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "transfer/enckey_dialog.h"
#include "transfer/transfer_failed_dialog.h"
#include "transfer/transfer_options.h"
#include "transfer/transfer_progress.h"
#include "transfer/version_control_dialog.h"

namespace {

// kToolTipIds and kToolTipTexts are parallel arrays: the id at each index takes the text at the
// same index, and each array ends with a terminator (0 and nullptr). A control added to one array
// needs its entry at the same position in the other; both hold 33 entries now.
const int kToolTipIds[] = {IDC_PUT_LIST,
                           IDC_PUT_REPLACE,
                           IDC_PUT_TRANSFER,
                           IDC_PUT_CANCEL,
                           IDC_PUT_OPTIONS,
                           IDC_PUT_MESSAGES,
                           IDC_PUT_EXCLUDE,
                           IDC_PUT_SUB_FOLDERS,
                           IDC_PUT_MASK,
                           IDC_PUT_ARCHIVE,
                           IDC_PUT_BACKUP,
                           IDC_PUT_FILE_TIME,
                           IDC_PUT_NOW,
                           IDC_PUT_KEEP_OPEN,
                           IDC_PUT_DATE,
                           IDC_PUT_TIME,
                           IDC_PUT_SPECIFY_TIME,
                           IDC_PUT_RETENTION,
                           IDC_PUT_EXPIRY,
                           IDC_PUT_RETENTION_NUMBER,
                           IDC_PUT_EXPIRY_DATE,
                           IDC_PUT_HELP,
                           IDC_PUT_RETENTION_UNIT,
                           IDC_PUT_SCHEDULE,
                           IDC_PUT_ONLY_CHANGED,
                           IDC_PUT_TEMP_PHRASE,
                           IDC_PUT_SAVE_PERMISSIONS,
                           IDC_PUT_CABINET,
                           IDC_PUT_STORE_AS,
                           IDC_PUT_SSR,
                           IDC_PUT_ARCHIVE_BIT,
                           IDC_PUT_LAST_DAYS,
                           IDC_PUT_DAYS,
                           0};
// Adjacent string literals join, so each text split over several lines is still one array entry.
const char* const kToolTipTexts[] = {
    "These files will be transferred to the archive server.\nTo remove a file select it and then click the "
    "Remove button.",
    "Check this box to replace existing files on the archive server",
    "Transfer Button\n\nClick here to transfer file.",
    "Cancel Button\n\nClick here to cancel transfer and close dialog.",
    "Options Button\n\nClick here to display advanced options.",
    "Messages Button\n\nClick here after a transfer to display error messages.",
    "Exclude\\Include Button\n\nSelect a file and click this button to either exclude it from the list of "
    "files "
    "to transfer or to include it if already excluded.",
    "Check this box to transfer files in sub directories",
    "Files that match this mask will be transferred",
    "Check this button to archive the file. The file will be copied to the archive server and replaced by a "
    "stub file.",
    "Check this button to backup the file. A copy of the file will be created on the archive server.",
    "Click this to use files last modified date as the last modified date stored on the archive server.",
    "Click this to use the current date time as the last modified date stored on the archive server.",
    "Check this box to prevent the transfer dialog window from closing automatically after a successful "
    "transfer or scheduling of a transfer.",
    "This field displays the last modified date for the file. You can override the last modified date saved "
    "on the archive server by entering a new value.",
    "This field displays the last modified time for the file. You can override the last modified time saved "
    "on the archive server by entering a new value.",
    "Click this to specify the last modified date stored on the archive server.",
    "Click if you wish to specify a retention period for the file. The file will be kept for this number of "
    "days.",
    "Click if you wish to specify an expiry date for the file. The file will be kept until this date.",
    "Specify the number of days that the archive server will keep this file.",
    "Specify the date which the archive server must keep this file until.",
    "Click this button for help on this dialog.",
    "Select one of Days/Months/Years for the retention period.",
    "Click this button to schedule the transfer to occur at another time.",
    "Check this box to only transfer files that have changed. Use the radio buttons to choose the selection "
    "method.",
    "Check this box to use a temporary passphrase to encrypt the file. A dialog will be displayed to enter "
    "the "
    "passphrase.",
    "Check this box to save the permissions of the file(s).",
    "Use this dropdown box to select the cabinet to which the files will be transferred.",
    "Enter the name to store the file as on the server.",
    "Check this box to enable single scheduled retrieval.",
    "Check this box to select files that have the archive bit set",
    "Check this box to select files that have changed in the last nnn days",
    "Specify the number of days",
    nullptr};

// This text is the passphrase dialog's label whenever AskPassPhrase has to prompt.
constexpr const char* kNoPassPhraseLabel = "All data set to the server is encrypted using a passphrase.";

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Tags the widget with a numeric id, which Control(id) searches for, and returns the same pointer,
// so creating and tagging fit in one expression.
template <class W>
W* WithId(W* widget, int id) {
    SetControlId(widget, id);
    return widget;
}

// Only the date fields are filled, and FromTime fills only the clock fields. That is why the
// specified date and time are kept as two separate values.
SystemTime FromDate(const QDate& date) {
    SystemTime t;
    t.wYear = static_cast<uint16_t>(date.year());
    t.wMonth = static_cast<uint16_t>(date.month());
    t.wDay = static_cast<uint16_t>(date.day());
    return t;
}

SystemTime FromTime(const QTime& time) {
    SystemTime t;
    t.wHour = static_cast<uint16_t>(time.hour());
    t.wMinute = static_cast<uint16_t>(time.minute());
    t.wSecond = static_cast<uint16_t>(time.second());
    return t;
}

// Converts to local time. A year before 1900 (negative tm_year) shows a fixed earliest text, and
// an empty format falls back to "%Y-%m-%d %H:%M:%S". If the result does not fit 64 bytes, strftime
// returns 0 and the cell is left empty.
std::string ModifiedColumnText(std::time_t modified, const std::string& format) {
    std::tm t{};
    localtime_r(&modified, &t);
    if (t.tm_year < 0) return "1900-01-01 00:00:00";
    char text[64];
    if (std::strftime(text, sizeof text, format.empty() ? "%Y-%m-%d %H:%M:%S" : format.c_str(), &t) == 0)
        return {};
    return text;
}

}  // namespace

// ---- the list model ----

PutListModel::PutListModel(PutList& list, QObject* parent) : QAbstractTableModel(parent), list_(list) {}

// The list is flat: the root has one row per entry, and no row has children.
int PutListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(list_.entries().size());
}

int PutListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 4;
}

// Icons are cached by a key, so the shell is asked only once for each new key.
QIcon PutListModel::IconOf(const PutListEntry& entry) const {
    // A stub shows the icon of the file it stands for.
    std::string name = entry.name;
    // A stub named "report.pdf.qvd" is looked up as "report.pdf" and so gets the ".pdf" icon. The
    // size check keeps a bare ".qvd" name unchanged.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".qvd") == 0) name.resize(name.size() - 4);
    const size_t dot = name.rfind('.');
    // All folders share the key "/", names without a dot share the empty key, and other names use
    // their extension in lower case, so "A.TXT" and "b.txt" share ".txt".
    const QString key = entry.folder               ? QStringLiteral("/")
                        : dot == std::string::npos ? QString()
                                                   : Q(name.substr(dot)).toLower();
    auto it = icons_.find(key);
    if (it != icons_.end()) return *it;
    ShellFileInfo info;
    // The lookup passes a name built from the key, "folder" or "file" plus the extension, with
    // matching attributes, rather than the entry's own path.
    GetShellFileInfoLong(entry.folder ? "folder" : "file" + key.toStdString(),
                         entry.folder ? engine::FILE_ATTRIBUTE_DIRECTORY : engine::FILE_ATTRIBUTE_NORMAL,
                         &info, kShellInfoUseFileAttributes);
    icons_.insert(key, info.icon);
    return info.icon;
}

QVariant PutListModel::data(const QModelIndex& index, int role) const {
    // Rows past the end of the entries return an empty value, which covers a view asking for rows
    // before a Reset has caught up with a shorter list.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const PutListEntry& e = list_.entries()[static_cast<size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
                case kPutNameColumn:
                    return Q(e.name);
                case kPutMarkColumn:
                    // The mark column shows "X" for an excluded entry. Any column not matched by
                    // an earlier case, which is the size column, shows kilobytes with the app's
                    // thousands separator.
                    return e.excluded ? QStringLiteral("X") : QStringLiteral(" ");
                case kPutModifiedColumn:
                    return Q(ModifiedColumnText(e.modified, date_time_format));
                default:
                    return Q(PutKBText(e.bytes, thousands_separator));
            }
        case Qt::DecorationRole:
            return index.column() == kPutNameColumn ? QVariant(IconOf(e)) : QVariant();
        case Qt::ForegroundRole:
            // Excluded rows are drawn in grey text.
            return e.excluded ? QVariant(QColor(192, 192, 192)) : QVariant();
        case Qt::BackgroundRole:
            // The current sort column gets a slightly off-white background, and every other column
            // plain white.
            return index.column() == sort_column ? QColor(250, 250, 250) : QColor(Qt::white);
        case Qt::TextAlignmentRole:
            return index.column() == kPutSizeColumn ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                                    : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
        default:
            return {};
    }
}

QVariant PutListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only horizontal display headings are given, and a section outside 0 to 3 returns an empty
    // value.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const kHeadings[] = {"Filename", "X", "Modified", "Size"};
    return section >= 0 && section < 4 ? QString(kHeadings[section]) : QVariant();
}

// ---- the dialog ----

CMultiplePutDialog::CMultiplePutDialog(CQuarlowwApp& app, QWidget* parent) : QDialog(parent), app_(app) {
    setObjectName(QStringLiteral("CMultiplePutDialog"));
    setSizeGripEnabled(true);
    BuildControls();
    // Runs one modal progress dialog over a request and its driver, and returns the dialog's
    // return code. OnTransfer calls it only after the batch has started its first file.
    progress_runner_ = [this](engine::TransferRequest* request, ProgressDriver* driver) {
        CTransferProgress progress(app_, this);
        progress.SetRequest(request);
        progress.SetDriver(driver);
        progress.DoModal();
        return progress.ReturnCode();
    };
}

CMultiplePutDialog::~CMultiplePutDialog() = default;

// Searches every descendant widget for the id set by WithId and returns the first match, or null
// when no widget has that id.
QWidget* CMultiplePutDialog::Control(int id) const {
    for (QWidget* w : findChildren<QWidget*>())
        if (ControlId(w) == id) return w;
    return nullptr;
}

void CMultiplePutDialog::BuildControls() {
    auto* outer = new QVBoxLayout(this);
    auto* body = new QHBoxLayout;
    outer->addLayout(body, 1);
    auto* left = new QVBoxLayout;
    body->addLayout(left, 1);

    auto* cabinet_row = new QHBoxLayout;
    cabinet_row->addWidget(new QLabel(QStringLiteral("Cabinet:")));
    cabinet_combo_ = WithId(new QComboBox, IDC_PUT_CABINET);
    cabinet_combo_->setEditable(true);
    cabinet_row->addWidget(cabinet_combo_, 1);
    left->addLayout(cabinet_row);

    auto* files_group = WithId(new QGroupBox(QStringLiteral("Transfer Files")), 1207);
    auto* files = new QVBoxLayout(files_group);
    list_view_ = WithId(new QTableView, IDC_PUT_LIST);
    model_ = new PutListModel(list_, this);
    list_view_->setModel(model_);
    list_view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_view_->setShowGrid(false);
    list_view_->verticalHeader()->hide();
    // Row height is the font height plus 4 pixels, since the vertical header is hidden.
    list_view_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    list_view_->horizontalHeader()->setSortIndicatorShown(true);
    list_view_->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    list_view_->horizontalHeader()->setSectionsClickable(true);
    list_view_->horizontalHeader()->setStretchLastSection(false);
    // The Modified column is at least 140 pixels wide, or wider if TimeColumnWidth measures more
    // for the view.
    const int widths[] = {160, 22, std::max(140, TimeColumnWidth(list_view_)), 80};
    for (int c = 0; c < 4; ++c) list_view_->setColumnWidth(c, widths[c]);
    // The filter catches Delete on the list, and focus-out on the mask field (see eventFilter).
    list_view_->installEventFilter(this);
    files->addWidget(list_view_, 1);

    auto* mask_row = new QHBoxLayout;
    mask_row->addWidget(WithId(new QLabel(QStringLiteral("Filename mask:")), 1211));
    mask_edit_ = WithId(new QLineEdit, IDC_PUT_MASK);
    mask_edit_->installEventFilter(this);
    mask_row->addWidget(mask_edit_, 1);
    exclude_button_ = WithId(new QPushButton(QStringLiteral("&Exclude")), IDC_PUT_EXCLUDE);
    // None of the buttons is an auto default, so Return reaches keyPressEvent, which applies the
    // mask instead of pressing a button.
    exclude_button_->setAutoDefault(false);
    mask_row->addWidget(exclude_button_);
    files->addLayout(mask_row);

    auto* store_row = new QHBoxLayout;
    store_as_label_ = WithId(new QLabel(QStringLiteral("Store as:")), IDC_PUT_STORE_AS_LABEL);
    store_row->addWidget(store_as_label_);
    // The base folder part is shown apart, grey, and cannot be edited.
    store_as_prefix_ = new QLabel;
    store_as_prefix_->setStyleSheet(QStringLiteral("color: rgb(128,128,128)"));
    store_row->addWidget(store_as_prefix_);
    store_as_edit_ = WithId(new QLineEdit, IDC_PUT_STORE_AS);
    store_row->addWidget(store_as_edit_, 1);
    files->addLayout(store_row);

    auto* options = new QGridLayout;
    backup_radio_ =
        WithId(new QRadioButton(QStringLiteral("Backup the files           - or -")), IDC_PUT_BACKUP);
    archive_radio_ = WithId(new QRadioButton(QStringLiteral("Archive the files")), IDC_PUT_ARCHIVE);
    auto* mode_row = new QHBoxLayout;
    mode_row->addWidget(backup_radio_);
    mode_row->addWidget(archive_radio_);
    mode_row->addStretch();
    options->addLayout(mode_row, 0, 0, 1, 2);
    only_changed_box_ =
        WithId(new QCheckBox(QStringLiteral("Only select changed files")), IDC_PUT_ONLY_CHANGED);
    sub_folders_box_ = WithId(new QCheckBox(QStringLiteral("Include sub folders")), IDC_PUT_SUB_FOLDERS);
    options->addWidget(only_changed_box_, 1, 0);
    options->addWidget(sub_folders_box_, 1, 1);
    archive_bit_radio_ = WithId(new QRadioButton(QStringLiteral("Using Archive bit")), IDC_PUT_ARCHIVE_BIT);
    last_days_radio_ = WithId(new QRadioButton(QStringLiteral("In the last nnn days")), IDC_PUT_LAST_DAYS);
    days_spin_ = WithId(new QSpinBox, IDC_PUT_DAYS);
    // The days spin box is limited to 0 to 99,999, so a larger saved value is clamped when
    // UpdateData loads it.
    days_spin_->setRange(0, 99'999);
    auto* changed_row = new QHBoxLayout;
    changed_row->addSpacing(20);
    changed_row->addWidget(archive_bit_radio_);
    changed_row->addWidget(last_days_radio_);
    changed_row->addWidget(days_spin_);
    changed_row->addWidget(WithId(new QLabel(QStringLiteral("days")), 1432));
    changed_row->addStretch();
    // Both radio pairs sit in the same group box, so each pair needs its own button group. Without
    // the groups, all four radios would be exclusive together.
    auto* changed_group = new QButtonGroup(this);
    changed_group->addButton(archive_bit_radio_);
    changed_group->addButton(last_days_radio_);
    options->addLayout(changed_row, 2, 0, 1, 2);
    replace_box_ = WithId(new QCheckBox(QStringLiteral("Replace existing files")), IDC_PUT_REPLACE);
    keep_open_box_ = WithId(new QCheckBox(QStringLiteral("Keep dialog open after transfer or scheduling")),
                            IDC_PUT_KEEP_OPEN);
    temp_phrase_box_ = WithId(new QCheckBox(QStringLiteral("Use Temporary Passphrase")), IDC_PUT_TEMP_PHRASE);
    save_permissions_box_ =
        WithId(new QCheckBox(QStringLiteral("Save permissions")), IDC_PUT_SAVE_PERMISSIONS);
    ssr_box_ = WithId(new QCheckBox(QStringLiteral("Single scheduled retrieval (SSR)")), IDC_PUT_SSR);
    version_button_ = WithId(new QPushButton(QStringLiteral("Set Version Control")), IDC_PUT_VERSION_CONTROL);
    version_button_->setAutoDefault(false);
    options->addWidget(replace_box_, 3, 0);
    options->addWidget(temp_phrase_box_, 3, 1);
    options->addWidget(save_permissions_box_, 4, 0);
    options->addWidget(ssr_box_, 4, 1);
    options->addWidget(keep_open_box_, 5, 0);
    options->addWidget(version_button_, 5, 1, Qt::AlignLeft);
    files->addLayout(options);
    auto* mode_group = new QButtonGroup(this);
    mode_group->addButton(backup_radio_);
    mode_group->addButton(archive_radio_);
    left->addWidget(files_group, 1);

    auto* time_group = WithId(new QGroupBox(QStringLiteral("Last modified timestamp")), 1209);
    auto* time_layout = new QGridLayout(time_group);
    file_time_radio_ = WithId(new QRadioButton(QStringLiteral("Use file timestamp")), IDC_PUT_FILE_TIME);
    specify_time_radio_ =
        WithId(new QRadioButton(QStringLiteral("Specify new date time")), IDC_PUT_SPECIFY_TIME);
    now_radio_ = WithId(new QRadioButton(QStringLiteral("Now")), IDC_PUT_NOW);
    date_edit_ = WithId(new QDateEdit, IDC_PUT_DATE);
    date_edit_->setCalendarPopup(true);
    date_edit_->setDateRange(QDate(1970, 1, 1), QDate(2199, 12, 31));
    time_edit_ = WithId(new QTimeEdit, IDC_PUT_TIME);
    time_layout->addWidget(file_time_radio_, 0, 0);
    time_layout->addWidget(specify_time_radio_, 0, 1);
    time_layout->addWidget(now_radio_, 0, 2);
    time_layout->addWidget(date_edit_, 1, 1);
    time_layout->addWidget(time_edit_, 1, 2);
    left->addWidget(time_group);

    auto* retention_group = WithId(new QGroupBox(QStringLiteral("Retention Period/Expiry Date")), 1210);
    auto* retention_layout = new QGridLayout(retention_group);
    retention_radio_ = WithId(new QRadioButton(QStringLiteral("Retention Period")), IDC_PUT_RETENTION);
    expiry_radio_ = WithId(new QRadioButton(QStringLiteral("Expiry Date")), IDC_PUT_EXPIRY);
    retention_edit_ = WithId(new QLineEdit, IDC_PUT_RETENTION_NUMBER);
    // Digits only: the program writes the number into RETPD and VERCTL itself.
    retention_edit_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,7}")), retention_edit_));
    unit_combo_ = WithId(new QComboBox, IDC_PUT_RETENTION_UNIT);
    unit_combo_->addItems({QStringLiteral("Days"), QStringLiteral("Months"), QStringLiteral("Years")});
    expiry_edit_ = WithId(new QDateEdit, IDC_PUT_EXPIRY_DATE);
    expiry_edit_->setCalendarPopup(true);
    retention_layout->addWidget(retention_radio_, 0, 0);
    retention_layout->addWidget(retention_edit_, 0, 1);
    retention_layout->addWidget(unit_combo_, 0, 2);
    retention_layout->addWidget(expiry_radio_, 1, 0);
    retention_layout->addWidget(expiry_edit_, 1, 1, 1, 2);
    left->addWidget(retention_group);

    auto* buttons = new QVBoxLayout;
    body->addLayout(buttons);
    const auto button = [&](int id, const char* text) {
        auto* b = WithId(new QPushButton(QString::fromUtf8(text)), id);
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    transfer_button_ = button(IDC_PUT_TRANSFER, "&Transfer");
    cancel_button_ = button(IDC_PUT_CANCEL, "&Cancel");
    QPushButton* help_button = button(IDC_PUT_HELP, "Help..");
    schedule_button_ = button(IDC_PUT_SCHEDULE, "&Schedule...");
    QPushButton* options_button = button(IDC_PUT_OPTIONS, "&Options...");
    messages_button_ = button(IDC_PUT_MESSAGES, "&Messages..");
    buttons->addStretch();

    status_bar_ = new QStatusBar;
    status_bar_->setSizeGripEnabled(false);
    outer->addWidget(status_bar_);

    connect(transfer_button_, &QPushButton::clicked, this, &CMultiplePutDialog::OnTransfer);
    connect(schedule_button_, &QPushButton::clicked, this, &CMultiplePutDialog::OnSchedule);
    connect(cancel_button_, &QPushButton::clicked, this, &CMultiplePutDialog::OnCancelButton);
    connect(help_button, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kMultiplePutHelpPage); });
    connect(options_button, &QPushButton::clicked, this, &CMultiplePutDialog::OnOptions);
    connect(messages_button_, &QPushButton::clicked, this, &CMultiplePutDialog::OnMessages);
    connect(version_button_, &QPushButton::clicked, this, &CMultiplePutDialog::OnSetVersionControl);
    connect(exclude_button_, &QPushButton::clicked, this, &CMultiplePutDialog::OnExclude);
    connect(sub_folders_box_, &QCheckBox::clicked, this, &CMultiplePutDialog::OnIncludeSubFolders);
    connect(only_changed_box_, &QCheckBox::clicked, this, &CMultiplePutDialog::OnOnlyChangedFiles);
    connect(archive_bit_radio_, &QRadioButton::clicked, this, [this] { OnChangedBy(0); });
    connect(last_days_radio_, &QRadioButton::clicked, this, [this] { OnChangedBy(1); });
    // valueChanged fires on every step, so OnChangeDays recomputes each time. UpdateData(false)
    // blocks the spin box's signals while loading.
    connect(days_spin_, &QSpinBox::valueChanged, this, &CMultiplePutDialog::OnChangeDays);
    // activated fires only when the user chooses an item, not when OnInitDialog sets the index, so
    // initialisation does not clear store-as.
    connect(cabinet_combo_, &QComboBox::activated, this, &CMultiplePutDialog::OnCabinetChanged);
    connect(temp_phrase_box_, &QCheckBox::clicked, this,
            [this] { values_.temporary_passphrase_clicked = true; });
    connect(list_view_->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &CMultiplePutDialog::OnColumnClick);
    connect(list_view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CMultiplePutDialog::OnListItemChanged);
    for (QRadioButton* r : {file_time_radio_, specify_time_radio_, now_radio_})
        connect(r, &QRadioButton::clicked, this, &CMultiplePutDialog::OnTimeChoice);
    for (QRadioButton* r : {retention_radio_, expiry_radio_})
        connect(r, &QRadioButton::clicked, this, &CMultiplePutDialog::OnRetentionChoice);
}

// OnInitDialog is guarded by initialised_, so it runs exactly once, whether DoModal or showEvent
// reaches it first.
int CMultiplePutDialog::DoModal() {
    if (!initialised_) OnInitDialog();
    return exec();
}

void CMultiplePutDialog::showEvent(QShowEvent* event) {
    if (!initialised_) OnInitDialog();
    QDialog::showEvent(event);
}

void CMultiplePutDialog::OnInitDialog() {
    initialised_ = true;
    // Values from the application.
    values_.replace = false;
    // An empty application type gives the class "FILE".
    values_.class_name = app_.type.empty() ? "FILE" : app_.type;
    values_.retention_number = app_.defretperiod;
    values_.retention_unit = app_.defretperiodunit;
    // The cabinet of the current selection is preferred, and the application's default cabinet is
    // used when the selection names none.
    const std::string selected_cabinet = CQuarlowwApp::GetCabinetPart(app_.GetCurrentSelection());
    values_.cabinet = selected_cabinet.empty() ? app_.Cabinet : selected_cabinet;
    // The base folder is the drag source's text when there is one, otherwise the current folder,
    // and it always ends in '/': "/data" becomes "/data/".
    std::string base = app_.DragSourceText().empty() ? app_.current_folder : app_.DragSourceText();
    if (base.empty() || base.back() != '/') base += '/';
    values_.base_folder = base;
    has_selection_ = app_.DragSourceKind() == CQuarlowwApp::DragSource::kLocalFiles;
    // Dragged local files are listed as entries: the mask is fixed at "*.*", and the mask and
    // sub-folder controls are disabled.
    if (has_selection_) {
        selection_ = app_.DragLocalNames();
        values_.mask = "*.*";
        values_.entries_mode = true;
        mask_edit_->setEnabled(false);
        sub_folders_box_->setEnabled(false);
    } else {
        values_.mask = app_.FileSelectionMask.empty() ? "*.*" : app_.FileSelectionMask;
        values_.entries_mode = false;
    }
    last_mask_ = values_.mask;

    // The pickers.
    date_edit_->setDateTime(QDateTime::currentDateTime());
    time_edit_->setTime(QTime::currentTime());
    // The expiry can be no earlier than today and starts one year ahead.
    expiry_edit_->setDateRange(QDate::currentDate(), QDate(2199, 12, 31));
    expiry_edit_->setDate(QDate::currentDate().addYears(1));

    model_->date_time_format = app_.date_time_format;
    model_->thousands_separator = app_.number_format.thousand_sep;
    // An edited list is loaded before the cabinet checks, and in edit mode the cabinet does not
    // overwrite the list's store-as and keep-path options.
    if (edited_list_) LoadEditedList();

    const CCabinet* cabinet = app_.FindCabinet(values_.cabinet);
    if (cabinet) {
        // Only-changed selection is offered only for a cabinet that is not local. An unknown
        // cabinet leaves the box as built.
        only_changed_box_->setEnabled(!cabinet->IsLocal());
        if (!edited_list_) {
            values_.store_as_option = cabinet->GetStoreAs();
            values_.keep_path_option = cabinet->GetKeepPath();
        }
    }
    // An edited list keeps its saved entries through ComputeEditedTotals. Otherwise the list is
    // built from the base folder and mask.
    if (edited_list_)
        ComputeEditedTotals();
    else
        ComputeTotals();
    InstallToolTips(this, kToolTipIds, kToolTipTexts);
    UpdateButtons();

    // Exclude stays disabled until a row is selected (see OnListItemChanged).
    exclude_button_->setEnabled(false);
    version_button_->setVisible(app_.GetVersioning());
    messages_button_->setEnabled(false);
    setWindowTitle(Q(app_.title_prefix + (edited_list_ ? " Change Filelist Parameters"
                                                       : " Transfer to Cabinet " + values_.cabinet)));
    if (edited_list_) SetUpEditMode();

    // The combo is filled from the app's cabinets here. UpdateData(false) does not set the combo,
    // so the selection is matched below.
    for (const auto& c : app_.cabinets) cabinet_combo_->addItem(Q(c->GetName()));
    UpdateData(false);
    SetUpStoreAs();
    EnableChangedControls();
    OnTimeChoice();
    OnRetentionChoice();
    // The match ignores case, and the last matching item wins. With no match, the typed name is
    // kept and a timed warning shown, but the dialog still opens.
    int found = -1;
    for (int i = 0; i < cabinet_combo_->count(); ++i)
        if (cabinet_combo_->itemText(i).compare(Q(values_.cabinet), Qt::CaseInsensitive) == 0) found = i;
    if (found >= 0) {
        cabinet_combo_->setCurrentIndex(found);
    } else {
        cabinet_combo_->setEditText(Q(values_.cabinet));
        engine::timed_message_box("Cabinet \"" + values_.cabinet + "\" is not a valid cabinet.",
                                  engine::MB_ICONEXCLAMATION, 0);
    }
}

// The grey prefix, which cannot be edited, and the edited tail make the full name: a prefix B and
// the text "a.txt" give B + "a.txt".
std::string CMultiplePutDialog::StoreAsText() const {
    return protected_prefix_ + store_as_edit_->text().toStdString();
}

// With save set, every control is read into values_, and the cabinet is the combo's current text,
// so a typed name counts. Store-as is read only while its controls are shown. Loading sets every
// control except the cabinet and store-as, which the combo and SetUpStoreAs handle.
void CMultiplePutDialog::UpdateData(bool save) {
    PutDialogValues& v = values_;
    if (save) {
        v.cabinet = cabinet_combo_->currentText().toStdString();
        v.mask = mask_edit_->text().toStdString();
        v.include_sub_folders = sub_folders_box_->isChecked();
        v.backup_or_archive = archive_radio_->isChecked() ? 1 : 0;
        v.only_changed = only_changed_box_->isChecked();
        v.changed_by = last_days_radio_->isChecked() ? 1 : 0;
        v.days = std::to_string(days_spin_->value());
        v.replace = replace_box_->isChecked();
        v.keep_open = keep_open_box_->isChecked();
        v.temporary_passphrase = temp_phrase_box_->isChecked();
        v.save_permissions = save_permissions_box_->isChecked();
        v.single_retrieval = ssr_box_->isChecked();
        // Time choice 0 means the file's timestamp, 1 a specified date and time, and 2 now.
        // Retention choice 0 means a period and 1 an expiry date.
        v.time_choice = specify_time_radio_->isChecked() ? 1 : now_radio_->isChecked() ? 2 : 0;
        v.specified_date = FromDate(date_edit_->date());
        v.specified_time = FromTime(time_edit_->time());
        v.retention_choice = expiry_radio_->isChecked() ? 1 : 0;
        v.retention_number = retention_edit_->text().toStdString();
        v.retention_unit = unit_combo_->currentText().toStdString();
        v.expiry_date = FromDate(expiry_edit_->date());
        if (v.store_as_option) v.store_as = StoreAsText();
        return;
    }
    mask_edit_->setText(Q(v.mask));
    sub_folders_box_->setChecked(v.include_sub_folders);
    (v.backup_or_archive == 1 ? archive_radio_ : backup_radio_)->setChecked(true);
    only_changed_box_->setChecked(v.only_changed);
    (v.changed_by == 1 ? last_days_radio_ : archive_bit_radio_)->setChecked(true);
    {
        const QSignalBlocker quiet(days_spin_);
        // Only the leading integer of the saved days text is used. The signal blocker keeps this
        // setValue from calling OnChangeDays and recomputing the list.
        days_spin_->setValue(static_cast<int>(ReadLeadingInt64(v.days)));
    }
    replace_box_->setChecked(v.replace);
    keep_open_box_->setChecked(v.keep_open);
    temp_phrase_box_->setChecked(v.temporary_passphrase);
    save_permissions_box_->setChecked(v.save_permissions);
    ssr_box_->setChecked(v.single_retrieval);
    (v.time_choice == 1   ? specify_time_radio_
     : v.time_choice == 2 ? now_radio_
                          : file_time_radio_)
        ->setChecked(true);
    (v.retention_choice == 1 ? expiry_radio_ : retention_radio_)->setChecked(true);
    retention_edit_->setText(Q(v.retention_number));
    const int unit = unit_combo_->findText(Q(v.retention_unit));
    // A unit name not in the combo falls back to index 2, "Years".
    unit_combo_->setCurrentIndex(unit >= 0 ? unit : 2);
}

// Counts files and folder entries, the two numbers that ProposeStoreAs and CheckPutOptions use.
PutSelectionShape CMultiplePutDialog::Shape() const {
    return {list_.totals().files, list_.FolderEntryCount()};
}

// Rebuilds the list from values_, so callers run UpdateData(true) first. The selection is passed
// only for dragged files. The days are clamped to 0 through 1,000,000, so "5000000" counts as
// 1,000,000.
void CMultiplePutDialog::ComputeTotals() {
    PutListRules rules;
    rules.base_folder = values_.base_folder;
    rules.mask = values_.mask;
    rules.include_sub_folders = values_.include_sub_folders;
    rules.only_changed = values_.only_changed;
    rules.changed_by = values_.changed_by;
    rules.days = static_cast<int>(std::clamp<int64_t>(ReadLeadingInt64(values_.days), 0, 1'000'000));
    rules.now = std::time(nullptr);
    list_.Compute(rules, has_selection_ ? &selection_ : nullptr);
    // A rebuilt list resets to Filename ascending, with the header indicator and the shaded column
    // matching.
    sort_descending_ = false;
    model_->sort_column = kPutNameColumn;
    list_view_->horizontalHeader()->setSortIndicator(kPutNameColumn, Qt::AscendingOrder);
    model_->Reset();
    ShowStatistics();
}

void CMultiplePutDialog::ShowStatistics() {
    status_bar_->showMessage(Q(PutStatisticsText(list_.totals(), values_.include_sub_folders)));
}

// Archive can be chosen only when at least one file is counted.
void CMultiplePutDialog::UpdateButtons() {
    transfer_button_->setEnabled(true);
    archive_radio_->setEnabled(list_.totals().files != 0);
}

// With store-as off, its controls are hidden and the prefix is cleared, so StoreAsText returns
// just the edit's text.
void CMultiplePutDialog::SetUpStoreAs() {
    const bool shown = values_.store_as_option;
    store_as_label_->setVisible(shown);
    store_as_prefix_->setVisible(shown);
    store_as_edit_->setVisible(shown);
    protected_prefix_.clear();
    if (!shown) return;
    const std::string base = BaseFolderServerForm(values_.base_folder);
    const PutList& list = list_;
    std::string single;
    // The last file entry that is neither a folder nor excluded is offered as the single name to
    // propose.
    for (const PutListEntry& e : list.entries())
        if (!e.folder && !e.excluded) single = e.name;
    values_.store_as = ProposeStoreAs(values_.store_as, Shape(), single, values_.keep_path_option, base);
    // With keep-path on and a proposal that starts with the base folder, that base becomes the
    // grey prefix and only the remainder can be edited. For a proposal B + "a.txt", the edit shows
    // "a.txt".
    if (values_.keep_path_option && values_.store_as.compare(0, base.size(), base) == 0)
        protected_prefix_ = base;
    store_as_prefix_->setText(Q(protected_prefix_));
    store_as_edit_->setText(Q(values_.store_as.substr(protected_prefix_.size())));
}

// The two radios depend on the only-changed box, and the days spin box also needs "last nnn days"
// to be chosen.
void CMultiplePutDialog::EnableChangedControls() {
    const bool on = only_changed_box_->isChecked();
    archive_bit_radio_->setEnabled(on);
    last_days_radio_->setEnabled(on);
    days_spin_->setEnabled(on && last_days_radio_->isChecked());
}

// ---- commands ----

void CMultiplePutDialog::OnIncludeSubFolders() {
    // The box's new state reaches values_ before the list is rebuilt with or without sub-folders.
    UpdateData(true);
    ComputeTotals();
    UpdateButtons();
}

// Runs on focus-out and on Enter. An unchanged mask does nothing. An empty mask is set back to
// "*.*" before saving, so values_.mask is never empty here. last_mask_ records the mask just
// applied.
void CMultiplePutDialog::OnKillFocusMask() {
    const std::string mask = mask_edit_->text().toStdString();
    if (mask == last_mask_) return;
    if (mask.empty()) mask_edit_->setText(QStringLiteral("*.*"));
    UpdateData(true);
    last_mask_ = values_.mask;
    ComputeTotals();
    UpdateButtons();
}

void CMultiplePutDialog::OnOnlyChangedFiles() {
    EnableChangedControls();
    UpdateData(true);
    if (edited_list_) return;  // an edited list shows every entry: the rule is the run's
    ComputeTotals();
    UpdateButtons();
}

void CMultiplePutDialog::OnChangedBy(int choice) {
    (void)choice;
    EnableChangedControls();
    UpdateData(true);
    if (!edited_list_) ComputeTotals();
}

void CMultiplePutDialog::OnChangeDays() {
    // valueChanged can fire before OnInitDialog has set values_, and such changes are ignored.
    if (!initialised_) return;
    UpdateData(true);
    if (!edited_list_) ComputeTotals();
}

void CMultiplePutDialog::OnTimeChoice() {
    const bool specify = specify_time_radio_->isChecked();
    date_edit_->setEnabled(specify);
    time_edit_->setEnabled(specify);
}

void CMultiplePutDialog::OnRetentionChoice() {
    const bool expiry = expiry_radio_->isChecked();
    retention_edit_->setEnabled(!expiry);
    unit_combo_->setEnabled(!expiry);
    expiry_edit_->setEnabled(expiry);
}

// Choosing a cabinet reloads its store-as and keep-path options; an unknown cabinet keeps the
// previous ones. Store-as is cleared so that SetUpStoreAs proposes a fresh name for the new
// cabinet.
void CMultiplePutDialog::OnCabinetChanged(int index) {
    if (index < 0) return;
    const std::string name = cabinet_combo_->itemText(index).toStdString();
    if (!edited_list_) setWindowTitle(Q(app_.title_prefix + " Transfer to Cabinet " + name));
    if (const CCabinet* cabinet = app_.FindCabinet(name)) {
        values_.store_as_option = cabinet->GetStoreAs();
        values_.keep_path_option = cabinet->GetKeepPath();
    }
    values_.store_as.clear();
    values_.cabinet = name;
    SetUpStoreAs();
}

void CMultiplePutDialog::OnColumnClick(int column) {
    // Clicking the same column again flips the order, and a new column starts ascending: Size,
    // Size, Name gives ascending, descending, ascending.
    sort_descending_ = column == model_->sort_column ? !sort_descending_ : false;
    model_->sort_column = column;
    list_.Sort(column, sort_descending_);
    list_view_->horizontalHeader()->setSortIndicator(
        column, sort_descending_ ? Qt::DescendingOrder : Qt::AscendingOrder);
    model_->Reset();
}

// With no selection, Exclude is disabled. The label reads "Include" only when every selected row
// is already excluded; a mixed selection shows "&Exclude".
void CMultiplePutDialog::OnListItemChanged() {
    const QModelIndexList rows = list_view_->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        exclude_button_->setText(QStringLiteral("&Exclude"));
        exclude_button_->setEnabled(false);
        return;
    }
    bool all_excluded = true;
    for (const QModelIndex& row : rows)
        all_excluded = all_excluded && list_.entries()[static_cast<size_t>(row.row())].excluded;
    exclude_button_->setEnabled(true);
    exclude_button_->setText(all_excluded ? QStringLiteral("Include") : QStringLiteral("&Exclude"));
}

void CMultiplePutDialog::OnExclude() {
    UpdateData(true);
    // In edit mode, a list with exactly one entry cannot be toggled.
    if (edited_list_ && list_.entries().size() == 1) {
        engine::timed_message_box(
            "You cannot remove the only file! There must be at least one file to transfer.", engine::MB_OK,
            0);
        return;
    }
    // Each selected row flips its own state, so a mixed selection swaps each row. The base folder
    // and mask are passed with every change, and each row is repainted.
    for (const QModelIndex& row : list_view_->selectionModel()->selectedRows()) {
        const size_t r = static_cast<size_t>(row.row());
        list_.SetExcluded(r, !list_.entries()[r].excluded, values_.base_folder, values_.mask);
        model_->RowChanged(row.row());
    }
    ShowStatistics();
    UpdateButtons();
    OnListItemChanged();
}

// Cancel leaves everything unchanged. OK copies the options' folder into the cabinet and the
// combo's text, together with the record format fields.
void CMultiplePutDialog::OnOptions() {
    CTransferOptions options(&app_, this);
    options.folder = cabinet_combo_->currentText();
    options.recfm = Q(values_.recfm);
    options.lrecl = Q(values_.lrecl);
    options.blksize = Q(values_.blksize);
    if (options.DoModal() != static_cast<int>(engine::IDOK)) return;
    values_.cabinet = options.folder.toStdString();
    cabinet_combo_->setEditText(options.folder);
    values_.recfm = options.recfm.toStdString();
    values_.lrecl = options.lrecl.toStdString();
    values_.blksize = options.blksize.toStdString();
}

// The saved retention digits seed the period, which stays 0 if they give none. The result is kept
// on OK or use-for-all, stored back as text, and shown again.
void CMultiplePutDialog::OnSetVersionControl() {
    UpdateData(true);
    CVersionControlDialog dialog(&app_, this);
    dialog.versions = values_.versions;
    int period = 0;
    RetentionDigitsValue(values_.retention_number, &period);
    dialog.period = period;
    dialog.unit = Q(values_.retention_unit);
    dialog.file_name = QStringLiteral("All files to be transferred.");
    const int answer = dialog.DoModal();
    if (answer != static_cast<int>(engine::IDOK) && answer != engine::kPromptUseForAll) return;
    values_.versions = dialog.versions;
    values_.retention_unit = dialog.unit.toStdString();
    values_.retention_number = std::to_string(dialog.period);
    UpdateData(false);
}

void CMultiplePutDialog::OnMessages() {
    if (app_.messages_dialog) app_.messages_dialog->ShowMessagesDialog();
}

// Escape also comes here, so closing refreshes the server files when that is flagged.
void CMultiplePutDialog::OnCancelButton() {
    if (app_.reload_server_files) app_.RefreshServerFiles();
    done(static_cast<int>(engine::IDCANCEL));
}

// A cabinet that cannot be found counts as encrypting. There is no prompt when the cabinet does
// not encrypt, or when a passphrase is already held and no temporary one is requested. A temporary
// phrase cannot be saved from the dialog and is added to the app. Cancelling shows "Transfer
// aborted" and returns false.
bool CMultiplePutDialog::AskPassPhrase() {
    const CCabinet* cabinet = app_.FindCabinet(values_.cabinet);
    const bool encrypts = !cabinet || cabinet->GetEncrypt();
    const bool temporary = values_.temporary_passphrase && values_.temporary_passphrase_clicked;
    if (!encrypts || (!values_.passphrase.empty() && !temporary)) return true;
    CEncKeyDialog dialog(&app_, this);
    dialog.label_text = QString::fromUtf8(kNoPassPhraseLabel);
    if (temporary) {
        dialog.offer_save = false;
        dialog.save_default = false;
    }
    if (dialog.DoModal() != static_cast<int>(engine::IDOK)) {
        engine::timed_message_box("Transfer aborted", engine::MB_OK, 0);
        return false;
    }
    values_.passphrase = dialog.phrase.toStdString();
    if (temporary) app_.AddPassPhrase(values_.passphrase, false);
    // The stamp and checksum are taken from the phrase just entered, replacing those copied from
    // the app's current phrase.
    values_.passphrase_stamp = app_.GetPassPhraseStamp(values_.passphrase);
    values_.passphrase_checksum = app_.GetPassPhraseChecksum(values_.passphrase);
    return true;
}

bool CMultiplePutDialog::ValidateOptions() {
    // The passphrase is settled before CheckPutOptions runs, and CheckPutOptions looks up cabinets
    // by name at the current time.
    if (!AskPassPhrase()) return false;
    return CheckPutOptions(
        values_, Shape(), [this](const std::string& name) { return app_.FindCabinet(name); },
        std::time(nullptr));
}

void CMultiplePutDialog::OnTransfer() {
    // The return code is reset first, so an early return cannot leave a code from an earlier run.
    batch_rc_ = 8;
    UpdateData(true);
    // The list follows the mask first; the user presses Transfer again.
    if (FollowEditedMask()) return;
    // The app's current passphrase is loaded on every attempt, so AskPassPhrase prompts only when
    // none is held or a temporary one was asked for.
    values_.passphrase = app_.GetCurrentPassPhrase();
    values_.passphrase_stamp = app_.GetCurrentPassPhraseStamp();
    values_.passphrase_checksum = app_.GetCurrentPassPhraseChecksum();
    if (!ValidateOptions()) return;
    // In edit mode nothing is transferred: the values go back into the schedule list and the
    // dialog closes with IDOK.
    if (edited_list_) {
        WriteBackEditedList();
        done(static_cast<int>(engine::IDOK));
        return;
    }
    if (OfferToSchedule()) return;

    const std::time_t now = std::time(nullptr);
    const PutOptionTexts texts = BuildPutOptionTexts(values_, now);
    // If the app cannot become busy, nothing is sent. The batch always uses the first request
    // slot.
    if (!app_.BeginBusy(true)) return;
    engine::TransferRequest& request = app_.requests[0];
    std::vector<PutBatchEntry> entries;
    entries.reserve(list_.entries().size());
    for (const PutListEntry& e : list_.entries()) entries.push_back({e.name, e.excluded});
    // Folder paths are collected per run, through AddFolderPath.
    added_folder_paths_.clear();
    PutBatch batch(app_, request, values_, texts, *this);
    batch.Begin(entries, list_.totals().bytes, now);
    int progress_rc = 0;
    // The progress dialog runs only when the first file starts. Otherwise progress_rc stays 0 and
    // the batch alone sets the code.
    if (batch.TransferNextFile()) progress_rc = progress_runner_(&request, &batch);
    batch_rc_ = batch.BatchReturnCode(progress_rc);
    app_.EndBusy();
    UpdateData(false);

    // A run ending with code 0 closes the dialog unless keep-open is set. Otherwise the dialog
    // stays, Messages is enabled, and Cancel becomes Close on success.
    if (batch_rc_ == 0 && !values_.keep_open) {
        if (app_.reload_server_files) app_.RefreshServerFiles();
        done(static_cast<int>(engine::IDOK));
        return;
    }
    messages_button_->setEnabled(true);
    if (batch_rc_ == 0) cancel_button_->setText(QStringLiteral("Close"));
    if (app_.reload_server_files) app_.RefreshServerFiles();
}

// The failure dialog's answer is returned unchanged to the batch.
int CMultiplePutDialog::TransferFailed(const std::string& caption, const std::string& message,
                                       bool allow_yes_to_all) {
    CTransferFailedDialog dialog(&app_, this);
    dialog.caption = Q(caption);
    dialog.message = Q(message);
    dialog.allow_yes_to_all = allow_yes_to_all;
    return dialog.DoModal();
}

// Each folder the batch reports is remembered here and, when the panes exist, added to the server
// folder view.
void CMultiplePutDialog::AddFolderPath(const std::string& cabinet, const std::string& server_name) {
    added_folder_paths_.push_back(server_name);
    if (PanePorts* panes = app_.panes()) panes->AddServerFolderPath(cabinet, server_name);
}

// ---- keys and focus ----

void CMultiplePutDialog::keyPressEvent(QKeyEvent* event) {
    // F1 opens the same help page as the Help button.
    if (event->key() == Qt::Key_F1) {
        ShowHelpTopic(this, kMultiplePutHelpPage);
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter acts as leaving the mask field, never as a transfer.
        OnKillFocusMask();
        return;
    }
    // Escape goes through OnCancelButton rather than QDialog's default, so the server refresh
    // still happens.
    if (event->key() == Qt::Key_Escape) {
        OnCancelButton();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool CMultiplePutDialog::eventFilter(QObject* watched, QEvent* event) {
    // Focus-out is not consumed, so the line edit still gets its normal handling.
    if (watched == mask_edit_ && event->type() == QEvent::FocusOut) OnKillFocusMask();
    // Delete on the list excludes or includes the selection, only while the button is enabled, and
    // is then consumed.
    if (watched == list_view_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete && exclude_button_->isEnabled()) {
        OnExclude();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
