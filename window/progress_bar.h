#pragma once
// A progress bar that lives inside one pane of a status bar, to the right of a short label that
// it writes into the pane's text. The command runner shows one while it waits for the server.
//
// The status bar's panes are the QLabel widgets added to it with addWidget/addPermanentWidget;
// pane index n is the n-th of them in the order the status bar shows them.
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QProgressBar>
#include <QRect>
#include <QStatusBar>
#include <QString>
#include <cstdint>
#include <optional>

// What pane 0 shows when nothing else is going on.
inline constexpr char kIdlePaneText[] = "For Help, press F1";

class CProgressBar : public QObject {
    Q_OBJECT
  public:
    // A colour in the form 0x00BBGGRR; kDefaultColour stands for the style's own colour.
    using Colour = uint32_t;
    static constexpr Colour kDefaultColour = 0xFF000000;

    // No control until Create.
    CProgressBar();
    // Creates the control at once in the main window's status bar.
    CProgressBar(const QString& label, int width_percent, int range_max, bool smooth, int pane);
    // Creates the control at once in the given status bar.
    CProgressBar(QStatusBar* status_bar, const QString& label, int width_percent, int range_max, bool smooth,
                 int pane);
    // Gives the pane its text back before the control goes.
    ~CProgressBar() override;

    bool Create(const QString& label, int width_percent, int range_max, bool smooth, int pane);
    bool Create(QStatusBar* status_bar, const QString& label, int width_percent, int range_max, bool smooth,
                int pane);

    bool SetLabel(const QString& label);
    bool SetWidthPercent(int percent);
    bool SetRange(int lower, int upper, int step);

    // Each makes a hidden bar visible first; each returns the previous position (the previous
    // step for SetStep), 0 without a control.
    int SetPos(int position);
    int OffsetPos(int delta);
    int SetStep(int step);
    int StepIt();

    // Each returns the previous colour, kDefaultColour when none was set or there is no control.
    Colour SetBarColour(Colour colour);
    Colour SetBkColour(Colour colour);

    // Hides the bar and gives the pane its text back: pane 0 the idle text, another pane what it
    // showed before the bar came.
    void RestorePaneText();
    // Puts the bar where its pane, label and share say; false without a control or status bar.
    bool Reposition();

    // The status bar of the application's main window (the one top-level QMainWindow, the active
    // one when there are several); none without a main window.
    static QStatusBar* FindStatusBar();
    // A main window's status bar: a QMainWindow's own, otherwise a status bar among its
    // descendants; none when it has none.
    static QStatusBar* FindStatusBar(QWidget* main_window);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void ShowControl();
    void ApplyColours();

    int width_percent_ = 100;
    int pane_index_ = 0;
    QString label_;
    QString previous_pane_text_;
    std::optional<QRect> placement_;  // where the control was last put

    QPointer<QStatusBar> status_bar_;
    QPointer<QLabel> pane_;
    QPointer<QProgressBar> control_;
    int step_ = 1;
    Colour bar_colour_ = kDefaultColour;
    Colour bk_colour_ = kDefaultColour;
};
