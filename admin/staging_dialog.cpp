/*
 * Builds the modal "Select Removable Disk" dialog and lets its widgets follow the state and OK
 * step computed in admin/staging_model.h. The constructor lays out the controls and wires the
 * buttons. DoModal fills the list and installs the tool tips on the first run only. Each refill
 * replaces the list, the guidance, OK's state and the caption together. OK closes the dialog only
 * after the application's drive check accepts the entry, which is then left in drive_entry.
 */
#include "admin/staging_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/application.h"
#include "app/dialog_support.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "window/mount_watcher.h"

namespace {

// Parallel to kToolTipTexts: the n-th id gets the n-th text, and the trailing 0 and nullptr end
// both lists, so an id added here needs its text at the same place.
const int kToolTipIds[] = {IDC_STAGING_LIST, IDC_STAGING_OK, IDC_STAGING_CANCEL, IDC_STAGING_HELP, 0};
const char* const kToolTipTexts[] = {
    "Select a removable device to store files for later transfer to the server.",
    "OK Button\n\nClick this button after selecting a drive to continue the transfer.",
    "Cancel Button\n\nClick this button to cancel the transfer and return to the previous dialog.",
    "Help Button\n\nClick this button to view help on staging drives.", nullptr};

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

template <class W>
W* WithId(W* widget, int id) {
    SetControlId(widget, id);
    return widget;
}

}  // namespace

CStagingDialog::CStagingDialog(CQuarlowwApp& app, MountWatcher* watcher, QWidget* parent)
    : QDialog(parent), app_(app) {
    setObjectName(QStringLiteral("CStagingDialog"));
    setWindowTitle(QStringLiteral("Select Removable Disk"));
    auto* outer = new QVBoxLayout(this);
    auto* introduction = new QLabel(QString::fromLatin1(kStagingIntroductionText));
    introduction->setWordWrap(true);
    outer->addWidget(introduction);
    list_ = WithId(new QComboBox, IDC_STAGING_LIST);
    list_->setMinimumWidth(360);
    outer->addWidget(list_);
    guidance_ = WithId(new QLabel, IDC_STAGING_GUIDANCE);
    guidance_->setWordWrap(true);
    outer->addWidget(guidance_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    ok_button_ = WithId(new QPushButton(QStringLiteral("OK")), IDC_STAGING_OK);
    auto* cancel = WithId(new QPushButton(QStringLiteral("Cancel")), IDC_STAGING_CANCEL);
    auto* help = WithId(new QPushButton(QStringLiteral("Help")), IDC_STAGING_HELP);
    // No button takes Enter by having focus; with OK as the only default, Enter goes to OK
    // whichever button has focus.
    for (QPushButton* b : {ok_button_, cancel, help}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    ok_button_->setDefault(true);
    outer->addLayout(buttons);
    connect(ok_button_, &QPushButton::clicked, this, &CStagingDialog::OnOK);
    connect(cancel, &QPushButton::clicked, this, [this] { done(static_cast<int>(engine::IDCANCEL)); });
    connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kStagingHelpPage); });
    // The watcher also tells the local folder tree; here the list only follows it.
    if (watcher) connect(watcher, &MountWatcher::volumesChanged, this, [this] { FillDriveList(); });
}

// A linear search over all descendants by control id; the first match wins, and an unknown id
// gives null.
QWidget* CStagingDialog::Control(int id) const {
    for (QWidget* w : findChildren<QWidget*>())
        if (ControlId(w) == id) return w;
    return nullptr;
}

int CStagingDialog::DoModal() {
    // The flag keeps a second DoModal from installing the tool tips again; a reopened dialog keeps
    // the list as the watcher last left it.
    if (!initialised_) OnInitDialog();
    return exec();
}

void CStagingDialog::OnInitDialog() {
    initialised_ = true;
    FillDriveList();
    InstallToolTips(this, kToolTipIds, kToolTipTexts);
}

void CStagingDialog::FillDriveList() {
    const StagingListState state = StagingListStateOf(app_.FillStagingDriveList(), app_.title_prefix);
    // The list is cleared first so a refill never keeps entries of unmounted volumes; each refill
    // moves the selection back to the state's selected entry.
    list_->clear();
    for (const std::string& entry : state.entries) list_->addItem(Q(entry));
    list_->setCurrentIndex(state.selected);
    list_->setEnabled(state.list_enabled);
    ok_button_->setEnabled(state.ok_enabled);
    guidance_->setText(Q(state.guidance));
    // The computed caption replaces the title set in the constructor.
    setWindowTitle(Q(state.caption));
}

void CStagingDialog::OnOK() {
    const std::string entry = list_->currentText().toStdString();
    const StagingOkStep step = StagingOkStepOf(entry);
    switch (step.kind) {
        case StagingOkStep::kAskForEntry:
            engine::timed_message_box(kStagingEmptyEntryText, engine::MB_ICONEXCLAMATION, 0);
            return;
        case StagingOkStep::kStay:
            return;
        case StagingOkStep::kCheck:
            // The check asks its own questions and says why it refuses a drive.
            if (!app_.CheckStagingDrive(step.path, true)) return;
            drive_entry = entry;
            done(static_cast<int>(engine::IDOK));
            return;
    }
}

void CStagingDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        ShowHelpTopic(this, kStagingHelpPage);
        return;
    }
    QDialog::keyPressEvent(event);
}
