/*
 * Builds two editable history boxes, one for local folders and one for server selections, on a bar
 * that follows the application's histories. Each box refills its list from the application when
 * the list opens and reports when it closes. Choosing an entry other than the first sends the
 * application to that folder or selection. folder_text_ and selection_text_ mirror the boxes
 * through UpdateData: saving reads them from the boxes, and restoring writes them back. The event
 * filter turns Enter into restoring the boxes and F1 into the bar's help page.
 */
#include "window/history_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include "app/application.h"
#include "app/cabinet_mask.h"
#include "app/dialog_support.h"
#include "app/pane_ports.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "window/mask_rules.h"
#include "window/selection_bar.h"

namespace {

constexpr const char* kHelpPage = "dialogbar.htm";

// The ids and the texts run in parallel. The id list ends with 0 and the text list with nullptr.
const int kTipIds[] = {kFolderHistoryBox, kSelectionHistoryBox, 0};
const char* const kTipTexts[] = {
    "Previous locations.\nDisplays a list previously accessed folders.",
    "Previous locations.\nDisplays a list previously accessed server folders.",
    nullptr,
};

// With NoInsert and no completer, typed text never becomes an entry and is never completed from
// the history.
HistoryComboBox* MakeHistoryBox(QWidget* parent, int id, const char* name) {
    auto* box = new HistoryComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setCompleter(nullptr);
    box->setMinimumContentsLength(20);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    SetControlId(box, id);
    return box;
}

}  // namespace

// dropDown is emitted before the base opens the list, so the connected Fill slot replaces the
// entries before they show.
void HistoryComboBox::showPopup() {
    emit dropDown();
    CXTipComboBox::showPopup();
}

// closeUp comes after the list has hidden, so the slot sees the box's final current index.
void HistoryComboBox::hidePopup() {
    CXTipComboBox::hidePopup();
    emit closeUp();
}

CHistoryBar::CHistoryBar(CQuarlowwApp& app, CQuarlowDialogBar* selection_bar, QWidget* parent)
    : QWidget(parent), app_(app), selection_bar_(selection_bar) {
    setObjectName(QStringLiteral("HistoryBar"));
    folder_box_ = MakeHistoryBox(this, kFolderHistoryBox, "FolderHistory");
    selection_box_ = MakeHistoryBox(this, kSelectionHistoryBox, "SelectionHistory");

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(6);
    auto* label = new QLabel(QStringLiteral("History:"), this);
    label->setBuddy(folder_box_);
    row->addWidget(label);
    row->addWidget(folder_box_, 1);
    row->addWidget(selection_box_, 1);
    for (HistoryComboBox* box : {folder_box_, selection_box_}) {
        box->installEventFilter(this);
        if (box->lineEdit()) box->lineEdit()->installEventFilter(this);
    }

    connect(folder_box_, &QComboBox::activated, this, &CHistoryBar::OnFolderSelChange);
    connect(selection_box_, &QComboBox::activated, this, &CHistoryBar::OnSelectionSelChange);
    connect(folder_box_, &HistoryComboBox::dropDown, this, &CHistoryBar::FillFolderHistory);
    connect(selection_box_, &HistoryComboBox::dropDown, this, &CHistoryBar::FillSelectionHistory);
    connect(folder_box_, &HistoryComboBox::closeUp, this, &CHistoryBar::OnFolderCloseUp);
    connect(selection_box_, &HistoryComboBox::closeUp, this, &CHistoryBar::OnSelectionCloseUp);
    OnInitDialog();
}

CHistoryBar::~CHistoryBar() = default;

void CHistoryBar::OnInitDialog() {
    InstallToolTips(this, kTipIds, kTipTexts);
    UpdateData(false);
}

