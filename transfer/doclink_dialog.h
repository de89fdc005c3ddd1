#pragma once
// CDoclinkDialog: "DocLink Details". Asks the server which file a document link names, shows the
// file's path, cabinet, enterprise, size and times, and offers to open or view it, restore or
// transfer it, delete it, or show its cabinet and folder in the main window.
#include <QDialog>
#include <string>

#include "transfer/doclink_model.h"

class CQuarlowwApp;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

inline constexpr const char* kDocLinkHelpPage = "doclinkdialog.htm";

inline constexpr int IDC_DOCLINK_CLOSE = 2;
inline constexpr int IDC_DOCLINK_LINK = 1404;
inline constexpr int IDC_DOCLINK_FILE = 1405;
inline constexpr int IDC_DOCLINK_CABINET = 1406;
inline constexpr int IDC_DOCLINK_ENTERPRISE = 1407;
inline constexpr int IDC_DOCLINK_OPEN = 1408;
inline constexpr int IDC_DOCLINK_RESTORE = 1409;
inline constexpr int IDC_DOCLINK_TRANSFER = 1410;
inline constexpr int IDC_DOCLINK_NOTEPAD = 1411;
inline constexpr int IDC_DOCLINK_REFRESH = 1412;
inline constexpr int IDC_DOCLINK_DELETE = 1413;
inline constexpr int IDC_DOCLINK_OPEN_CABINET = 1414;
inline constexpr int IDC_DOCLINK_MODIFIED = 1415;
inline constexpr int IDC_DOCLINK_CAPTURED = 1416;
inline constexpr int IDC_DOCLINK_LIST = 1417;
inline constexpr int IDC_DOCLINK_SIZE = 1418;
inline constexpr int IDC_DOCLINK_STATUS = 1419;
inline constexpr int IDC_DOCLINK_HELP = 1420;

class CDoclinkDialog : public QDialog {
    Q_OBJECT
  public:
    CDoclinkDialog(CQuarlowwApp& app, const std::string& link, QWidget* parent = nullptr);

    // IDOK after any action, IDCANCEL for Close or Escape.
    int DoModal();
    QWidget* Control(int id) const;
    // Resolves the link shown; true when the file was found.
    bool ShowDocLinkDetails();
    const DocLinkFile& file() const { return file_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void OnInitDialog();
    void OnRefresh();
    void OnOpen(bool notepad);
    void OpenRetrieveDialog(bool restore);
    void OnDelete();
    void OnOpenCabinet();
    void EnableActions(bool enable);
    void FillHiddenList();

    CQuarlowwApp& app_;
    std::string link_;
    bool initialised_ = false;
    DocLinkFile file_;
    DocLinkLine line_;
    QLineEdit* link_edit_ = nullptr;
    QPlainTextEdit* file_edit_ = nullptr;
    QLineEdit* cabinet_edit_ = nullptr;
    QLineEdit* enterprise_edit_ = nullptr;
    QLabel* modified_ = nullptr;
    QLabel* captured_ = nullptr;
    QLabel* size_ = nullptr;
    QLabel* status_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QPushButton* actions_[6] = {};
};
