/*
 * Lists the cabinets (mode 0) or users (mode 1) the server returns for a selection mask, shows the
 * details of the selected row, and adds, changes, renames or deletes entries through server
 * commands. DoModal must be used to open the dialog, since it runs OnInitDialog before exec. Every
 * request goes through RunPagedCommand, which takes the application's busy flag, runs the command
 * and hands each reply to one of three readers: the list, the details or a command check.
 * listing_, selected_name_, details_shown_, pending_outcome_ and last_check_ carry state between
 * these steps.
 */
#include "admin/manage_areas_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeView>
#include <QVBoxLayout>
#include <mutex>

#include "admin/admin_runner_frame.h"
#include "admin/area_dialogs.h"
#include "admin/new_user_dialog.h"
#include "admin/text_rows_model.h"
#include "app/application.h"
#include "app/dialog_support.h"
#include "app/server_error.h"
#include "app/transparent_drawing.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "window/cabinet_reply.h"

namespace {

// Control ids given to the widgets through Named; kTipIds uses them to attach the tooltips.
enum : int {
    kIdClose = 8,
    kIdSelect = 1022,
    kIdEntriesGroup = 1208,
    kIdAdd = 1243,
    kIdRename = 1244,
    kIdDelete = 1245,
    kIdHelp = 1246,
    kIdChange = 1248,
    kIdDetailsGroup = 1250,
    kIdDetails = 1275,
    kIdEntries = 1276,
    kIdMask = 1382,
};

// Parallel to both tip tables: the nth id takes the nth text, and each table ends with a
// terminator (0 or nullptr).
const int kTipIds[] = {kIdClose,  kIdEntries, kIdRename, kIdDelete, kIdAdd, kIdHelp,
                       kIdChange, kIdDetails, kIdSelect, kIdMask,   0};
const char* const kCabinetTips[] = {
    "Click this button to close the dialog.",
    "This is a list of cabinets that you have access to. Select a cabinet to see details, change, rename or "
    "delete.",
    "Rename Button\n\nSelect a cabinet name and click this button to rename it.",
    "Delete Button\n\nSelect a cabinet name and click this button to delete it.",
    "Add Button\n\nClick this button to add a new cabinet.",
    "Help Button\n\nClick this button to display help.",
    "Change Button\n\nSelect a cabinet name and click this button to change details for the cabinet.",
    "Displays details of the selected cabinet.",
    "Enter a selection mask and then click this button to display matching cabinets.",
    "Enter a selection mask and then click the Select button to display matching cabinets.",
    nullptr,
};
const char* const kUserTips[] = {
    "Click this button to close the dialog.",
    "This is a list of users. Select a user to see details, change, rename or delete.",
    "Rename Button\n\nSelect a user and click this button to rename the user.",
    "Delete Button\n\nSelect a user and click this button to delete the user.",
    "Add Button\n\nClick this button to add a new user.",
    "Help Button\n\nClick this button to display help.",
    "Change Button\n\nSelect a user and click this button to change details or access rules for the user.",
    "Displays details of the selected user.",
    "Enter a selection mask and then click this button to display matching users.",
    "Enter a selection mask and then click the Select button to display matching users.",
    nullptr,
};

// Gives a widget its object name and control id and returns it, so that it can be made, named and
// stored in one expression.
template <class W>
W* Named(W* widget, const char* name, int id) {
    widget->setObjectName(QString::fromLatin1(name));
    SetControlId(widget, id);
    return widget;
}

// A flat, read-only list with single whole-row selection and clickable headers, which the
// column-click handlers use for sorting; first and second are the widths of columns 0 and 1.
QTreeView* ReportList(QWidget* parent, const char* name, int id, TextRowsModel* model, int first,
                      int second) {
    auto* view = Named(new QTreeView(parent), name, id);
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setUniformRowHeights(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setModel(model);
    view->header()->setSectionsClickable(true);
    view->header()->setStretchLastSection(true);
    view->setColumnWidth(0, first);
    view->setColumnWidth(1, second);
    return view;
}

// Wraps text in double quotes for messages and log lines, with no escaping; names used here have
// already been checked by SelectedName.
std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

}  // namespace

// kind_ is the user kind only for mode 1, and the cabinet kind for any other mode.
CManageAreasDialog::CManageAreasDialog(CQuarlowwApp& app, int mode, QWidget* parent)
    : QDialog(parent), app_(app), mode_(mode), kind_(mode == 1 ? kKindUser : kKindCabinet) {
    setObjectName(QStringLiteral("CManageAreasDialog"));
    setWindowTitle(QStringLiteral("Manage Cabinets or Users"));
    frame_ = std::make_unique<AdminRunnerFrame>(app_, *this);
    const bool users = mode_ == 1;

    entries_group_ = Named(new QGroupBox(this), "IDC_ENTRIES_GROUP", kIdEntriesGroup);
    mask_ = Named(new QComboBox(entries_group_), "IDC_MASK", kIdMask);
    mask_->setEditable(true);
    mask_->setInsertPolicy(QComboBox::NoInsert);
    select_ = Named(new QPushButton(QStringLiteral("Select"), entries_group_), "IDC_SELECT", kIdSelect);
    select_->setDefault(true);
    entries_ =
        new TextRowsModel(users ? QStringList{QStringLiteral("User"), QStringLiteral("Name")}
                                : QStringList{QStringLiteral("Cabinet"), QStringLiteral("Description")},
                          this);
    entry_view_ = ReportList(entries_group_, "IDC_ENTRIES", kIdEntries, entries_, 80, 200);
    change_ = Named(new QPushButton(QStringLiteral("Change..."), entries_group_), "IDC_CHANGE", kIdChange);
    delete_ = Named(new QPushButton(QStringLiteral("Delete"), entries_group_), "IDC_DELETE", kIdDelete);
    rename_ = Named(new QPushButton(QStringLiteral("Rename..."), entries_group_), "IDC_RENAME", kIdRename);
    add_ = Named(new QPushButton(QStringLiteral("Add..."), entries_group_), "IDC_ADD", kIdAdd);
    // The entry buttons start disabled; EndRetrieving enables Add, and a successful details fetch
    // enables the rest. None of them is auto-default, so Select remains the default button.
    for (QPushButton* b : {change_, delete_, rename_, add_}) {
        b->setEnabled(false);
        b->setAutoDefault(false);
    }

    details_group_ =
        Named(new QGroupBox(QStringLiteral("Details"), this), "IDC_DETAILS_GROUP", kIdDetailsGroup);
    details_ = new TextRowsModel({QStringLiteral("Attribute"), QStringLiteral("Value")}, this);
    details_view_ = ReportList(details_group_, "IDC_DETAILS", kIdDetails, details_, 80, 250);
    auto* help = Named(new QPushButton(QStringLiteral("Help"), this), "IDC_HELP", kIdHelp);
    auto* close = Named(new QPushButton(QStringLiteral("Close"), this), "IDC_CLOSE", kIdClose);
    help->setAutoDefault(false);
    close->setAutoDefault(false);

    auto* mask_row = new QHBoxLayout;
    mask_row->addWidget(new QLabel(QStringLiteral("Selection mask:"), entries_group_));
    mask_row->addWidget(mask_, 1);
    mask_row->addWidget(select_);
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {change_, delete_, rename_}) buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(add_);
    auto* list_row = new QHBoxLayout;
    list_row->addWidget(entry_view_, 1);
    list_row->addLayout(buttons);
    auto* entries_layout = new QVBoxLayout(entries_group_);
    entries_layout->addLayout(mask_row);
    entries_layout->addLayout(list_row);
    auto* details_layout = new QVBoxLayout(details_group_);
    details_layout->addWidget(details_view_);
    details_view_->setMaximumHeight(160);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(help);
    bottom->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(entries_group_, 1);
    layout->addWidget(details_group_);
    layout->addLayout(bottom);
    resize(520, 480);

