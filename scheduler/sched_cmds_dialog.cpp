/*
 * Builds and runs the modal dialog that edits a schedule item's pre and post transfer command
 * texts, their two run switches and the command priority. The caller sets the public fields and
 * calls DoModal, which copies the fields into the widgets with UpdateData(false) before exec.
 * After IDOK the caller reads the fields back. OnOK copies the widgets into the fields with
 * UpdateData(true) and accepts only when each enabled command set has text. Each control is tagged
 * with a numeric id through SetControlId, which Control searches and the tool tip tables key on.
 */
#include "scheduler/sched_cmds_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/application.h"
#include "app/dialog_support.h"
#include "engine/answers.h"
#include "engine/helpers.h"

namespace {

// Paired by index with kToolTipTexts: both arrays end with a terminating entry at the same index,
// so an id added here needs its text at the same place there.
const int kToolTipIds[] = {
    IDC_CMDS_OK,       IDC_CMDS_CANCEL, IDC_CMDS_PRE_TEXT,     IDC_CMDS_POST_TEXT, IDC_CMDS_RUN_PRE,
    IDC_CMDS_RUN_POST, IDC_CMDS_NORMAL, IDC_CMDS_BELOW_NORMAL, IDC_CMDS_IDLE,      0};
const char* const kToolTipTexts[] = {
    "OK Button\n\nClick this button close the dialog and update the transfer commands.",
    "Cancel Button\n\nClick this button to close the dialog and discard any changes you have made.",
    "Pre transfer commands. Enter the commands to run prior to the first transfer.",
    "Post transfer commands. Enter the commands to run after the last transfer finishes.",
    "Check this box to run the command(s) prior to the first transfer. Clear this box to prevent the "
    "commands "
    "from running.",
    "Check this box to run the command(s) after the last transfer. Clear this box to prevent the commands "
    "from "
    "running.",
    "Check this box to run the commands with normal priority.",
    "Check this box to run the commands below normal priority.",
    "Check this box to run the commands at idle (lowest) priority.",
    nullptr};

// Tags a newly made widget with its control id and returns it, so creating and tagging fit in one
// expression.
template <class W>
W* WithId(W* widget, int id) {
    SetControlId(widget, id);
    return widget;
}

}  // namespace

CSchedCmdsDialog::CSchedCmdsDialog(CQuarlowwApp& app, QWidget* parent) : QDialog(parent), app_(app) {
    setWindowTitle(QString::fromStdString(app_.title_prefix + " Pre and post transfer commands"));
    setSizeGripEnabled(true);
    auto* top = new QVBoxLayout(this);
    top->addWidget(
        WithId(new QLabel(QStringLiteral(
                   "Enter commands to be run prior to the first transfer and after the last transfer:")),
               1210));
    // Builds one titled group with a check box above a non-wrapping text edit and stores both in
    // the dialog's members through the out-pointers. The group is added with stretch 1, so the pre
    // and post groups share extra height equally.
    auto group = [&](const char* title, int id, int check_id, const char* check, QCheckBox** box,
                     QPlainTextEdit** edit, int edit_id) {
        auto* g = WithId(new QGroupBox(QString::fromUtf8(title)), id);
        auto* layout = new QVBoxLayout(g);
        *box = WithId(new QCheckBox(QString::fromUtf8(check)), check_id);
        *edit = WithId(new QPlainTextEdit, edit_id);
        (*edit)->setLineWrapMode(QPlainTextEdit::NoWrap);
        layout->addWidget(*box);
        layout->addWidget(*edit);
        top->addWidget(g, 1);
    };
    group("Pre transfer commands", 1208, IDC_CMDS_RUN_PRE, "Run pre transfer commands", &run_pre_box_,
          &pre_edit_, IDC_CMDS_PRE_TEXT);
    group("Post transfer commands", 1209, IDC_CMDS_RUN_POST, "Run post transfer commands", &run_post_box_,
          &post_edit_, IDC_CMDS_POST_TEXT);
    auto* priority = WithId(new QGroupBox(QStringLiteral("Priority")), 1211);
    auto* radios = new QHBoxLayout(priority);
    // The index i is both the QButtonGroup id and the stored priority value: 0 Normal, 1 Below
    // Normal, 2 Idle, the same mapping UpdateData uses.
    const std::pair<int, const char*> names[3] = {
        {IDC_CMDS_NORMAL, "Normal"}, {IDC_CMDS_BELOW_NORMAL, "Below Normal"}, {IDC_CMDS_IDLE, "Idle"}};
    // The button group makes the three radios exclusive; parenting it to the dialog ties its
    // lifetime to the dialog.
    auto* priority_group = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        priority_radios_[i] = WithId(new QRadioButton(QString::fromUtf8(names[i].second)), names[i].first);
        priority_group->addButton(priority_radios_[i], i);
        radios->addWidget(priority_radios_[i]);
    }
    radios->addStretch();
    top->addWidget(priority);
    auto* buttons = new QHBoxLayout;
    auto* ok = WithId(new QPushButton(QStringLiteral("OK")), IDC_CMDS_OK);
    auto* cancel = WithId(new QPushButton(QStringLiteral("Cancel")), IDC_CMDS_CANCEL);
    auto* help = WithId(new QPushButton(QStringLiteral("Help")), IDC_CMDS_HELP);
    // As the default button, OK receives Enter pressed outside the text edits, so that key goes
    // through OnOK's checks too.
    ok->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(help);
    top->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &CSchedCmdsDialog::OnOK);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kSchedCmdsHelpPage); });
    InstallToolTips(this, kToolTipIds, kToolTipTexts);
    resize(560, 460);
}

