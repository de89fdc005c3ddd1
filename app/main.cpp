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
#include "app/machine_power.h"
#include "app/message_log.h"
#include "app/runner_wait_qt.h"
#include "platform/signals.h"
#include "scheduler/schedule_dialogs.h"
#include "scheduler/schedule_link.h"
#include "scheduler/schedule_server_app.h"
#include "scheduler/scheduler_prompts_qt.h"
#include "scheduler/scheduler_runtime.h"
#include "scheduler/shutdown_dialog.h"
#include "transfer/file_list_editor_qt.h"
#include "transfer/transfer_dialogs_qt.h"

int main(int argc, char** argv) {
    // Before any thread starts, so that every thread leaves SIGINT and SIGTERM to the descriptor.
    int stop_fd = platform::StopSignalDescriptor();

    QApplication qapp(argc, argv);
    // The program's number texts are written and read in the C form whatever the user's locale.
    std::setlocale(LC_NUMERIC, "C");

    QtWindowPorts windows;
    QtAdminServices admin;
    SchedulerRuntime scheduler_runtime;
    // With Global UseSchedulerService the schedules and scheduling are the scheduler service's.
    ServiceModeScheduler scheduler(scheduler_runtime);
    CQuarlowwApp app(windows, admin, scheduler);
    scheduler_runtime.Attach(app);
    SystemServiceControl service_control(app);
    ScheduleServerLink::Setup link_setup;
    link_setup.service = &service_control;
    link_setup.add_message = [&app](const std::string& text, bool error) {
        app.AddMessage(text, error ? MessageLog::kImageFailed : MessageLog::kImageSucceeded);
    };
    link_setup.enterprise = [&app] { return app.enterprise; };
    link_setup.userid = [&app] { return app.userid; };
    link_setup.window = [&windows] { return windows.MainWindowHandle(); };
    ScheduleServerLink schedule_link(link_setup);
    scheduler.Attach(app, schedule_link);
    app.SetScheduleServerPort(&schedule_link);
    // The Testing menu's own schedule server; the message log feeds its clients while it runs.
    LocalSocketServer socket_server(app);
    app.SetSocketServerPort(&socket_server);
    app.message_feed = [&socket_server](const std::string& text) { socket_server.Feed(text); };
    QtTransferDialogs transfer_dialogs;
    app.SetTransferDialogs(&transfer_dialogs);
    // The schedule dialogs' File Lists... change a list through the transfer dialogs.
    TransferFileListEditor file_list_editor;
    ScopedFileListEditor file_list_editor_scope(&file_list_editor);
    // The scheduler's questions take the engine's one hand-off to the user-interface thread.
    SchedulerPromptsQt scheduler_prompts(
        [&](const std::function<int()>& question, int refusing) {
            return transfer_dialogs.prompts().Ask(question, refusing);
        },
        [&](QDialog& dialog) { return transfer_dialogs.prompts().RunDialog(dialog); },
        [&] {
            CShutdownDialog countdown(app.title_prefix, app.product_name);
            return transfer_dialogs.prompts().RunDialog(countdown);
        });
    scheduler_runtime.SetPrompts(&scheduler_prompts);
    scheduler_runtime.SetShutdownMachine([](CQuarlowwApp& a) { ShutdownMachine(a); });
    ProgramScheduleDialogs schedule_dialogs(app);
    scheduler_runtime.SetDialogs(&schedule_dialogs);
    // A scheduled session logged on at the server it was sent to: the application takes it too.
    scheduler_runtime.SetServerRedirected([&app](const std::string& host) {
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
    app.DisconnectScheduleServer();
    app.StopSocketServer();
    app.ExitInstance();
    scheduler_runtime.SetPrompts(nullptr);
    scheduler_runtime.SetDialogs(nullptr);
    windows.DestroyFrame();
    app.SetTransferDialogs(nullptr);
    app.SetScheduleServerPort(nullptr);
    app.SetSocketServerPort(nullptr);
    app.message_feed = nullptr;
    if (stop_fd >= 0) ::close(stop_fd);
    return result;
}
