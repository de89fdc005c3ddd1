/*
 * Lets the user review the server files picked in the main window and delete them from the archive
 * one at a time. The constructor fixes the target cabinet and server folder and builds the list
 * and buttons. DoModal fills the list once, through OnInitDialog, before running the dialog. OnOK
 * claims the app's busy state and its first transfer request, then sends one "del" request per
 * row, removing each row only after its reply succeeds, so the rows left after a failure are the
 * files not yet deleted. Remove and the Delete key only drop rows from the list; total_bytes_ and
 * the statistics label follow both paths.
 */
#include "transfer/delete_dialog.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "app/cabinet.h"
#include "app/command_runner.h"
#include "app/dialog_helpers.h"
#include "app/dialog_support.h"
#include "app/messages_dialog_port.h"
#include "app/natural_compare.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "engine/transferrequest.h"
#include "transfer/get_batch.h"

namespace {

// Parallel tables for InstallToolTips: the id at each position gets the text at the same position,
// so the closing 0 and nullptr must stay aligned when an entry is added.
const int kToolTipIds[] = {IDC_DELETE_LIST,
                           IDC_DELETE_OK,
                           IDC_DELETE_CANCEL,
                           IDC_DELETE_MESSAGES,
                           IDC_DELETE_REMOVE,
                           IDC_DELETE_HELP,
                           0};
const char* const kToolTipTexts[] = {
    "These files will be deleted from the archive system.",
    "Delete Button\n\nClick here to delete the files.",
    "Cancel Button\n\nClick here to cancel deletion and close dialog.",
    "Messages Button\n\nClick here after deletion to display error messages.",
    "Remove Button\n\nSelect a file and click this button to remove it from the list of files to delete.",
    "Help Button\n\nClick here for help.",
    nullptr};

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Tags a new widget with its control id and hands it back, so Control(id) can find it later.
template <class W>
W* WithId(W* widget, int id) {
    SetControlId(widget, id);
    return widget;
}

// A row that sorts its column as the column's kind asks: names logically, sizes by value, dates
// by time.
class DeleteItem : public QTreeWidgetItem {
  public:
    using QTreeWidgetItem::QTreeWidgetItem;
    int64_t bytes = 0;
    // Compares by the tree's current sort column. Column 1 uses the parsed byte counts, not the
    // size text. Columns 2 and 3 use date keys built with the app's date order, which is 0 when
    // there is no app or the order is negative. The name column uses NaturalCompare.
    bool operator<(const QTreeWidgetItem& other) const override {
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        const std::string a = text(column).toStdString(), b = other.text(column).toStdString();
        if (column == 1) return bytes < static_cast<const DeleteItem&>(other).bytes;
        if (column >= 2) {
            const int order =
                GetQuarlowwApp() && GetQuarlowwApp()->date_order >= 0 ? GetQuarlowwApp()->date_order : 0;
            return DateSortKey(a, order) < DateSortKey(b, order);
        }
        return NaturalCompare(a, b) < 0;
    }
};

}  // namespace

