/*
 * Shows the local file, cabinet and server masks in three editable combo boxes, each listing its
 * history, and applies what the user enters to the application's settings. The members
 * local_mask_, cabinet_mask_ and server_mask_ sit between the boxes and the app: UpdateData(true)
 * reads the boxes into them, UpdateData(false) writes them back. Enter, picking a list entry, or
 * leaving the local or server box leads to ApplyMasks, which passes copies of the masks, box lists
 * and settings to ApplySelectionMasks and commits them only when nothing refuses. applying_ keeps
 * focus changes caused by an apply from starting another.
 */
#include "window/selection_bar.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include "app/application.h"
#include "app/custom_controls.h"
#include "app/dialog_support.h"
#include "app/pane_ports.h"
#include "engine/answers.h"
#include "engine/helpers.h"

namespace {

constexpr const char* kHelpPage = "dialogbar.htm";

// Ids and texts are paired by position; each list ends with a zero or null entry.
const int kTipIds[] = {kServerMaskBox, kLocalMaskBox, kCabinetMaskBox, 0};
const char* const kTipTexts[] = {
    "Server File View Selection Mask.\nDisplay files on the archive server that match this mask.\nClick "
    "dropdown box for history.",
    "File Selection Mask.\n\nDisplay files on your system that match this mask.\nClick dropdown box for "
    "history.",
    "Cabinet Selection Mask.\n\nOnly display cabinets that match this mask.\nClick dropdown box for history.",
    nullptr,
};

// fromStdString reads the bytes as UTF-8.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

CXTipComboBox* MakeMaskBox(QWidget* parent, int id, const char* name) {
    auto* box = new CXTipComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setEditable(true);
    // The bar keeps the lists itself: Enter applies, it never adds the typed text on its own,
    // and no completion rewrites what was typed in another letter case.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setCompleter(nullptr);
    // Each box is at least twelve characters wide.
    box->setMinimumContentsLength(12);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    SetControlId(box, id);
    return box;
}

// Both the main Return key and the keypad Enter count.
bool IsEnter(const QKeyEvent* key) {
    return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}

}  // namespace

// ---- box exchange ----

std::vector<std::string> ComboEntries(const QComboBox& box) {
    // Entries come back in list order, the first entry first.
    std::vector<std::string> entries;
    entries.reserve(static_cast<size_t>(box.count()));
    for (int i = 0; i < box.count(); ++i) entries.push_back(box.itemText(i).toStdString());
    return entries;
}

void SetComboEntries(QComboBox& box, const std::vector<std::string>& entries) {
    // The blocker keeps the clear and refill from emitting the box's change signals.
    const QSignalBlocker quiet(box);
    box.clear();
    for (const std::string& e : entries) box.addItem(Q(e));
}

std::string ReadComboText(const QComboBox& box) {
    return TrimTrailingSpace(box.currentText().toStdString());
}

void WriteComboText(QComboBox& box, const std::string& text) {
    const QSignalBlocker quiet(box);
    // Only the entry that is exactly the text: an entry that merely begins with it would show a
    // mask that is not in force, and leaving the box would then apply it.
    const int index = box.findText(Q(text), Qt::MatchExactly | Qt::MatchCaseSensitive);
    // findText gives -1 when no entry matches, so no entry is selected, and the edit text below
    // still shows the mask: with the list holding "*.txt" and the text "*.t", the box shows "*.t"
    // with nothing selected.
    box.setCurrentIndex(index);
    if (box.isEditable()) box.setEditText(Q(text));
}

// ---- the bar ----

