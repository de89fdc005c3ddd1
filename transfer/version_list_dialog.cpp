/*
 * Shows the versions the archive server keeps of one file in a four-column list. It turns the
 * user's choice either into fields of the shared VersionListState or into a run of delete
 * requests. The constructor only builds widgets; DoModal runs OnInitDialog once before exec, which
 * lists the server folder through the application's first request, fills the rows and sets the
 * texts for the mode. OnOK records one row into the state and closes with IDOK, or, in delete
 * mode, calls DeleteVersions, which sends one "del" request per selected row and leaves the dialog
 * open. The items of list_ are added in the order of rows_, so an item's index is also its index
 * into rows_.
 */
#include "transfer/version_list_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "app/application.h"
#include "app/cabinet.h"
#include "app/command_runner.h"
#include "app/dialog_support.h"
#include "app/messages_dialog_port.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "engine/transferrequest.h"
#include "transfer/get_batch.h"

namespace {

// The ids and texts line up entry for entry, and each list is closed by 0 or nullptr, so a new
// control needs an entry at the same place in both.
const int kToolTipIds[] = {IDC_VLIST_LIST, IDC_VLIST_OK,       IDC_VLIST_CANCEL,
                           IDC_VLIST_HELP, IDC_VLIST_MESSAGES, 0};
const char* const kToolTipTexts[] = {
    "This is a list of the versions of the file held on the archive server. Select the version that you want "
    "to "
    "process.",
    "Click here once you have selected a version of the file.",
    "Cancel Button\n\nClick here to cancel the transfer and close the dialog.",
    "Help Button\n\nClick here to display help for this dialog.",
    "Messages Button\n\nClick here to display error messages.",
    nullptr};

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Tags a new widget with its control id and returns it, so creating, tagging and storing fit in
// one expression; Control later finds widgets by this id.
template <class W>
W* WithId(W* widget, int id) {
    SetControlId(widget, id);
    return widget;
}

// Falls back to the application's Cabinet when the current selection has no cabinet part (an empty
// string).
std::string CurrentCabinet(const CQuarlowwApp& app) {
    const std::string selected = CQuarlowwApp::GetCabinetPart(app.GetCurrentSelection());
    return selected.empty() ? app.Cabinet : selected;
}

}  // namespace

