// The Testing menu's Start and Stop Socket Server on the whole main window: the program's own
// schedule server starts on the user's socket and stops again.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAction>
#include <cstdlib>

#include "scheduler/schedule_server.h"
#include "scheduler/schedule_server_app.h"
#include "tests/support/qt_wait.h"
#include "tests/support/window_fixture.h"
#include "window/command_table.h"

namespace {

// True when the socket at path accepts a connection.
bool Accepts(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    path.copy(a.sun_path, path.size());
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

TEST(SocketServerMenu, StartAndStopTheProgramsOwnServer) {
    QtApp qt;
    WindowFixture f;
    LocalSocketServer own(*f.app);
    f.app->SetSocketServerPort(&own);
    ASSERT_TRUE(f.Start());
    EXPECT_EVENTUALLY(f.app->pane_ready_count == 4);
    QAction* start = f.frame()->action(cmd::kStartSocketServer);
    QAction* stop = f.frame()->action(cmd::kStopSocketServer);
    f.frame()->RefreshCommandStates();
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(stop->isEnabled());

    start->trigger();
    EXPECT_TRUE(own.IsSocketServerRunning());
    EXPECT_TRUE(Accepts(ScheduleSocketPath()));
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(stop->isEnabled());

    stop->trigger();
    EXPECT_FALSE(own.IsSocketServerRunning());
    EXPECT_FALSE(Accepts(ScheduleSocketPath()));
    EXPECT_TRUE(start->isEnabled());
    f.frame()->RunCommand(cmd::kExit);
    f.app->SetSocketServerPort(nullptr);
}

}  // namespace