CQuarlowDialogBar::CQuarlowDialogBar(CQuarlowwApp& app, QWidget* parent)
    : QWidget(parent),
      app_(app),
      server_mask_(app.selection),
      local_mask_(app.FileSelectionMask),
      cabinet_mask_(app.CabinetSelectionMask) {
    setObjectName(QStringLiteral("SelectionBar"));
    local_box_ = MakeMaskBox(this, kLocalMaskBox, "LocalFileMask");
    cabinet_box_ = MakeMaskBox(this, kCabinetMaskBox, "CabinetMask");
    server_box_ = MakeMaskBox(this, kServerMaskBox, "ServerFileMask");

    // Each label is followed by its box; the boxes have stretch 1, so spare width is shared among
    // them equally.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(6);
    const std::pair<const char*, CXTipComboBox*> parts[] = {{"Local File Mask:", local_box_},
                                                            {"Cabinet Mask:", cabinet_box_},
                                                            {"Server File Mask:", server_box_}};
    for (const auto& [label, box] : parts) {
        auto* text = new QLabel(QString::fromLatin1(label), this);
        text->setBuddy(box);
        row->addWidget(text);
        row->addWidget(box, 1);
        // The filter goes on the line edit too, since an editable box's keys and focus arrive
        // there; eventFilter maps the line edit back to its box through its parent.
        box->installEventFilter(this);
        if (box->lineEdit()) box->lineEdit()->installEventFilter(this);
    }

    // activated comes only from the user choosing an entry, so the programmatic changes below
    // never apply a mask.
    connect(local_box_, &QComboBox::activated, this, &CQuarlowDialogBar::OnFileMaskSelChange);
    connect(server_box_, &QComboBox::activated, this, &CQuarlowDialogBar::OnServerMaskSelChange);
    connect(cabinet_box_, &QComboBox::activated, this, &CQuarlowDialogBar::OnCabinetMaskSelChange);
    // Runs last, once all three boxes exist.
    OnInitDialog();
}

CQuarlowDialogBar::~CQuarlowDialogBar() = default;

void CQuarlowDialogBar::OnInitDialog() {
    applying_ = false;
    InstallToolTips(this, kTipIds, kTipTexts);
    // An empty cabinet mask means the first entry of the cabinet history becomes the mask.
    LoadFromSettings("");
    UpdateData(false);
}

bool CQuarlowDialogBar::eventFilter(QObject* watched, QEvent* event) {
    auto* box = qobject_cast<CXTipComboBox*>(watched);
    // The watched object is either a box or its line edit; anything else goes straight to the base
    // filter.
    if (!box && watched->parent()) box = qobject_cast<CXTipComboBox*>(watched->parent());
    if (!box) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::ShortcutOverride: {
            // F1 in a box is the bar's help, not the active pane's.
            auto* key = static_cast<QKeyEvent*>(event);
            // Claiming Enter as well makes it arrive as a key press in the box instead of
            // triggering a shortcut or default button elsewhere.
            if (key->key() == Qt::Key_F1 || IsEnter(key)) {
                event->accept();
                return true;
            }
            break;
        }
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_F1) {
                OnHelpInfo();
                return true;
            }
            // Returning true consumes Enter, so the box does not act on it after the masks are
            // applied.
            if (IsEnter(key)) {
                ApplyMasks();
                return true;
            }
            break;
        }
        case QEvent::FocusOut: {
            // Only the focus moving on to another control is leaving the box: opening the box's own
            // list is not, and neither is a focus that goes nowhere (a window being taken down,
            // whose panes may already be gone, or the program losing the desktop's focus).
            const auto* focus = static_cast<QFocusEvent*>(event);
            QWidget* next = QApplication::focusWidget();
            // The focus moving to the box itself or into its line edit stays within the box.
            if (focus->reason() == Qt::PopupFocusReason || !window()->isVisible() || !next || next == box ||
                box->isAncestorOf(next))
                break;
            // Only the local and server boxes apply on leaving; a cabinet edit waits for Enter or
            // a list choice.
            if (box == local_box_) OnFileMaskKillFocus();
            if (box == server_box_) OnServerMaskKillFocus();
            break;
        }
        default:
            break;
    }
    // Events not consumed above, focus-out included, reach the box as usual.
    return QWidget::eventFilter(watched, event);
}

void CQuarlowDialogBar::OnHelpInfo() {
    // Help shows only when the application has its panes.
    if (PanePorts* p = app_.panes()) p->ShowHelpPage(kHelpPage);
}

// true reads the boxes' trimmed texts into the members; false writes the members into the boxes
// without emitting signals.
void CQuarlowDialogBar::UpdateData(bool save) {
    if (save) {
        local_mask_ = ReadComboText(*local_box_);
        cabinet_mask_ = ReadComboText(*cabinet_box_);
        server_mask_ = ReadComboText(*server_box_);
    } else {
        WriteComboText(*local_box_, local_mask_);
        WriteComboText(*cabinet_box_, cabinet_mask_);
        WriteComboText(*server_box_, server_mask_);
    }
}

