/*
 * Builds and runs the DocLink Details dialog: the constructor lays out the link field, a status
 * line, read-only file fields, a hidden one-row list and six action buttons. DoModal runs
 * OnInitDialog once, and that resolves the link through ShowDocLinkDetails; Refresh re-reads the
 * link field and resolves again. ShowDocLinkDetails fills file_ from the resolver's reply and
 * line_ from a server listing of the file, and every action works from those two members. Restore,
 * Transfer and Delete lend the app's drag list a single record through SourceRows for the length
 * of their run. Each action that runs closes the dialog with IDOK.
 */
#include "transfer/doclink_dialog.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <functional>

#include "app/application.h"
#include "app/dialog_support.h"
#include "app/server_error.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "transfer/transfer_dialogs.h"

namespace {

// The id and text arrays are paired by position, as their texts show, and each ends in a 0 or
// nullptr terminator. An entry added to one needs its partner at the same index in the other.
const int kToolTipIds[] = {IDC_DOCLINK_LINK,
                           IDC_DOCLINK_REFRESH,
                           IDC_DOCLINK_CLOSE,
                           IDC_DOCLINK_OPEN,
                           IDC_DOCLINK_RESTORE,
                           IDC_DOCLINK_TRANSFER,
                           IDC_DOCLINK_NOTEPAD,
                           IDC_DOCLINK_DELETE,
                           IDC_DOCLINK_OPEN_CABINET,
                           IDC_DOCLINK_HELP,
                           0};
const char* const kToolTipTexts[] = {
    "Enter the the DocLink value for the file that you want to process.",
    "Refreh Button\n\nClick here to refresh information about the file.",
    "Close Button\n\nClick here to close the dialog.",
    "Open Button\n\nClick here to open the document with it's default program.",
    "Restore Button\n\nClick here to restore the file.",
    "Transfer Button\n\nClick here to transfer the file to your pc.",
    "View with Notepad Button\n\nClick here to view the file with Notepad.",
    "Delete Button\n\nClick here to delete the file.",
    "Open Cabinet Button\n\nClick here to open the cabinet containing the file.",
    "Help Button\n\nClick here for help.",
    nullptr};

// Converts with QString::fromStdString, so the bytes are read as UTF-8.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Tags a widget with a control id and hands it back, so that creating, tagging and storing a
// widget fit in one expression; Control(id) later finds widgets by that id.
template <class W>
W* WithId(W* widget, int id) {
    SetControlId(widget, id);
    return widget;
}

// The drag state the retrieving and delete dialogs read, set for one run and given back after it,
// so that the main window's own selection is as it was.
class SourceRows {
  public:
    // Saves the app's current drag list before replacing it with the one row, so that the
    // destructor can put it back.
    SourceRows(CQuarlowwApp& app, CQuarlowwApp::ServerFileRecord row)
        : app_(app), saved_(app.DragServerFiles()) {
        app_.SetDragServerFiles({std::move(row)});
    }
    // Runs at the end of the enclosing scope, including during stack unwinding, so the main
    // window's drag list is restored however the dialog run ends.
    ~SourceRows() { app_.SetDragServerFiles(std::move(saved_)); }
    SourceRows(const SourceRows&) = delete;
    SourceRows& operator=(const SourceRows&) = delete;

  private:
    CQuarlowwApp& app_;
    std::vector<CQuarlowwApp::ServerFileRecord> saved_;
};

// The server's own word on the last request that failed, when the resolution gave no reason.
std::string LastServerReason(CQuarlowwApp& app) {
    // Reads request slot 0, which ShowDocLinkDetails also uses for its listing.
    engine::TransferRequest& r = app.requests[0];
    std::vector<std::string> lines;
    if (r.message_lines) {
        // The message lines are copied under the log lock, and the lock is released only when
        // LockLog reported taking it.
        const bool locked = app.LockLog();
        lines = *r.message_lines;
        if (locked) app.UnlockLog();
    }
    const ServerError e = ClassifyServerError(lines, r.return_code, r.flags, r.enterprise, r.new_enterprise);
    // Prefers the classified detail and falls back to the server's raw message when the detail is
    // empty.
    return e.detail.empty() ? e.server_message : e.detail;
}

}  // namespace

