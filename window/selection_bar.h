#pragma once
// The selection bar: the local file mask, the cabinet mask and the server file mask, each an
// editable box over its history. Enter, a choice from a list or leaving the local or server box
// applies the masks; an applied mask is stored in the settings, moves to the top of its list and
// reloads the panes it concerns.
#include <QWidget>
#include <string>
#include <vector>

#include "window/mask_rules.h"

class CQuarlowwApp;
class CXTipComboBox;
class QComboBox;

class CQuarlowDialogBar : public QWidget {
    Q_OBJECT
  public:
    explicit CQuarlowDialogBar(CQuarlowwApp& app, QWidget* parent = nullptr);
    ~CQuarlowDialogBar() override;

    // The masks in force again (after the preferences or a server history choice).
    void ReloadAll();
    // The three lists from the saved histories; a cabinet mask that is not empty is put in force.
    void LoadFromSettings(const std::string& cabinet_mask);
    // The cabinet mask to the top of its list and in force, the list its history.
    void SetCabinetMask(const std::string& mask);

    // Enter in a box.
    void ApplyMasks();
    // Applies only when a mask differs from the one in force.
    void ApplyMaskChange();

    // What the tests look at.
    CXTipComboBox* local_box() const { return local_box_; }
    CXTipComboBox* cabinet_box() const { return cabinet_box_; }
    CXTipComboBox* server_box() const { return server_box_; }
    const std::string& server_mask() const { return server_mask_; }
    const std::string& local_mask() const { return local_mask_; }
    const std::string& cabinet_mask() const { return cabinet_mask_; }
    bool applying() const { return applying_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void OnInitDialog();
    void OnFileMaskSelChange(int index);
    void OnServerMaskSelChange(int index);
    void OnCabinetMaskSelChange(int index);
    void OnFileMaskKillFocus();
    void OnServerMaskKillFocus();
    void OnHelpInfo();
    // The boxes' texts into the members (trimmed), or the members into the boxes.
    void UpdateData(bool save);
    MaskBoxEntries BoxEntries() const;
    void SetBoxEntries(const MaskBoxEntries& entries);
    MaskSettings Settings() const;
    void StoreSettings(const MaskSettings& settings);
    CXTipComboBox* BoxById(int id) const;

    CQuarlowwApp& app_;
    std::string server_mask_;
    std::string local_mask_;
    bool applying_ = false;
    // Cleared for one run by a list choice, which has put its entry into the member itself.
    bool reread_ = true;
    std::string cabinet_mask_;

    CXTipComboBox* local_box_ = nullptr;
    CXTipComboBox* cabinet_box_ = nullptr;
    CXTipComboBox* server_box_ = nullptr;
};

// The boxes' entries and the exchange of a member with an editable box.
std::vector<std::string> ComboEntries(const QComboBox& box);
void SetComboEntries(QComboBox& box, const std::vector<std::string>& entries);
// The box's edit text, trimmed of trailing white space.
std::string ReadComboText(const QComboBox& box);
// The entry equal to the text is selected, else the text goes into the edit part.
void WriteComboText(QComboBox& box, const std::string& text);