MaskBoxEntries CQuarlowDialogBar::BoxEntries() const {
    return {ComboEntries(*local_box_), ComboEntries(*cabinet_box_), ComboEntries(*server_box_)};
}

void CQuarlowDialogBar::SetBoxEntries(const MaskBoxEntries& entries) {
    SetComboEntries(*local_box_, entries.local);
    SetComboEntries(*cabinet_box_, entries.cabinet);
    SetComboEntries(*server_box_, entries.server);
}

// The masks in force and their three history strings, copied from the app.
MaskSettings CQuarlowDialogBar::Settings() const {
    const CQuarlowwApp& a = app_;
    return {{a.FileSelectionMask, a.CabinetSelectionMask, a.selection},
            a.FileSelectionMaskHist,
            a.CabinetSelectionMaskHist,
            a.selectionhist};
}

void CQuarlowDialogBar::StoreSettings(const MaskSettings& s) {
    CQuarlowwApp& a = app_;
    a.FileSelectionMask = s.masks.local;
    a.FileSelectionMaskHist = s.local_history;
    a.CabinetSelectionMask = s.masks.cabinet;
    a.CabinetSelectionMaskHist = s.cabinet_history;
    a.selection = s.masks.server;
    a.selectionhist = s.server_history;
}

// Any other id gives null, so a result naming no box moves no focus.
CXTipComboBox* CQuarlowDialogBar::BoxById(int id) const {
    switch (id) {
        case kLocalMaskBox:
            return local_box_;
        case kCabinetMaskBox:
            return cabinet_box_;
        case kServerMaskBox:
            return server_box_;
        default:
            return nullptr;
    }
}

void CQuarlowDialogBar::ApplyMasks() {
    // A box shown by this very run takes the focus, and its kill-focus comes back here.
    if (applying_) return;
    applying_ = true;
    // A list choice writes the chosen entry into its member and clears reread_, so the boxes are
    // not read over it; every run sets it back.
    if (reread_) UpdateData(true);
    reread_ = true;

    // Copies: ApplySelectionMasks may edit them, and they reach the boxes and the app only when
    // nothing refuses, so a refusal or a busy app leaves both as they were.
    MaskBoxEntries entries = BoxEntries();
    MaskSettings settings = Settings();
    const MaskApplyResult result =
        ApplySelectionMasks({local_mask_, cabinet_mask_, server_mask_}, entries, settings);
    CQuarlowwApp& a = app_;
    if (a.IsBusy() && result.refusal.empty()) {
        // A request runs, and the panes wait in it for the server with their items in hand: they
        // refuse every input meanwhile, and so do the masks, which would empty them under it. A
        // change is refused with the busy box, and the boxes show the masks in force again.
        if (result.local_changed || result.server_changed || result.cabinet_changed) a.RefusedWhileBusy();
        local_mask_ = a.FileSelectionMask;
        cabinet_mask_ = a.CabinetSelectionMask;
        server_mask_ = a.selection;
        applying_ = false;
        UpdateData(false);
        return;
    }
    local_mask_ = result.masks.local;
    cabinet_mask_ = result.masks.cabinet;
    server_mask_ = result.masks.server;
    // On a refusal the members keep the result's masks and the boxes are not rewritten, so the
    // user sees the text to correct.
    if (!result.refusal.empty()) {
        engine::timed_message_box(result.refusal, engine::MB_OK | engine::MB_ICONEXCLAMATION, 0);
        // The focus moves while the guard still holds: the box it leaves must not apply again.
        if (CXTipComboBox* box = BoxById(result.focus_box)) box->setFocus(Qt::OtherFocusReason);
        applying_ = false;
        return;
    }

    SetBoxEntries(entries);
    StoreSettings(settings);
    // Flags already set elsewhere are acted on below too, since the checks read the app's flags
    // and not the result's.
    if (result.server_changed) a.reload_server_files = true;
    if (result.local_changed) a.refresh_local_files = true;
    if (result.cabinet_changed) a.cabinets_changed = true;

    // Settings are saved before any pane reloads.
    a.SaveSettings();
    if (a.refresh_local_files) a.RefreshLocalViews();
    if (a.reload_server_files) a.RefreshServerFiles();
    // The bar is not reloaded: it already shows the new cabinet mask first.
    if (a.cabinets_changed) a.ResetServerViews(false);

    applying_ = false;
    // The boxes show the applied masks once the guard is down.
    UpdateData(false);
}

