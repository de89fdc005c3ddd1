#pragma once
// CDeleteDialog: "Delete Files From Archive Server". The server rows the user selected are listed,
// may be taken off the list, and are then deleted one "del" request at a time through the command
// runner, stopping at the first failure.
#include <QDialog>
#include <cstdint>
#include <string>
#include <vector>

#include "app/application.h"

class QLabel;
class QPushButton;
class QTreeWidget;

inline constexpr const char* kDeleteHelpPage = "deletedialog.htm";

inline constexpr int IDC_DELETE_OK = 1;
inline constexpr int IDC_DELETE_CANCEL = 2;
inline constexpr int IDC_DELETE_LIST = 1008;
inline constexpr int IDC_DELETE_REMOVE = 1159;
inline constexpr int IDC_DELETE_MESSAGES = 1160;
inline constexpr int IDC_DELETE_STATISTICS = 1161;
inline constexpr int IDC_DELETE_HELP = 1238;

class CDeleteDialog : public QDialog {
    Q_OBJECT
  public:
    explicit CDeleteDialog(CQuarlowwApp& app, QWidget* parent = nullptr);

    // Set before DoModal when they are not the application's current ones.
    std::string cabinet;
    std::string server_folder;

    // IDOK after a Delete run without failure (also with nothing listed), IDCANCEL otherwise.
    int DoModal();
    // The names still listed, in order.
    std::vector<std::string> Names() const;
    QWidget* Control(int id) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void OnInitDialog();
    void ShowStatistics();
    void OnRemove();
    void OnOK();
    void UpdateButtons();

    CQuarlowwApp& app_;
    bool initialised_ = false;
    int64_t total_bytes_ = 0;
    std::vector<int64_t> sizes_;
    QTreeWidget* list_ = nullptr;
    QLabel* statistics_ = nullptr;
    QPushButton* delete_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QPushButton* remove_button_ = nullptr;
    QPushButton* messages_button_ = nullptr;
};
