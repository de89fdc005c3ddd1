#pragma once
// The program's picture while it starts: a frameless window over the main window, as large as
// the picture, that only the start-up sequence closes. There is at most one at a time.
#include <QPixmap>
#include <QWidget>

class QEvent;

class CSplashWnd : public QWidget {
    Q_OBJECT
  public:
    // The application turns the splash on during start-up; until then ShowSplash does nothing.
    static void SetEnabled(bool enable);
    // Shows the splash over the given window unless it is off or one is already shown.
    static void ShowSplash(QWidget* parent);
    // Destroys the current splash window, if any.
    static void HideIfShown();
    // Asked first about every input event: it never takes one, so a click or a key meant for
    // the program does not close the splash.
    static bool FilterMessage(const QEvent* message);

    // The splash window shown now, none when there is none.
    static CSplashWnd* Current() { return current_; }

    ~CSplashWnd() override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    CSplashWnd(QWidget* owner, const QPixmap& picture);
    void CentreOverOwner();

    QPixmap picture_;

    static bool enabled_;
    static CSplashWnd* current_;
};