// Only builds the widgets; nothing is read from the server until OnInitDialog. The selection mode
// is fixed here from state_.multiple.
CVersionListDialog::CVersionListDialog(CQuarlowwApp& app, VersionListState& state, QWidget* parent)
    : QDialog(parent), app_(app), state_(state) {
    setObjectName(QStringLiteral("CVersionListDialog"));
    auto* outer = new QVBoxLayout(this);
    instruction_ = WithId(new QLabel(QStringLiteral("Filename")), IDC_VLIST_TEXT);
    outer->addWidget(instruction_);
    list_ = WithId(new QTreeWidget, IDC_VLIST_LIST);
    list_->setRootIsDecorated(false);
    list_->setAllColumnsShowFocus(true);
    // With state_.multiple the user can select several rows, otherwise only one.
    list_->setSelectionMode(state_.multiple ? QAbstractItemView::ExtendedSelection
                                            : QAbstractItemView::SingleSelection);
    list_->setHeaderLabels({QStringLiteral("Version"), QStringLiteral("Size"), QStringLiteral("Modified"),
                            QStringLiteral("Captured")});
    // The two time columns get at least what TimeColumnWidth reports, so 140 is kept only when it
    // is the larger; Version and Size keep their fixed 120 and 60.
    const int widths[] = {120, 60, 140, 140};
    for (int c = 0; c < 4; ++c)
        list_->setColumnWidth(c, c < 2 ? widths[c] : std::max(widths[c], TimeColumnWidth(list_)));
    list_->header()->setSortIndicatorShown(true);
    list_->header()->setSortIndicator(0, Qt::AscendingOrder);
    outer->addWidget(list_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    ok_button_ = WithId(new QPushButton(QStringLiteral("OK")), IDC_VLIST_OK);
    auto* cancel = WithId(new QPushButton(QStringLiteral("Cancel")), IDC_VLIST_CANCEL);
    messages_button_ = WithId(new QPushButton(QStringLiteral("Messages")), IDC_VLIST_MESSAGES);
    auto* help = WithId(new QPushButton(QStringLiteral("Help")), IDC_VLIST_HELP);
    // Auto-default is turned off on every button so that OK, made default below, is the only
    // button that Enter presses.
    for (QPushButton* b : {ok_button_, cancel, messages_button_, help}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    ok_button_->setDefault(true);
    outer->addLayout(buttons);
    connect(ok_button_, &QPushButton::clicked, this, &CVersionListDialog::OnOK);
    // IDCANCEL becomes the value DoModal returns from exec.
    connect(cancel, &QPushButton::clicked, this, [this] { done(static_cast<int>(engine::IDCANCEL)); });
    connect(messages_button_, &QPushButton::clicked, this, [this] {
        if (app_.messages_dialog) app_.messages_dialog->ShowMessagesDialog();
    });
    connect(help, &QPushButton::clicked, this, [this] {
        ShowHelpTopic(this, state_.delete_mode ? "DeletePreviousVersion.htm" : "SelectPreviousVersion.htm");
    });
    // OK tracks the selection: it is enabled only while at least one row is selected, and
    // OnInitDialog starts with none.
    connect(list_, &QTreeWidget::itemSelectionChanged, this,
            [this] { ok_button_->setEnabled(!list_->selectedItems().isEmpty()); });
}

// Searches every descendant widget, not just direct children, and returns the first one carrying
// the id; null when none does.
QWidget* CVersionListDialog::Control(int id) const {
    for (QWidget* w : findChildren<QWidget*>())
        if (ControlId(w) == id) return w;
    return nullptr;
}

// OnInitDialog runs only on the first DoModal, so a second call reuses the rows already listed
// instead of asking the server again.
int CVersionListDialog::DoModal() {
    if (!initialised_) OnInitDialog();
    return exec();
}

// The server is listed only when the application agrees to go busy; otherwise the list stays
// empty.
void CVersionListDialog::OnInitDialog() {
    initialised_ = true;
    if (app_.BeginBusy(true)) {
        engine::TransferRequest& r = app_.requests[0];
        const std::string path = GetServerName(app_.GetServerFolder(), "\\" + state_.file_name);
        if (app_.ListServerFolder(CurrentCabinet(app_), path, nullptr, true, true, 0) &&
            !app_.transfer().IsCancelled())
            rows_ = FillVersionList(r.listing_lines, app_.date_order < 0 ? 0 : app_.date_order);
        // The listing lines are cleared from the shared request even after a failed or cancelled
        // listing.
        r.listing_lines.clear();
        app_.EndBusy();
    }
    // Items are appended in rows_ order, which SelectedRows and OnOK depend on to map an item back
    // to its row.
    for (const VersionRow& row : rows_) {
        auto* item = new QTreeWidgetItem(list_);
        item->setText(0, Q(row.version));
        item->setText(1, Q(row.size));
        item->setText(2, Q(row.modified));
        item->setText(3, Q(row.captured));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    // No row is chosen until the user chooses one, also when the list takes the focus.
    list_->setCurrentItem(nullptr);
    list_->clearSelection();
    // The list takes the focus only when clicked.
    list_->setFocusPolicy(Qt::ClickFocus);
    InstallToolTips(this, kToolTipIds, kToolTipTexts);
    std::string caption;
    // The mode chooses the instruction text and caption and, for delete, relabels OK as "Delete".
    if (state_.delete_mode) {
        instruction_->setText(Q("Select the versions of " + state_.file_name + " to delete."));
        caption = "Select versions to delete";
        ok_button_->setText(QStringLiteral("Delete"));
    } else if (state_.restore) {
        instruction_->setText(Q("Select the version of " + state_.file_name + " to restore."));
        caption = "Select version to restore";
    } else {
        instruction_->setText(Q("Select the version of " + state_.file_name + " to transfer."));
        caption = "Select version to transfer";
    }
    setWindowTitle(Q(app_.title_prefix + " " + caption));
    // Messages stays disabled until a delete fails, and OK until a row is selected.
    messages_button_->setEnabled(false);
    ok_button_->setEnabled(false);
}

// Returns the indices of the selected top-level items in ascending order; they double as indices
// into rows_.
std::vector<int> CVersionListDialog::SelectedRows() const {
    std::vector<int> rows;
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (list_->topLevelItem(i)->isSelected()) rows.push_back(i);
    return rows;
}

// With nothing selected a timed box is shown and the dialog stays open.
void CVersionListDialog::OnOK() {
    const std::vector<int> rows = SelectedRows();
    if (rows.empty()) {
        engine::timed_message_box(
            state_.delete_mode
                ? std::string("Please select one or more versions to delete.")
                : std::string("Please select a version to ") + (state_.restore ? " restore." : " transfer."),
            engine::MB_OK, 0);
        return;
    }
    if (state_.delete_mode) {
        DeleteVersions();
        return;
    }
    // With several rows chosen the later one counts.
    const VersionRow& row = rows_[static_cast<size_t>(rows.back())];
    // Only version, size and modified go back to the state; the captured time does not.
    state_.version = row.version;
    state_.size = row.size;
    state_.modified = row.modified;
    done(static_cast<int>(engine::IDOK));
}

// Needs both the busy state and the interactive request; if the claim fails, busy is released
// again. Request 0 is set up once for the batch, and each selected row then becomes one step.
void CVersionListDialog::DeleteVersions() {
    messages_button_->setEnabled(false);
    if (!app_.BeginBusy(true)) return;
    if (!app_.ClaimInteractiveRequest()) {
        app_.EndBusy();
        return;
    }
    const std::vector<int> rows = SelectedRows();
    const std::string cabinet = CurrentCabinet(app_);
    engine::TransferRequest& r = app_.requests[0];
    r.function = "del";
    app_.FillLogonFields(&r);
    // Any pass phrase left in the shared request from an earlier run is cleared.
    r.passphrase.clear();
    app_.ResetLastMessages();
    r.file_count = static_cast<int32_t>(rows.size());
    r.file_number = 0;
    r.batch_bytes_total = 0;
    r.batch_bytes_done = 0;
    r.server_name = GetServerName(app_.GetServerFolder(), "\\" + state_.file_name);
    r.callback_data = &r;
    const CCabinet* found = app_.FindCabinet(cabinet);
    // For a local cabinet a staging drive must be found and pass CheckStagingDrive; otherwise stop
    // is set, the loop never runs and only EndBusy follows.
    const bool local = found && found->IsLocal();
    bool stop = false;
    if (local) {
        const std::string drive = app_.GetStagingDrive(true);
        if (drive.empty() || !app_.CheckStagingDrive(drive, true))
            stop = true;
        else
            r.staging_folder = drive;
    }
    for (size_t i = 0; i < rows.size() && !stop; ++i) {
        r.function = "del";
        // The version is cut to its first seven characters; for example, a version "ABCDEFGHIJ" is
        // sent as "VERSION(ABCDEFG)".
        r.option_text = "VERSION(" + rows_[static_cast<size_t>(rows[i])].version.substr(0, 7) + ")";
        r.area = cabinet;
        r.class_ = app_.type;
        r.flags = local ? static_cast<uint32_t>(engine::TF_LOCAL_STORAGE) : 0u;
        // The message lines are cleared under the application's log lock before each step.
        if (r.message_lines) {
            std::lock_guard<std::recursive_mutex> guard(app_.log_lock);
            r.message_lines->clear();
        }
        r.file_number = r.file_number + 1;
        CTransfer& runner = app_.transfer();
        runner.owner = nullptr;
        runner.request = &r;
        // A non-zero Execute ends the loop without a box. A failed or cancelled reply shows a box
        // and enables Messages. Either way, the versions already deleted stay deleted.
        if (runner.Execute() != 0) break;
        runner.WaitForReply();
        if (r.return_code != 0 || runner.IsCancelled()) {
            engine::timed_message_box("Delete failed. See messages for details", engine::MB_ICONEXCLAMATION,
                                      0);
            messages_button_->setEnabled(true);
            break;
        }
        // Only a successful deletion marks the server file list for reloading.
        app_.reload_server_files = true;
    }
    app_.EndBusy();
}