    connect(select_, &QPushButton::clicked, this, [this] { OnSelect(); });
    connect(entry_view_, &QTreeView::clicked, this, [this](const QModelIndex& i) { OnClickEntry(i); });
    connect(entry_view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { OnCurrentEntry(); });
    connect(add_, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(change_, &QPushButton::clicked, this, [this] { OnChange(); });
    connect(rename_, &QPushButton::clicked, this, [this] { OnRename(); });
    connect(delete_, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(entry_view_->header(), &QHeaderView::sectionClicked, this,
            [this](int c) { OnEntryColumnClick(c); });
    connect(details_view_->header(), &QHeaderView::sectionClicked, this,
            [this](int c) { OnDetailsColumnClick(c); });
    // Close accepts the dialog, so DoModal returns IDOK; only the list reader's done(Rejected)
    // ends it with IDCANCEL.
    connect(close, &QPushButton::clicked, this, [this] { accept(); });
    connect(help, &QPushButton::clicked, this,
            [this] { ShowHelpTopic(this, mode_ == 1 ? kManageUsersHelpTopic : kManageCabinetsHelpTopic); });
}

CManageAreasDialog::~CManageAreasDialog() = default;

// Fills the controls before the event loop starts.
int CManageAreasDialog::DoModal() {
    OnInitDialog();
    return exec() == QDialog::Accepted ? static_cast<int>(engine::IDOK) : static_cast<int>(engine::IDCANCEL);
}

// With retrieving true, " - Retrieving Data" is added after the application's title prefix and the
// mode's name.
void CManageAreasDialog::SetCaption(bool retrieving) {
    const std::string what = mode_ == 1 ? " Manage Users" : " Manage Cabinets";
    setWindowTitle(
        QString::fromStdString(app_.title_prefix + what + (retrieving ? " - Retrieving Data" : "")));
}

void CManageAreasDialog::OnInitDialog() {
    SetCaption(true);
    // Cabinet mode fills the mask history from the application's colon-separated list; for
    // example, "a*:b*::c*" gives "a*" and "b*" and stops at the empty entry. When no colon is
    // left, substr with npos takes the rest of the text.
    if (mode_ == 0) {
        entries_group_->setTitle(QStringLiteral("Cabinets"));
        mask_->clear();
        // The history's entries up to the first empty one; it is read here, never written back.
        const std::string& history = app_.CabinetSelectionMaskHist;
        size_t start = 0;
        while (start < history.size()) {
            const size_t colon = history.find(':', start);
            const std::string entry =
                history.substr(start, colon == std::string::npos ? colon : colon - start);
            if (entry.empty()) break;
            mask_->addItem(QString::fromStdString(entry));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
        // The first history entry becomes the starting mask.
        if (mask_->count() > 0) mask_->setCurrentIndex(0);
    } else {
        entries_group_->setTitle(QStringLiteral("Users"));
        mask_->setEditText(QStringLiteral("*"));
    }
    InstallToolTips(this, kTipIds, mode_ == 1 ? kUserTips : kCabinetTips);
    SetSortArrow(entry_view_->header(), 0, 1, app_.GetComCtlVersion());
    SetSortArrow(details_view_->header(), 0, 1, app_.GetComCtlVersion());
    // Nothing is listed until the user asks.
}

// Only on the first show: the current size plus a fixed margin becomes the minimum size.
void CManageAreasDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (sized_) return;
    sized_ = true;
    setMinimumSize(size() + QSize(7, 35));
}

void CManageAreasDialog::keyPressEvent(QKeyEvent* event) {
    // Enter lists (as Select does) and keeps the dialog open.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OnSelect();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Moves the mask to the top of the history, dropping an exact, case-sensitive duplicate first; for
// example, with items "a*", "b*" and text "b*", the list becomes "b*", "a*".
void CManageAreasDialog::OnSelect() {
    const QString mask = mask_->currentText();
    const int at = mask_->findText(mask, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (at >= 0) mask_->removeItem(at);
    mask_->insertItem(0, mask);
    mask_->setCurrentIndex(0);
    ListEntries();
}

// Does nothing while another request is running. A mask with an unsafe character is refused with a
// message before anything is cleared.
void CManageAreasDialog::ListEntries() {
    if (app_.IsBusy()) return;
    const std::string mask = mask_->currentText().toStdString();
    if (auto c = FirstUnsafeCharacter(mask)) {
        engine::timed_message_box(InvalidCharacterText(*c, "selection mask"), engine::MB_OK, 0);
        return;
    }
    frame_->SetWaitCursor(true);
    // Clears the old listing, the details and details_shown_, so that the next row selection
    // fetches details again.
    listing_ = EntryListing{};
    entries_->Clear();
    details_group_->setTitle(QStringLiteral("Details"));
    details_->Clear();
    details_shown_ = false;
    RunPagedCommand(ListEntriesCommand(kind_, mask), Reader::kList, true, false);
    frame_->SetWaitCursor(false);
}

// Returns whether at least one request ran. Paging goes on only for a "cmd show " command whose
// reader returned a positive count; the details and check readers return 0 on success, so they use
// a single request. ShowEntries runs for the list reader even when no request ran, which shows an
// empty list. With end_of_run false, the caption and buttons stay in their retrieving state until
// a later EndRetrieving, for example the one reached through ListEntries.
bool CManageAreasDialog::RunPagedCommand(const std::string& command, Reader reader, bool end_of_run,
                                         bool quiet) {
    // Busy first: a refusal leaves the caption and the buttons as they were.
    if (!app_.BeginBusy(true)) return false;
    BeginRetrieving();
    bool ran = false;
    int asked = 0;
    std::string text = command;
    for (;;) {
        // A false return ends the loop; ran stays false if the first request fails.
        if (!app_.RunServerCommand(text, frame_.get(), false, quiet)) break;
        ran = true;
        int count = 0;
        switch (reader) {
            case Reader::kList:
                count = ParseListReply();
                break;
            case Reader::kDetails:
                count = ParseDetailsReply();
                break;
            case Reader::kCheck:
                count = CheckCommandReply();
                break;
        }
        if (command.compare(0, 9, "cmd show ") != 0 || count <= 0) break;
        // A server that repeats its count would keep us paging: the next page must lie beyond.
        asked = NextPageAfter(asked, count);
        // NextPageAfter returning 0 means there is no further page to ask for.
        if (asked == 0) break;
        text = PageCommand(command, asked);
    }
    app_.EndBusy();
    if (reader == Reader::kList) ShowEntries();
    if (end_of_run) EndRetrieving();
    return ran;
}

// Disables every button that acts on the server while a request runs.
void CManageAreasDialog::BeginRetrieving() {
    SetCaption(true);
    EnableEntryButtons(false);
    add_->setEnabled(false);
}

// The entry buttons stay disabled until a row's details have been fetched again.
void CManageAreasDialog::EndRetrieving() {
    SetCaption(false);
    EnableEntryButtons(false);
    add_->setEnabled(true);
}

void CManageAreasDialog::EnableEntryButtons(bool on) {
    for (QPushButton* b : {delete_, rename_, change_}) b->setEnabled(on);
}

// Reads the first transfer request. A nonzero return code closes the whole dialog as rejected.
// Otherwise the shared parser adds the rows to listing_ and returns the count that drives paging.
int CManageAreasDialog::ParseListReply() {
    const engine::TransferRequest& r = app_.requests[0];
    if (r.return_code != 0) {
        done(QDialog::Rejected);
        return 0;
    }
    return ::ParseListReply(kind_, r.listing_lines, listing_);
}

// Re-applies the sort column and direction the user chose last, because every listing arrives in
// server order.
void CManageAreasDialog::ShowEntries() {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(listing_.rows.size());
    for (const EntryRow& row : listing_.rows) rows.push_back({row.name, row.second});
    entries_->SetRows(std::move(rows));
    entries_->SortBy(entry_sort_column_, entry_ascending_);
}

// Replaces the details rows. It clears the arrow on the details sort column and resets the
// direction to ascending without re-sorting the model. It always returns 0, so details are never
// paged.
int CManageAreasDialog::ParseDetailsReply() {
    std::vector<std::vector<std::string>> rows;
    for (const AttributeRow& row : ::ParseDetailsReply(kind_, selected_name_, app_.requests[0].listing_lines))
        rows.push_back({row.attribute, row.value});
    details_->SetRows(std::move(rows));
    SetSortArrow(details_view_->header(), details_sort_column_, -1, app_.GetComCtlVersion());
    details_ascending_ = true;
    return 0;
}

// On success it marks cabinets as changed (cabinet mode only), logs pending_outcome_ at level 0
// and sets last_check_ to 0. On failure it sets last_check_ to 8, and OnRename reads that value
// after the command.
int CManageAreasDialog::CheckCommandReply() {
    engine::TransferRequest& r = app_.requests[0];
    if (r.return_code == 0) {
        if (mode_ == 0) app_.cabinets_changed = true;
        if (!pending_outcome_.empty()) {
            app_.AddMessage(pending_outcome_, 0);
            pending_outcome_.clear();
        }
        last_check_ = 0;
        return 0;
    }
    // The message lines are copied while app_.log_lock is held; the box is then shown from the
    // copy, after the lock is released.
    std::vector<std::string> lines;
    if (r.message_lines) {
        std::lock_guard<std::recursive_mutex> guard(app_.log_lock);
        lines = *r.message_lines;
    }
    // The failure is reported and logged only when ServerReplyText finds text in the lines; only
    // then is pending_outcome_ cleared.
    if (std::optional<std::string> text = ServerReplyText(lines)) {
        engine::timed_message_box(*text, engine::MB_OK, 0);
        app_.AddMessage(pending_outcome_ + " failed:" + *text, 1);
        pending_outcome_.clear();
    }
    last_check_ = 8;
    return 8;
}

// The column-0 text of the current row. A listed name with an unsafe character is refused with a
// message and gives no name, so no command is built from it.
std::optional<std::string> CManageAreasDialog::SelectedName() {
    const QModelIndex current = entry_view_->currentIndex();
    if (!current.isValid()) return std::nullopt;
    const std::string name = entries_->Text(static_cast<size_t>(current.row()), 0);
    // A name the server listed may hold what would end its quotes early in a command.
    if (auto c = FirstUnsafeCharacter(name)) {
        engine::timed_message_box(InvalidCharacterText(*c, mode_ == 1 ? "userid" : "Cabinet name"),
                                  engine::MB_OK, 0);
        return std::nullopt;
    }
    return name;
}

// Clicking a row that is already current emits no currentRowChanged; calling OnCurrentEntry here
// lets such a click retry a details fetch that failed.
void CManageAreasDialog::OnClickEntry(const QModelIndex& index) {
    if (!index.isValid()) return;
    entry_view_->setCurrentIndex(index);
    OnCurrentEntry();
}

void CManageAreasDialog::OnCurrentEntry() {
    // A request runs its own event loop: a row reached meanwhile (a key held down) is taken up by
    // the loop below once the request has ended, never by a second request beside it.
    if (following_current_) return;
    following_current_ = true;
    std::string asked;
    // Loops until the current row's details are shown. For example, if A is fetched and the
    // current row moves to B meanwhile, the second pass fetches B, and the third pass finds B
    // already shown and equal to asked, so the loop stops. A failed fetch also ends the loop.
    while (ShowCurrentDetails()) {
        if (selected_name_ == asked) break;
        asked = selected_name_;
    }
    following_current_ = false;
}

// Returns true when the current row's details are on show. An already-shown row is not fetched
// again.
bool CManageAreasDialog::ShowCurrentDetails() {
    const QModelIndex current = entry_view_->currentIndex();
    if (!current.isValid()) {
        EnableEntryButtons(false);
        return false;
    }
    const std::string listed = entries_->Text(static_cast<size_t>(current.row()), 0);
    if (details_shown_ && listed == selected_name_) {
        EnableEntryButtons(true);
        return true;
    }
    // Cleared before the fetch, so that a refused or failed fetch leaves nothing marked as shown.
    details_shown_ = false;
    const std::optional<std::string> name = SelectedName();
    if (!name) {
        EnableEntryButtons(false);
        return false;
    }
    selected_name_ = *name;
    details_->Clear();
    details_group_->setTitle(QString::fromStdString("Details for " + selected_name_));
    if (!RunPagedCommand(DetailsCommand(kind_, selected_name_), Reader::kDetails, true, false)) {
        EnableEntryButtons(false);
        return false;
    }
    details_shown_ = true;
    EnableEntryButtons(true);
    return true;
}

// Users are added by CNewUserDialog itself, and the list is refreshed only after OK. For cabinets,
// the dialog reopens with what was typed whenever no request ran, until one runs or the user
// cancels; the list is refreshed either way.
void CManageAreasDialog::OnAdd() {
    if (mode_ == 1) {
        CNewUserDialog dialog(app_, this);
        if (dialog.DoModal() == static_cast<int>(engine::IDOK)) ListEntries();
        return;
    }
    std::string name, description;
    for (;;) {
        CNewAreaDialog dialog(this);
        dialog.name = name;
        dialog.description = description;
        if (dialog.DoModal() != static_cast<int>(engine::IDOK)) break;
        name = dialog.name;
        description = dialog.description;
        pending_outcome_ = "Add " + kind_ + " " + Quoted(name);
        if (RunPagedCommand(AddAreaCommand(name, description), Reader::kCheck, false, true)) break;
    }
    ListEntries();
}

void CManageAreasDialog::OnChange() {
    // The fields come from the details of the row the command acts on, never of another.
    if (!ShowCurrentDetails()) return;
    const std::optional<std::string> name = SelectedName();
    if (!name || *name != selected_name_) return;
    const size_t row = static_cast<size_t>(entry_view_->currentIndex().row());
    if (mode_ == 1) {
        CNewUserDialog dialog(app_, this);
        NewUserState& s = dialog.state();
        s.change_mode = true;
        s.userid = *name;
        // Each user field is filled from the detail whose attribute begins with its prefix; for
        // example, "email address" fills email. A later matching row overwrites an earlier one.
        struct Field {
            const char* prefix;
            std::string UserFieldValues::*member;
        } fields[] = {
            {"position", &UserFieldValues::position}, {"name", &UserFieldValues::name},
            {"location", &UserFieldValues::location}, {"telephone", &UserFieldValues::telephone},
            {"email", &UserFieldValues::email},       {"validfrom", &UserFieldValues::valid_from},
            {"validto", &UserFieldValues::valid_to},
        };
        // Strips spaces and tabs at both ends; for example, "  x\t" becomes "x", and an all-blank
        // value becomes empty.
        auto trimmed = [](std::string v) {
            const size_t first = v.find_first_not_of(" \t");
            if (first == std::string::npos) return std::string();
            return v.substr(first, v.find_last_not_of(" \t") - first + 1);
        };
        for (const std::vector<std::string>& detail : details_->rows()) {
            const std::string& attribute = detail[0];
            const std::string value = trimmed(detail.size() > 1 ? detail[1] : std::string());
            for (const Field& f : fields)
                if (attribute.rfind(f.prefix, 0) == 0) s.values.*f.member = value;
            // suspended is true only when the status value begins with "suspend".
            if (attribute.rfind("status", 0) == 0) s.values.suspended = value.rfind("suspend", 0) == 0;
        }
        // The user dialog sends its own commands, so the list is refreshed whatever it returns.
        dialog.DoModal();
        ListEntries();
        return;
    }
    // A cabinet's description comes from column 1 of its list row; only the name and description
    // are edited, and the same reopen loop as OnAdd is used.
    std::string description = entries_->Text(row, 1);
    for (;;) {
        CNewAreaDialog dialog(this);
        dialog.change_mode = true;
        dialog.name = *name;
        dialog.description = description;
        if (dialog.DoModal() != static_cast<int>(engine::IDOK)) break;
        description = dialog.description;
        pending_outcome_ = "Changed Cabinet " + Quoted(*name);
        if (RunPagedCommand(AlterAreaCommand(*name, description), Reader::kCheck, false, true)) break;
    }
    ListEntries();
}

void CManageAreasDialog::OnRename() {
    const std::optional<std::string> old_name = SelectedName();
    if (!old_name) return;
    CRenameAreaDialog dialog(this);
    dialog.caption = "Rename " + kind_;
    dialog.prompt = "Enter new name for " + kind_ + " " + *old_name;
    if (dialog.DoModal() != static_cast<int>(engine::IDOK)) return;
    const std::string& new_name = dialog.new_name;
    pending_outcome_ = "Rename " + kind_ + " " + Quoted(*old_name) + " to " + Quoted(new_name);
    // Preset to failure, so that a rename whose reply never reaches CheckCommandReply (a busy
    // refusal or a failed request) also skips the schedule step.
    last_check_ = 8;
    RunPagedCommand(RenameEntryCommand(kind_, *old_name, new_name), Reader::kCheck, false, true);
    // The schedules follow a rename the server made, never one it refused.
    const std::string field = mode_ == 1 ? "userid" : "cabinet";
    // A false final argument to ChangeScheduleItems only asks whether any schedule uses the old
    // name; only after the user answers yes is it called with true to make the change.
    if (last_check_ == 0 && app_.ChangeScheduleItems(field, *old_name, new_name, false) &&
        engine::timed_message_box("Do you want to change references to " + kind_ + " " + Quoted(*old_name) +
                                      " to " + Quoted(new_name) + " in all schedules?",
                                  engine::MB_YESNO | engine::MB_ICONQUESTION, 0) == engine::IDYES)
        app_.ChangeScheduleItems(field, *old_name, new_name, true);
    ListEntries();
}

void CManageAreasDialog::OnDelete() {
    const std::optional<std::string> name = SelectedName();
    if (!name) return;
    // The question notes when schedules use the entry; the same ChangeScheduleItems call with
    // false is used for that check.
    std::string question = "Do you really want to delete " + kind_ + " " + Quoted(*name);
    if (mode_ == 1) {
        if (app_.ChangeScheduleItems("userid", *name, *name, false))
            question += "\nUser is used in one or more schedules.";
    } else if (app_.ChangeScheduleItems("cabinet", *name, *name, false)) {
        question += "\nCabinet is used in one or more schedules.";
    }
    if (engine::timed_message_box(question, engine::MB_YESNO | engine::MB_ICONQUESTION, 0) == engine::IDYES) {
        pending_outcome_ = "Delete " + kind_ + " " + Quoted(*name);
        RunPagedCommand(RemoveEntryCommand(kind_, *name, app_.type), Reader::kCheck, false, true);
    }
    // Cleared whether or not the user confirmed, so an unlogged outcome cannot carry over to a
    // later command.
    pending_outcome_.clear();
    ListEntries();
}

// Clears the arrow on the old column. Clicking the same column reverses the direction; another
// column starts ascending. For example, column 0 ascending, then a click on 0 gives descending,
// and a click on 1 gives ascending on column 1.
void CManageAreasDialog::Sort(QTreeView* view, TextRowsModel* model, int column, int& sort_column,
                              bool& ascending) {
    frame_->SetWaitCursor(true);
    SetSortArrow(view->header(), sort_column, -1, app_.GetComCtlVersion());
    ascending = column == sort_column ? !ascending : true;
    sort_column = column;
    model->SortBy(column, ascending);
    // Down while ascending, up while descending.
    SetSortArrow(view->header(), column, ascending ? 1 : 0, app_.GetComCtlVersion());
    frame_->SetWaitCursor(false);
}

// Sorting the entries also fixes the order ShowEntries re-applies after each listing.
void CManageAreasDialog::OnEntryColumnClick(int column) {
    Sort(entry_view_, entries_, column, entry_sort_column_, entry_ascending_);
}

// The details state is reset to ascending on every details fetch.
void CManageAreasDialog::OnDetailsColumnClick(int column) {
    Sort(details_view_, details_, column, details_sort_column_, details_ascending_);
}