void CQuarlowDialogBar::ApplyMaskChange() {
    const CQuarlowwApp& a = app_;
    // Nothing happens unless a member differs from the app's mask: leaving the local box with its
    // text unchanged applies nothing.
    if (local_mask_ != a.FileSelectionMask || cabinet_mask_ != a.CabinetSelectionMask ||
        server_mask_ != a.selection)
        ApplyMasks();
}

void CQuarlowDialogBar::OnFileMaskSelChange(int index) {
    UpdateData(true);
    // Index 0 holds the mask in force after LoadFromSettings and SetCabinetMask, and -1 is no
    // entry; neither applies anything beyond the read above.
    if (index <= 0) return;
    // The item's own text, trimmed, since the edit text may not yet show the choice.
    local_mask_ = TrimTrailingSpace(local_box_->itemText(index).toStdString());
    reread_ = false;
    ApplyMaskChange();
}

void CQuarlowDialogBar::OnServerMaskSelChange(int index) {
    UpdateData(true);
    if (index <= 0) return;
    server_mask_ = TrimTrailingSpace(server_box_->itemText(index).toStdString());
    reread_ = false;
    ApplyMaskChange();
}

void CQuarlowDialogBar::OnCabinetMaskSelChange(int index) {
    UpdateData(true);
    if (index <= 0) return;
    cabinet_mask_ = TrimTrailingSpace(cabinet_box_->itemText(index).toStdString());
    reread_ = false;
    ApplyMaskChange();
}

void CQuarlowDialogBar::OnFileMaskKillFocus() {
    // While an apply runs, its own focus moves must not read the boxes or apply again.
    if (applying_) return;
    UpdateData(true);
    ApplyMaskChange();
}

void CQuarlowDialogBar::OnServerMaskKillFocus() {
    if (applying_) return;
    UpdateData(true);
    ApplyMaskChange();
}

void CQuarlowDialogBar::ReloadAll() {
    server_mask_ = app_.selection;
    local_mask_ = app_.FileSelectionMask;
    // The cabinet mask goes through SetCabinetMask, which also reorders its list and history,
    // while the other two only take the app's values.
    SetCabinetMask(app_.CabinetSelectionMask);
    UpdateData(false);
}

void CQuarlowDialogBar::LoadFromSettings(const std::string& cabinet_mask) {
    const CQuarlowwApp& a = app_;
    // Each box is filled from its history, and the first entry becomes the mask; an empty history
    // leaves the member as it was, at first the app's mask from the constructor.
    const std::vector<std::string> local = SplitMaskHistory(a.FileSelectionMaskHist);
    SetComboEntries(*local_box_, local);
    if (!local.empty()) local_mask_ = local.front();

    const std::vector<std::string> cabinet = SplitMaskHistory(a.CabinetSelectionMaskHist);
    SetComboEntries(*cabinet_box_, cabinet);
    if (cabinet_mask.empty()) {
        if (!cabinet.empty()) cabinet_mask_ = cabinet.front();
    } else {
        SetCabinetMask(cabinet_mask);
    }

    const std::vector<std::string> server = SplitMaskHistory(a.selectionhist);
    SetComboEntries(*server_box_, server);
    if (!server.empty()) server_mask_ = server.front();
    UpdateData(false);
}

void CQuarlowDialogBar::SetCabinetMask(const std::string& mask) {
    // Only the cabinet list is handed over; the other two stay empty.
    MaskBoxEntries entries{{}, ComboEntries(*cabinet_box_), {}};
    MaskSettings settings = Settings();
    ApplyCabinetMask(mask, entries, settings);
    SetComboEntries(*cabinet_box_, entries.cabinet);
    {
        const QSignalBlocker quiet(cabinet_box_);
        // Selects the first entry without emitting a signal, so no choice handler runs.
        cabinet_box_->setCurrentIndex(0);
    }
    // The history and mask go into the app directly, without saving the settings.
    app_.CabinetSelectionMaskHist = settings.cabinet_history;
    app_.CabinetSelectionMask = mask;
    cabinet_mask_ = mask;
}