CDoclinkDialog::CDoclinkDialog(CQuarlowwApp& app, const std::string& link, QWidget* parent)
    : QDialog(parent), app_(app), link_(link) {
    setObjectName(QStringLiteral("CDoclinkDialog"));
    setWindowTitle(QStringLiteral("DocLink Details"));
    auto* outer = new QVBoxLayout(this);

    auto* link_row = new QHBoxLayout;
    link_row->addWidget(new QLabel(QStringLiteral("DocLink:")));
    // Pre-filled with the constructor's link; OnRefresh reads this field back into link_.
    link_edit_ = WithId(new QLineEdit(Q(link)), IDC_DOCLINK_LINK);
    link_edit_->setMinimumWidth(320);
    link_row->addWidget(link_edit_, 1);
    auto* refresh = WithId(new QPushButton(QStringLiteral("Refresh")), IDC_DOCLINK_REFRESH);
    auto* close = WithId(new QPushButton(QStringLiteral("Close")), IDC_DOCLINK_CLOSE);
    link_row->addWidget(refresh);
    link_row->addWidget(close);
    outer->addLayout(link_row);
    status_ = WithId(new QLabel, IDC_DOCLINK_STATUS);
    status_->setWordWrap(true);
    // Room for the failure line and the server's reason, so that a failure never cuts its text.
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Three line heights: the failure text ends in a newline, and the reason follows it.
    status_->setMinimumHeight(status_->fontMetrics().lineSpacing() * 3);
    outer->addWidget(status_);

    auto* group = new QGroupBox(QStringLiteral("File Information"));
    auto* grid = new QGridLayout(group);
    file_edit_ = WithId(new QPlainTextEdit, IDC_DOCLINK_FILE);
    file_edit_->setReadOnly(true);
    file_edit_->setMaximumHeight(56);
    cabinet_edit_ = WithId(new QLineEdit, IDC_DOCLINK_CABINET);
    enterprise_edit_ = WithId(new QLineEdit, IDC_DOCLINK_ENTERPRISE);
    cabinet_edit_->setReadOnly(true);
    enterprise_edit_->setReadOnly(true);
    // The "Static" placeholders are overwritten by ShowDocLinkDetails, which runs in OnInitDialog
    // before exec.
    modified_ = WithId(new QLabel(QStringLiteral("Static")), IDC_DOCLINK_MODIFIED);
    captured_ = WithId(new QLabel(QStringLiteral("Static")), IDC_DOCLINK_CAPTURED);
    size_ = WithId(new QLabel(QStringLiteral("Static")), IDC_DOCLINK_SIZE);
    // The add lambda captures row by reference: each call puts the label in column 0 and the field
    // in column 1, then moves to the next row.
    int row = 0;
    const auto add = [&](const char* label, QWidget* field) {
        grid->addWidget(new QLabel(QString::fromLatin1(label)), row, 0, Qt::AlignTop);
        grid->addWidget(field, row++, 1);
    };
    add("File:", file_edit_);
    add("Cabinet:", cabinet_edit_);
    add("Enterprise:", enterprise_edit_);
    add("Modified:", modified_);
    add("Captured:", captured_);
    add("Size:", size_);
    outer->addWidget(group);

    // The one-row source list of the retrieving and delete dialogs, in the server list's columns.
    list_ = WithId(new QTreeWidget, IDC_DOCLINK_LIST);
    // Never shown; FillHiddenList fills it with the file's single row in the server list's
    // columns.
    list_->hide();
    outer->addWidget(list_);

    auto* buttons = new QHBoxLayout;
    const struct {
        int id;
        const char* text;
    } kActions[6] = {{IDC_DOCLINK_OPEN, "Open..."},         {IDC_DOCLINK_RESTORE, "Restore ..."},
                     {IDC_DOCLINK_TRANSFER, "Transfer..."}, {IDC_DOCLINK_NOTEPAD, "View with notepad"},
                     {IDC_DOCLINK_DELETE, "Delete..."},     {IDC_DOCLINK_OPEN_CABINET, "Open cabinet"}};
    // The index into actions_ matters: the connections below assume 0 Open, 1 Restore, 2 Transfer,
    // 3 Notepad, 4 Delete, 5 Open cabinet, and EnableActions switches all six together.
    for (int i = 0; i < 6; ++i) {
        actions_[i] = WithId(new QPushButton(QString::fromLatin1(kActions[i].text)), kActions[i].id);
        // With autoDefault off, and Refresh made the default button, pressing Enter in the link
        // field refreshes instead of firing an action.
        actions_[i]->setAutoDefault(false);
        buttons->addWidget(actions_[i]);
    }
    auto* help = WithId(new QPushButton(QStringLiteral("Help")), IDC_DOCLINK_HELP);
    help->setAutoDefault(false);
    buttons->addWidget(help);
    outer->addLayout(buttons);
    close->setAutoDefault(false);
    refresh->setDefault(true);

    // Refresh and the actions work on the file shown and reach the server: while a request runs
    // (one of this dialog's own, as Open cabinet's listings of the main window's panes) they are
    // refused, as the main window's panes refuse their input, so that none empties what the
    // waiting one holds.
    const auto when_idle = [this](std::function<void()> action) {
        // The busy check runs when the button is clicked, not when it is connected; Close and Help
        // are not wrapped, so they work even while a request runs.
        return [this, action] {
            if (!app_.RefusedWhileBusy()) action();
        };
    };
    connect(refresh, &QPushButton::clicked, this, when_idle([this] { OnRefresh(); }));
    // Close ends the dialog with IDCANCEL; every action handler ends it with IDOK.
    connect(close, &QPushButton::clicked, this, [this] { done(static_cast<int>(engine::IDCANCEL)); });
    connect(actions_[0], &QPushButton::clicked, this, when_idle([this] { OnOpen(false); }));
    connect(actions_[1], &QPushButton::clicked, this, when_idle([this] { OpenRetrieveDialog(true); }));
    connect(actions_[2], &QPushButton::clicked, this, when_idle([this] { OpenRetrieveDialog(false); }));
    connect(actions_[3], &QPushButton::clicked, this, when_idle([this] { OnOpen(true); }));
    connect(actions_[4], &QPushButton::clicked, this, when_idle([this] { OnDelete(); }));
    connect(actions_[5], &QPushButton::clicked, this, when_idle([this] { OnOpenCabinet(); }));
    connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kDocLinkHelpPage); });
}