CDeleteDialog::CDeleteDialog(CQuarlowwApp& app, QWidget* parent) : QDialog(parent), app_(app) {
    setObjectName(QStringLiteral("CDeleteDialog"));
    resize(640, 320);
    setSizeGripEnabled(true);
    // Uses the cabinet named in the main window's selection, or the app's cabinet when it names
    // none. Both this and the server folder are fixed here, so OnOK deletes from the place shown
    // when the dialog opened.
    const std::string selected_cabinet = CQuarlowwApp::GetCabinetPart(app_.GetCurrentSelection());
    cabinet = selected_cabinet.empty() ? app_.Cabinet : selected_cabinet;
    server_folder = app_.GetServerFolder();

    auto* outer = new QHBoxLayout(this);
    auto* group = new QGroupBox(QStringLiteral("Files to be deleted"));
    auto* inner = new QVBoxLayout(group);
    list_ = WithId(new QTreeWidget, IDC_DELETE_LIST);
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setHeaderLabels({QStringLiteral("Filename"), QStringLiteral("Size"), QStringLiteral("Modified"),
                            QStringLiteral("Captured")});
    const int widths[] = {120, 60, 140, 140};
    // Name and size keep fixed widths; the two time columns are widened to at least what
    // TimeColumnWidth asks.
    for (int c = 0; c < 4; ++c)
        list_->setColumnWidth(c, c < 2 ? widths[c] : std::max(widths[c], TimeColumnWidth(list_)));
    list_->header()->setSortIndicatorShown(true);
    list_->header()->setSectionsClickable(true);
    list_->installEventFilter(this);
    inner->addWidget(list_, 1);
    auto* bottom = new QHBoxLayout;
    statistics_ = WithId(new QLabel(QStringLiteral("Statistics")), IDC_DELETE_STATISTICS);
    bottom->addWidget(statistics_, 1);
    remove_button_ = WithId(new QPushButton(QStringLiteral("&Remove")), IDC_DELETE_REMOVE);
    remove_button_->setAutoDefault(false);
    bottom->addWidget(remove_button_);
    inner->addLayout(bottom);
    outer->addWidget(group, 1);

    auto* buttons = new QVBoxLayout;
    delete_button_ = WithId(new QPushButton(QStringLiteral("&Delete")), IDC_DELETE_OK);
    cancel_button_ = WithId(new QPushButton(QStringLiteral("&Cancel")), IDC_DELETE_CANCEL);
    auto* help_button = WithId(new QPushButton(QStringLiteral("&Help")), IDC_DELETE_HELP);
    messages_button_ = WithId(new QPushButton(QStringLiteral("&Messages")), IDC_DELETE_MESSAGES);
    for (QPushButton* b : {delete_button_, cancel_button_, help_button, messages_button_}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    // Auto-default is off on every button, so Enter goes to Delete alone rather than to whichever
    // button has focus.
    delete_button_->setDefault(true);
    buttons->addStretch();
    outer->addLayout(buttons);

    connect(delete_button_, &QPushButton::clicked, this, &CDeleteDialog::OnOK);
    connect(cancel_button_, &QPushButton::clicked, this,
            [this] { done(static_cast<int>(engine::IDCANCEL)); });
    connect(help_button, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kDeleteHelpPage); });
    connect(messages_button_, &QPushButton::clicked, this, [this] {
        if (app_.messages_dialog) app_.messages_dialog->ShowMessagesDialog();
    });
    connect(remove_button_, &QPushButton::clicked, this, &CDeleteDialog::OnRemove);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, &CDeleteDialog::UpdateButtons);
    // Clicking the sorted column again flips its order, and clicking another column starts
    // ascending: Size, Size, Name gives size ascending, then size descending, then name ascending.
    connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        const bool same = list_->sortColumn() == column;
        const Qt::SortOrder order = same && list_->header()->sortIndicatorOrder() == Qt::AscendingOrder
                                        ? Qt::DescendingOrder
                                        : Qt::AscendingOrder;
        list_->sortItems(column, same ? order : Qt::AscendingOrder);
    });
}

// Searches every descendant widget in turn and returns the first whose id matches, or nullptr.
QWidget* CDeleteDialog::Control(int id) const {
    for (QWidget* w : findChildren<QWidget*>())
        if (ControlId(w) == id) return w;
    return nullptr;
}

// Returns the names in the list's present row order, which reflects any sort or removals.
std::vector<std::string> CDeleteDialog::Names() const {
    std::vector<std::string> names;
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        names.push_back(list_->topLevelItem(i)->text(0).toStdString());
    return names;
}

int CDeleteDialog::DoModal() {
    // Filling happens only once, so a second DoModal keeps the rows and totals left by the first.
    if (!initialised_) OnInitDialog();
    return exec();
}

void CDeleteDialog::OnInitDialog() {
    initialised_ = true;
    const int order = app_.date_order < 0 ? 0 : app_.date_order;
    // The ".." parent entry is never offered for deletion, and "<dir>" rows add 0 bytes to the
    // total.
    for (const CQuarlowwApp::ServerFileRecord& row : app_.DragServerFiles()) {
        if (row.name == "..") continue;
        auto* item = new DeleteItem(list_);
        item->setText(0, Q(row.name));
        item->setText(1, Q(row.size));
        item->setText(2, Q(FormatListingTime(row.modified, order)));
        item->setText(3, Q(FormatListingTime(row.captured, order)));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->bytes = row.size == "<dir>" ? 0 : ParseSizeText(row.size);
        total_bytes_ = AddSizes(total_bytes_, item->bytes);
    }
    list_->header()->setSortIndicator(0, Qt::AscendingOrder);
    ShowStatistics();
    InstallToolTips(this, kToolTipIds, kToolTipTexts);
    messages_button_->setEnabled(false);
    remove_button_->setEnabled(false);
    setWindowTitle(Q(app_.title_prefix + " Delete Files From Archive Server"));
}

void CDeleteDialog::ShowStatistics() {
    statistics_->setText(Q(FormatFileCountSize(total_bytes_, list_->topLevelItemCount(), 0)));
}

