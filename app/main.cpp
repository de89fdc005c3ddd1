// pellary: the desktop client.
#include <sys/signalfd.h>
#include <unistd.h>
#include <QApplication>
#include <QSocketNotifier>
#include <clocale>
#include <cstdlib>

#include "admin/admin_services_qt.h"
#include "app/app_widgets.h"
#include "app/application.h"
#include "app/command_runner.h"
#include "app/runner_wait_qt.h"
#include "platform/signals.h"
#include "scheduler/scheduler_prompts_qt.h"
#include "scheduler/scheduler_runtime.h"
#include "transfer/transfer_dialogs_qt.h"

int main(int argc, char** argv) {
    // Before any thread starts, so that every thread leaves SIGINT and SIGTERM to the descriptor.
    int stop_fd = platform::StopSignalDescriptor();

    QApplication qapp(argc, argv);
    // The program's number texts are written and read in the C form whatever the user's locale.
    std::setlocale(LC_NUMERIC, "C");

    QtWindowPorts windows;
    QtAdminServices admin;
    SchedulerRuntime scheduler;
    CQuarlowwApp app(windows, admin, scheduler);
    scheduler.Attach(app);
    QtTransferDialogs transfer_dialogs;
    app.SetTransferDialogs(&transfer_dialogs);
    // The scheduler's questions take the engine's one hand-off to the user-interface thread.
    SchedulerPromptsQt scheduler_prompts(
        [&](const std::function<int()>& question, int refusing) {
            return transfer_dialogs.prompts().Ask(question, refusing);
        },
        [&](QDialog& dialog) { return transfer_dialogs.prompts().RunDialog(dialog); });
    scheduler.SetPrompts(&scheduler_prompts);
    // A scheduled session logged on at the server it was sent to: the application takes it too.
    scheduler.SetServerRedirected([&app](const std::string& host) {
        QMetaObject::invokeMethod(
            qApp,
            [&app, host] {
                app.server = host;
                app.SaveSettings();
            },
            Qt::QueuedConnection);
    });
    // The command runner waits with the event loop turning, so the window stays alive meanwhile.
    app.transfer().SetWait(std::make_unique<QtRunnerWait>());

    std::unique_ptr<QSocketNotifier> stop;
    if (stop_fd >= 0) {
        stop = std::make_unique<QSocketNotifier>(stop_fd, QSocketNotifier::Read);
        // A stop signal closes the window as Exit does. Before there is a window (a start-up box
        // or the wizard waiting on the user), or when a second signal comes, the program ends at
        // once: nothing is open that needs saving, and the kernel releases the instance lock.
        QObject::connect(stop.get(), &QSocketNotifier::activated, [&, signals_seen = 0]() mutable {
            signalfd_siginfo info;
            if (::read(stop_fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return;
            if (!windows.HasMainFrame() || signals_seen++ > 0)
                std::_Exit(128 + static_cast<int>(info.ssi_signo));
            windows.CloseMainFrame();
        });
    }

    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    int result = 0;
    if (app.InitInstance(args)) result = QApplication::exec();
    // An engine prompt still open or on its way is answered Cancel, so the engine threads can stop.
    transfer_dialogs.Shutdown();
    app.ExitInstance();
    scheduler.SetPrompts(nullptr);
    windows.DestroyFrame();
    app.SetTransferDialogs(nullptr);
    if (stop_fd >= 0) ::close(stop_fd);
    return result;
}
