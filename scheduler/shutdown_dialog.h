#pragma once
// The 60-second countdown before the machine is shut down after the scheduler's last run: "System
// Shutting Down", with Cancel and Help. It ends itself with OK one second after the text said 0
// seconds; Cancel ends it with Cancel. After OK the caller shuts the machine down with
// ShutdownMachine (app/machine_power.h).
#include <QDialog>

#include <string>

#include "scheduler/shutdown_countdown.h"

class QLabel;
class QTimer;

inline constexpr const char* kShutdownHelpPage = "shutdowndialog.htm";

inline constexpr int IDC_SHUTDOWN_CANCEL = 2;
inline constexpr int IDC_SHUTDOWN_COUNTDOWN = 1208;
inline constexpr int IDC_SHUTDOWN_COMPLETED = 1209;
inline constexpr int IDC_SHUTDOWN_HELP = 1242;

class CShutdownDialog : public QDialog {
    Q_OBJECT
  public:
    // The timer's period before platform::Scaled.
    static constexpr int kTickMs = 1000;

    // `title_prefix` goes before the caption with a blank; `product_name` makes the completion text.
    CShutdownDialog(const std::string& title_prefix, const std::string& product_name,
                    QWidget* parent = nullptr);

    // Modal run: IDOK when the countdown ran out, IDCANCEL when the user cancelled.
    int DoModal();

    const ShutdownCountdown& countdown() const { return countdown_; }
    QWidget* Control(int id) const;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void OnTimer();
    void ShowHelp();

    ShutdownCountdown countdown_;
    QTimer* timer_ = nullptr;
    QLabel* countdown_text_ = nullptr;
};