// Linear search of every descendant widget for the first one whose id matches; nullptr when none
// does. The cost grows with the widget count.
QWidget* CSchedCmdsDialog::Control(int id) const {
    for (QWidget* w : findChildren<QWidget*>())
        if (ControlId(w) == id) return w;
    return nullptr;
}

// The widgets are filled from the public fields here rather than in the constructor, so fields set
// after construction are shown. The Qt result is mapped onto the engine's IDOK and IDCANCEL codes.
int CSchedCmdsDialog::DoModal() {
    UpdateData(false);
    return exec() == QDialog::Accepted ? static_cast<int>(engine::IDOK) : static_cast<int>(engine::IDCANCEL);
}

void CSchedCmdsDialog::UpdateData(bool save) {
    if (save) {
        pre_commands = CommandTextForStore(pre_edit_->toPlainText().toStdString());
        post_commands = CommandTextForStore(post_edit_->toPlainText().toStdString());
        run_pre = run_pre_box_->isChecked();
        run_post = run_post_box_->isChecked();
        // Radio 1 is tested before radio 2; any other state, including none checked, stores 0
        // (Normal).
        priority = priority_radios_[1]->isChecked() ? 1 : priority_radios_[2]->isChecked() ? 2 : 0;
        return;
    }
    // The fields keep the stored form; CommandTextForEdit and CommandTextForStore convert between
    // that form and the editor's text in each direction.
    pre_edit_->setPlainText(QString::fromStdString(CommandTextForEdit(pre_commands)));
    post_edit_->setPlainText(QString::fromStdString(CommandTextForEdit(post_commands)));
    run_pre_box_->setChecked(run_pre);
    run_post_box_->setChecked(run_post);
    // A priority outside 0..2 selects Normal instead of indexing past the array; for example, 5
    // checks radio 0.
    priority_radios_[priority >= 0 && priority <= 2 ? priority : 0]->setChecked(true);
}

// The fields are written before the checks, so after a refused OK they already hold the edited
// values while the dialog stays open. Post is checked before pre, so with both switched on and
// both empty only the post message appears.
void CSchedCmdsDialog::OnOK() {
    UpdateData(true);
    if (run_post && post_commands.empty()) {
        engine::timed_message_box("No post transfer command specified.", engine::MB_ICONEXCLAMATION, 0);
        return;
    }
    if (run_pre && pre_commands.empty()) {
        engine::timed_message_box("No pre transfer command specified.", engine::MB_ICONEXCLAMATION, 0);
        return;
    }
    accept();
}

// F1 opens the same help page as the Help button. Every other key goes to QDialog, which keeps its
// Escape and Enter handling.
void CSchedCmdsDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        ShowHelpTopic(this, kSchedCmdsHelpPage);
        return;
    }
    QDialog::keyPressEvent(event);
}