QWidget* CDoclinkDialog::Control(int id) const {
    // findChildren searches all descendants, not only direct children, and the first widget with a
    // matching id wins; nullptr when none matches.
    for (QWidget* w : findChildren<QWidget*>())
        if (ControlId(w) == id) return w;
    return nullptr;
}

int CDoclinkDialog::DoModal() {
    // Initialisation happens only on the first DoModal, so a second DoModal keeps the last shown
    // state; calling exec directly would skip it.
    if (!initialised_) OnInitDialog();
    return exec();
}

void CDoclinkDialog::OnInitDialog() {
    initialised_ = true;
    ShowDocLinkDetails();
    InstallToolTips(this, kToolTipIds, kToolTipTexts);
    // Replaces the constructor's plain title with one carrying the application's prefix.
    setWindowTitle(Q(app_.title_prefix + " DocLink Details"));
}

void CDoclinkDialog::EnableActions(bool enable) {
    for (QPushButton* b : actions_) b->setEnabled(enable);
}

bool CDoclinkDialog::ShowDocLinkDetails() {
    // Both members and the list are cleared first, so a failed resolution leaves empty fields and
    // no stale data for the actions.
    file_ = DocLinkFile{};
    line_ = DocLinkLine{};
    list_->clear();
    const auto show = [this] {
        file_edit_->setPlainText(Q(file_.file));
        cabinet_edit_->setText(Q(file_.cabinet));
        enterprise_edit_->setText(Q(file_.enterprise));
        modified_->setText(Q(line_.modified));
        captured_->setText(Q(line_.captured));
        size_->setText(Q(line_.size));
    };
    // With an empty link, no request is made: the prompt text is shown and the actions are
    // disabled.
    if (link_.empty()) {
        status_->setText(QString::fromLatin1(kDocLinkEnterText));
        EnableActions(false);
        show();
        return false;
    }
    std::string reason;
    // The resolver may fill reason itself; if it does, that reason takes precedence over any found
    // later.
    const std::string reply = app_.ResolveDocLink(link_, nullptr, true, &reason);
    std::optional<std::string> line;
    // A reply with fewer than three quoted texts leaves file_ empty and line unset, so control
    // takes the failure path.
    if (const std::optional<DocLinkFile> found = ParseDocLinkReply(reply)) {
        file_ = *found;
        // If the busy state cannot be entered, no listing is made and line stays unset; EndBusy is
        // called only on the branch where BeginBusy succeeded.
        if (app_.BeginBusy(true)) {
            engine::TransferRequest& r = app_.requests[0];
            if (app_.ListServerFolder(file_.cabinet, file_.file, nullptr, false, true, 0))
                line = DocLinkFileLine(r.listing_lines);
            // The listing is cleared from the shared request slot whether or not a line was found.
            r.listing_lines.clear();
            // The request's error detail is used only when there is no line and the resolver gave
            // no reason.
            if (!line && reason.empty()) reason = r.error_detail;
            app_.EndBusy();
        }
    }
    if (!line) {
        // Last resort: the classified reason from the last failed server request.
        if (reason.empty()) reason = LastServerReason(app_);
        // For example, a reason of "not found" shows "Unable to retrieve details for DocLink:"
        // with "not found" on the next line.
        status_->setText(Q(kDocLinkFailureText + reason));
        EnableActions(false);
        show();
        return false;
    }
    // Reached only with a listing line, so line_, the hidden list and the enabled actions all
    // describe the same file.
    line_ = ReadDocLinkLine(*line);
    FillHiddenList();
    status_->clear();
    EnableActions(true);
    show();
    return true;
}

