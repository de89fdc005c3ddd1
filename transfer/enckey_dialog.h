#pragma once
// The pass phrase with which file contents are encrypted or decrypted: one of the user's phrases
// from the list, or a new one typed (and confirmed). The engine asks it for a retrieved file whose
// phrase it cannot find; the archiving dialog before archiving into an encrypting cabinet.
#include <QString>
#include <functional>

#include "app/passphrase_entry.h"
#include "transfer/prompt_dialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

inline constexpr const char* kEncKeyHelpPage = "enckeydialog.htm";
inline constexpr int IDC_ENCKEY_LABEL = 1134;
inline constexpr int IDC_ENCKEY_CONFIRM = 1124;
inline constexpr int IDC_ENCKEY_CONFIRM_LABEL = 1395;
inline constexpr int IDC_ENCKEY_CLEAR_TEXT = 1224;
inline constexpr int IDC_ENCKEY_SAVE_DEFAULT = 1149;
inline constexpr int IDC_ENCKEY_EXPORT = 1393;
inline constexpr int IDC_ENCKEY_HELP = 3;

class CEncKeyDialog : public PromptDialog {
    Q_OBJECT
  public:
    explicit CEncKeyDialog(CQuarlowwApp* app, QWidget* parent = nullptr);

    // Set before the run.
    QString label_text;
    bool offer_save = true;
    // Read after IDOK (and set before the run, as the default of its box).
    bool save_default = true;
    QString phrase;

    // Exports the user's pass phrases (file dialog and format): by default the main window's
    // export, nothing when there is no main window.
    std::function<void()> export_pass_phrases;

    // IDOK or IDCANCEL.
    int DoModal();

    void accept() override;
    const PassPhraseEntryState& entry_state() const { return state_; }

  protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void OnInitDialog();
    void FillList();
    void TakeFields();
    void ShowPhraseMode();
    void OnChoose(int index);
    void OnEdited();
    void OnClearText();
    void OnExport();
    bool Validate();

    QLabel* label_ = nullptr;
    QComboBox* combo_ = nullptr;
    QLineEdit* confirm_ = nullptr;
    QLabel* confirm_label_ = nullptr;
    QCheckBox* clear_text_box_ = nullptr;
    QCheckBox* save_box_ = nullptr;
    PassPhraseEntryState state_;
    QString confirmation_;
};
