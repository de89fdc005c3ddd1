#include "window/main_frame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QMetaObject>
#include <QStatusBar>

#include "app/application.h"

CMainFrame::CMainFrame(CQuarlowwApp& app) : app_(app) {
    setObjectName(QStringLiteral("CMainFrame"));
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* exit = file->addAction(QStringLiteral("E&xit"));
    exit->setObjectName(QStringLiteral("ID_APP_EXIT"));
    connect(exit, &QAction::triggered, this, &CMainFrame::OnExit);

    for (int i = 0; i < 2; ++i) {
        panes_[i] = new QLabel(this);
        statusBar()->addWidget(panes_[i], i == 0 ? 1 : 0);
    }
    panes_[0]->setText(QStringLiteral("Ready"));
    statusBar()->setObjectName(QStringLiteral("StatusBar"));
    resize(1024, 700);

    // Posted messages arrive on the posting thread; they are handed to the UI thread's queue.
    QPointer<CMainFrame> self(this);
    handle_ = platform::RegisterWindow([self](const platform::WindowMessage& message) {
        QMetaObject::invokeMethod(
            qApp,
            [self, message] {
                if (self) self->OnWindowMessage(message);
            },
            Qt::QueuedConnection);
    });
}

CMainFrame::~CMainFrame() {
    platform::UnregisterWindow(handle_);
}

void CMainFrame::OnExit() {
    close();
}

void CMainFrame::SetPaneText(int pane, const QString& text) {
    if (pane >= 0 && pane < 2) panes_[pane]->setText(text);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (!closing_) {
        closing_ = true;
        app_.StopWorkerThreads();
    }
    event->accept();
}

void CMainFrame::OnWindowMessage(const platform::WindowMessage& message) {
    // The frame's messages (transfer results, the scheduler's reports) are handled as the main
    // window grows; until then they are received and dropped.
    (void)message;
}
