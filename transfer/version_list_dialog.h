#pragma once
// CVersionListDialog: the versions the archive keeps of one server file. In restore and transfer
// mode the user picks the version the retrieving dialog then fetches; in delete mode the chosen
// versions are deleted here, one "del" request each.
#include <QDialog>
#include <string>
#include <vector>

#include "transfer/get_model.h"
#include "transfer/transfer_dialogs.h"

class CQuarlowwApp;
class QLabel;
class QPushButton;
class QTreeWidget;

inline constexpr int IDC_VLIST_OK = 1;
inline constexpr int IDC_VLIST_CANCEL = 2;
inline constexpr int IDC_VLIST_LIST = 1325;
inline constexpr int IDC_VLIST_TEXT = 1208;
inline constexpr int IDC_VLIST_MESSAGES = 1160;
inline constexpr int IDC_VLIST_HELP = 1335;

class CVersionListDialog : public QDialog {
    Q_OBJECT
  public:
    CVersionListDialog(CQuarlowwApp& app, VersionListState& state, QWidget* parent = nullptr);

    // IDOK after a choice in restore or transfer mode (the state holds it), IDCANCEL otherwise.
    int DoModal();
    const std::vector<VersionRow>& rows() const { return rows_; }
    QWidget* Control(int id) const;

  private:
    void OnInitDialog();
    void OnOK();
    void DeleteVersions();
    std::vector<int> SelectedRows() const;

    CQuarlowwApp& app_;
    VersionListState& state_;
    bool initialised_ = false;
    std::vector<VersionRow> rows_;
    QTreeWidget* list_ = nullptr;
    QLabel* instruction_ = nullptr;
    QPushButton* ok_button_ = nullptr;
    QPushButton* messages_button_ = nullptr;
};