void CDeleteDialog::UpdateButtons() {
    // Remove follows the selection; an empty list turns off both Delete and Remove.
    remove_button_->setEnabled(!list_->selectedItems().isEmpty());
    if (list_->topLevelItemCount() == 0) {
        delete_button_->setEnabled(false);
        remove_button_->setEnabled(false);
    }
}

void CDeleteDialog::OnRemove() {
    for (QTreeWidgetItem* item : list_->selectedItems()) {
        // The row's bytes leave the total before the row is destroyed. Deleting the item takes it
        // out of the tree, and the loop walks the list that selectedItems already returned.
        total_bytes_ -= static_cast<DeleteItem*>(item)->bytes;
        delete item;
    }
    ShowStatistics();
    UpdateButtons();
}

void CDeleteDialog::OnOK() {
    // Returns without doing anything while the app is busy. A failed claim must undo BeginBusy, or
    // the app would stay busy.
    if (!app_.BeginBusy(true)) return;
    if (!app_.ClaimInteractiveRequest()) {
        app_.EndBusy();
        return;
    }
    // Request 0 is reused for every file, so the fields set before the loop hold for the whole
    // run.
    engine::TransferRequest& r = app_.requests[0];
    r.function = "del";
    app_.FillLogonFields(&r);
    r.option_text.clear();
    r.area = cabinet;
    r.class_ = app_.type;
    r.passphrase = app_.GetCurrentPassPhrase();
    app_.ResetLastMessages();
    r.file_count = list_->topLevelItemCount();
    r.file_number = 0;
    r.batch_bytes_total = 0;
    r.batch_bytes_done = 0;
    r.callback_data = &r;
    const CCabinet* found = app_.FindCabinet(cabinet);
    const bool local = found && found->IsLocal();
    int result = 0;
    // A local cabinet needs a staging drive, asked for and checked once before any file. If that
    // fails, result becomes 8 and no file is sent.
    if (local && list_->topLevelItemCount() > 0) {
        // Asked once for the run and checked once, as the archiving batch does.
        const std::string drive = app_.GetStagingDrive(true);
        if (drive.empty() || !app_.CheckStagingDrive(drive, true))
            result = 8;
        else
            r.staging_folder = drive;
    }
    // Each pass takes row 0 and deletes that row only on success. The loop therefore ends on an
    // empty list or on the first failure, leaving that file and the ones after it listed. With
    // three rows, file_number runs 1, 2, 3 against a file_count of 3.
    while (result == 0 && list_->topLevelItemCount() > 0) {
        QTreeWidgetItem* item = list_->topLevelItem(0);
        r.function = "del";
        r.server_name = GetServerName(server_folder, "\\" + item->text(0).toStdString());
        r.flags = local ? static_cast<uint32_t>(engine::TF_LOCAL_STORAGE) : 0u;
        // Clears the previous file's message lines under log_lock before sending the next request.
        if (r.message_lines) {
            std::lock_guard<std::recursive_mutex> guard(app_.log_lock);
            r.message_lines->clear();
        }
        r.file_number = r.file_number + 1;
        CTransfer& runner = app_.transfer();
        runner.owner = nullptr;
        runner.request = &r;
        if (runner.Execute() != 0) {
            result = 8;
            break;
        }
        runner.WaitForReply();
        // A nonzero return code becomes the result; a cancel with return code 0 becomes 8.
        if (r.return_code != 0 || runner.IsCancelled()) {
            engine::timed_message_box("Delete failed. See messages for details", engine::MB_ICONEXCLAMATION,
                                      0);
            messages_button_->setEnabled(true);
            result = r.return_code != 0 ? r.return_code : 8;
            break;
        }
        // Asks for the main window's server list to be reloaded as soon as one file is gone.
        app_.reload_server_files = true;
        total_bytes_ -= static_cast<DeleteItem*>(item)->bytes;
        delete item;
        ShowStatistics();
    }
    // Busy ends on every path out of the loop. The dialog closes with IDOK only when every row was
    // deleted; otherwise it stays open with Messages enabled.
    app_.EndBusy();
    messages_button_->setEnabled(true);
    if (result == 0) cancel_button_->setText(QStringLiteral("Close"));
    UpdateButtons();
    if (result == 0) done(static_cast<int>(engine::IDOK));
}

bool CDeleteDialog::eventFilter(QObject* watched, QEvent* event) {
    // The Delete key in the list drops rows from the list, not from the server. The key is
    // consumed, so the list never acts on it.
    if (watched == list_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        OnRemove();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void CDeleteDialog::keyPressEvent(QKeyEvent* event) {
    // F1 opens the same help page as the Help button.
    if (event->key() == Qt::Key_F1) {
        ShowHelpTopic(this, kDeleteHelpPage);
        return;
    }
    QDialog::keyPressEvent(event);
}
