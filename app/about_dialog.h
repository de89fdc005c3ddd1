#pragma once
// The About box (Help -> About): the program's icon, its name and version, the maker, and OK.
#include <QDialog>

class CQuarlowwApp;
class QLabel;

// The version line's control identifier, which tests and tool tips find it by.
inline constexpr int IDC_VERSION = 1208;
inline constexpr const char* kAboutHelpPage = "aboutdialog.htm";

class CAboutDlg : public QDialog {
    Q_OBJECT
  public:
    // Without an application the texts are the built-in product name and version.
    explicit CAboutDlg(const CQuarlowwApp* app, QWidget* parent = nullptr);

    QString VersionText() const;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QLabel* version_ = nullptr;
};
