#pragma once
// The main window's splitters: a bar of the given width (at least 4), panes that never shrink
// below 50 pixels, nested splitters too, and one beep when a drag meets that limit.
#include <QSplitter>

class CMySplitterWnd : public QSplitter {
    Q_OBJECT
  public:
    static constexpr int kMinimumPane = 50;

    CMySplitterWnd(Qt::Orientation orientation, int bar_width, QWidget* parent = nullptr);
    int bar_width() const { return handleWidth(); }
    // Drags that met a limit since the splitter was made (each beeped once).
    int limit_beeps() const { return limit_beeps_; }

  protected:
    QSplitterHandle* createHandle() override;

  private:
    friend class SplitterHandle;
    void OnMoved();
    void DragEnded() { beeped_ = false; }

    bool beeped_ = false;
    int limit_beeps_ = 0;
};