void CDoclinkDialog::FillHiddenList() {
    QStringList headers = {QStringLiteral("Name"), QStringLiteral("Size")};
    const bool versioning = app_.GetVersioning();
    // Column layout: Name, Size, [V], Modified, Captured, Discard, [Version], [Recfm, Lrecl,
    // Blksize]. With versioning and DSN that makes ten headers, Recfm falls at index 7 and
    // Modified at 3; without versioning it makes eight headers, Recfm at 5 and Modified at 2.
    if (versioning) headers << QStringLiteral("V");
    headers << QStringLiteral("Modified") << QStringLiteral("Captured") << QStringLiteral("Discard");
    if (versioning) headers << QStringLiteral("Version");
    const bool dsn = app_.type == "DSN";
    if (dsn) headers << QStringLiteral("Recfm") << QStringLiteral("Lrecl") << QStringLiteral("Blksize");
    list_->setHeaderLabels(headers);
    const CQuarlowwApp::ServerFileRecord row = DocLinkRecord(line_, file_.folder);
    auto* item = new QTreeWidgetItem(list_);
    item->setText(0, Q(row.name));
    item->setText(1, Q(row.size));
    // Modified sits at index 3 when the V column is present and at 2 otherwise, with Captured
    // right after it.
    const int times = versioning ? 3 : 2;
    item->setText(times, Q(row.modified));
    item->setText(times + 1, Q(row.captured));
    if (dsn) {
        // The three record columns are always the last three headers, so they are counted from the
        // end.
        const int records = headers.size() - 3;
        item->setText(records, Q(row.recfm));
        item->setText(records + 1, Q(row.lrecl));
        item->setText(records + 2, Q(row.blksize));
    }
    item->setSelected(true);
}

void CDoclinkDialog::OnRefresh() {
    // link_ takes the field's text before resolving, so it changes even when the new link fails.
    link_ = link_edit_->text().toStdString();
    ShowDocLinkDetails();
}

void CDoclinkDialog::OnOpen(bool notepad) {
    std::string folder;
    // An empty name means the retrieval gave no file; then nothing is opened, but the dialog still
    // closes with IDOK.
    const std::string name =
        app_.RetrieveToTempFolder(file_.cabinet, file_.folder, file_.file_name,
                                  DocLinkRecord(line_, file_.folder).size, "I", 0, &folder);
    if (!name.empty()) {
        const std::string path = folder + "/" + name;
        if (notepad)
            app_.OpenInNotepad(path);
        else
            app_.OpenRetrievedFile(path);
    }
    done(static_cast<int>(engine::IDOK));
}

void CDoclinkDialog::OpenRetrieveDialog(bool restore) {
    {
        // The inner block makes SourceRows restore the drag list before done() closes this dialog.
        SourceRows rows(app_, DocLinkRecord(line_, file_.folder));
        GetDialogOptions options;
        options.restore = restore;
        options.cabinet = file_.cabinet;
        options.server_folder = file_.folder;
        app_.transfer_dialogs().RunMultipleGet(app_, options);
    }
    done(static_cast<int>(engine::IDOK));
}

void CDoclinkDialog::OnDelete() {
    {
        // Same scoping as OpenRetrieveDialog: the single record is lent only while the delete
        // dialog runs.
        SourceRows rows(app_, DocLinkRecord(line_, file_.folder));
        app_.transfer_dialogs().RunDelete(app_, file_.cabinet, file_.folder);
    }
    done(static_cast<int>(engine::IDOK));
}

void CDoclinkDialog::OnOpenCabinet() {
    // For example, cabinet "ARCH" and folder "docs\2020" give "ARCH/docs/2020".
    const std::string selection = DocLinkSelection(file_.cabinet, file_.folder);
    app_.SetCurrentSelection(selection);
    app_.ResetServerViews(false);
    // Success is judged by whether the app's current cabinet equals the file's cabinet after the
    // reset; in that case the selection is set again and the folders are shown.
    if (app_.Cabinet == file_.cabinet) {
        app_.SetCurrentSelection(selection);
        app_.ShowServerFolders();
    } else {
        engine::timed_message_box("Unable to open cabinet \"" + file_.cabinet + "\"",
                                  engine::MB_ICONEXCLAMATION, 0);
    }
    done(static_cast<int>(engine::IDOK));
}

void CDoclinkDialog::keyPressEvent(QKeyEvent* event) {
    // F1 opens the same help page as the Help button; every other key, Escape included, goes to
    // QDialog.
    if (event->key() == Qt::Key_F1) {
        ShowHelpTopic(this, kDocLinkHelpPage);
        return;
    }
    QDialog::keyPressEvent(event);
}
