#pragma once
// CSchedulePropertiesDialog: "Scheduled Item Properties", one schedule item as read-only text:
// its timing and state, its last run, owner, commands and mail, and each of its file lists.
#include <QDialog>
#include <QSize>

class CQuarlowwApp;
class CScheduledItem;
class QGroupBox;
class QLineEdit;
class QListView;
class QListWidget;
class QPushButton;

inline constexpr const char* kSchedulePropertiesHelpPage = "schedulepropertiesdialog.htm";

inline constexpr int IDC_PROPS_CLOSE = 1;
inline constexpr int IDC_PROPS_HELP = 3;
inline constexpr int IDC_PROPS_NUMBER = 1197;
inline constexpr int IDC_PROPS_DESCRIPTION = 1201;
inline constexpr int IDC_PROPS_LIST = 1332;
inline constexpr int IDC_PROPS_FILES = 1008;

class CSchedulePropertiesDialog : public QDialog {
    Q_OBJECT
  public:
    explicit CSchedulePropertiesDialog(CQuarlowwApp& app, QWidget* parent = nullptr);
    ~CSchedulePropertiesDialog() override;

    // The item shown; the caller keeps it alive while the dialog runs and it is not changed.
    void SetItem(const CScheduledItem* item) { item_ = item; }
    // IDOK from Close, IDCANCEL from Escape or the window's close.
    int DoModal();
    QWidget* Control(int id) const;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void Fill();

    CQuarlowwApp& app_;
    const CScheduledItem* item_ = nullptr;
    QLineEdit* number_edit_ = nullptr;
    QLineEdit* description_edit_ = nullptr;
    QListView* properties_view_ = nullptr;
    QListView* files_view_ = nullptr;
    bool filled_ = false;
};