bool CHistoryBar::eventFilter(QObject* watched, QEvent* event) {
    // Accepting the ShortcutOverride keeps Enter or F1 from firing a window shortcut, so the key
    // arrives as a KeyPress. The KeyPress then restores the boxes or opens help. Returning true
    // for both keeps the box itself from acting on the key.
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter || key->key() == Qt::Key_F1) {
            if (event->type() == QEvent::ShortcutOverride) {
                event->accept();
            } else if (enter) {
                OnEnterKey();
            } else if (PanePorts* p = app_.panes()) {
                p->ShowHelpPage(kHelpPage);
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CHistoryBar::UpdateData(bool save) {
    if (save) {
        folder_text_ = ReadComboText(*folder_box_);
        selection_text_ = ReadComboText(*selection_box_);
    } else {
        WriteComboText(*folder_box_, folder_text_);
        WriteComboText(*selection_box_, selection_text_);
    }
}

void CHistoryBar::OnEnterKey() {
    UpdateData(false);
}

void CHistoryBar::FillFolderHistory() {
    SetComboEntries(*folder_box_, app_.folder_history);
}

void CHistoryBar::FillSelectionHistory() {
    SetComboEntries(*selection_box_, app_.server_history);
}

void CHistoryBar::SetFolderHistory(int index) {
    FillFolderHistory();
    const QSignalBlocker quiet(folder_box_);
    // An index beyond the refilled list, such as 5 when it holds 3 entries, leaves the box with no
    // entry. The blocker keeps the box's signals quiet while the bar sets the box itself.
    folder_box_->setCurrentIndex(index < folder_box_->count() ? index : -1);
    UpdateData(true);
}

void CHistoryBar::SetSelectionHistory(int index) {
    FillSelectionHistory();
    const QSignalBlocker quiet(selection_box_);
    selection_box_->setCurrentIndex(index < selection_box_->count() ? index : -1);
    UpdateData(true);
}

void CHistoryBar::OnFolderCloseUp() {
    // Closing the list with nothing chosen shows the first entry, the most recent, when the list
    // has any.
    if (folder_box_->currentIndex() >= 0 || folder_box_->count() == 0) return;
    const QSignalBlocker quiet(folder_box_);
    folder_box_->setCurrentIndex(0);
    UpdateData(true);
}

void CHistoryBar::OnSelectionCloseUp() {
    if (selection_box_->currentIndex() >= 0 || selection_box_->count() == 0) return;
    const QSignalBlocker quiet(selection_box_);
    selection_box_->setCurrentIndex(0);
    UpdateData(true);
}

void CHistoryBar::OnFolderSelChange(int index) {
    // The first entry (index 0) and no entry (-1) are both ignored.
    if (index <= 0) return;
    // Like any change of the selection, not while a request is busy.
    if (app_.IsBusy()) {
        // The choice is undone by writing the saved text back into the box.
        UpdateData(false);
        return;
    }
    // The folder tree finds the folder again (or its nearest ancestor); the history is reordered
    // when the tree makes it current.
    app_.current_folder = folder_box_->itemText(index).toStdString();
    UpdateData(true);
    app_.refresh_local_folders = true;
    app_.RefreshLocalViews();
}

void CHistoryBar::OnSelectionSelChange(int index) {
    if (index <= 0) return;
    if (app_.IsBusy()) {
        UpdateData(false);
        return;
    }
    // The saved text is parsed into a selection and a cabinet mask. A refused mask restores the
    // box and changes nothing.
    const ServerHistoryEntry entry = ParseServerHistoryEntry(selection_box_->itemText(index).toStdString());
    // The entry comes from the profile and its mask goes into the cabinet listing command: a
    // mask that could change that command is refused like a typed one.
    if (const std::string refusal = CheckCabinetMask(entry.cabinet_mask); !refusal.empty()) {
        engine::timed_message_box(refusal, engine::MB_OK | engine::MB_ICONEXCLAMATION, 0);
        UpdateData(false);
        return;
    }
    UpdateData(true);
    app_.CabinetSelectionMask = entry.cabinet_mask;
    app_.SetCurrentSelection(entry.selection);
    // The cabinet is saved because the reload below may select another one. When the same cabinet
    // comes back, the history's selection is set again and its folders are shown. When a different
    // cabinet comes back, the chosen selection is dropped.
    const std::string cabinet = app_.Cabinet;
    // The cabinet tree's reload ends by selecting a cabinet, which makes it alone current.
    app_.ResetServerViews(false);
    if (app_.Cabinet == cabinet) {
        app_.SetCurrentSelection(entry.selection);
        app_.ShowServerFolders();
    }
    // The selection bar is reloaded so it shows the mask just set. The QPointer is null once the
    // bar has been deleted.
    if (selection_bar_) selection_bar_->ReloadAll();
}
