// Shutting the machine down, on a recording power: the user's program or document first, the
// shutdown flag, then the configured power-off command. The real power is tried only with
// harmless programs: no test ever powers anything off.
#include "app/machine_power.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "app/desktop_services.h"
#include "tests/app/app_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// Notes whether the shutdown flag was already set when the power went off.
class FlagCheckingPower : public RecordingMachinePower {
  public:
    explicit FlagCheckingPower(CQuarlowwApp& app) : app_(app) {}
    bool PowerOff(const std::vector<std::string>& command) override {
        flag_at_power_off = app_.MachineShutdownPending();
        return RecordingMachinePower::PowerOff(command);
    }
    bool flag_at_power_off = false;

  private:
    CQuarlowwApp& app_;
};

class MachineShutdownTest : public ::testing::Test {
  protected:
    MachineShutdownTest() : power(under.app) {
        sched = home.root() / "sched";
        std::filesystem::create_directories(sched);
        under.app.SchedDir = sched.string();
        under.app.SetMachinePower(&power);
        under.app.SetDesktopServices(&desktop);
    }
    void WriteFile(const std::string& name, const std::string& text, bool executable) {
        const auto path = sched / name;
        std::ofstream(path) << text;
        std::filesystem::permissions(
            path, executable ? std::filesystem::perms::owner_all
                             : std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    void UseProfile(const std::string& text) {
        const auto path = home.root() / "pellary.ini";
        std::ofstream(path) << text;
        under.app.OpenProfile(path.string());
    }

    TempHome home;
    AppUnderTest under;
    FlagCheckingPower power;
    RecordingDesktopServices desktop;
    std::filesystem::path sched;
};

TEST_F(MachineShutdownTest, ProgramOrDocumentFirstThenFlagThenPowerOff) {
    WriteFile("notify.sh", "#!/bin/sh\nexit 0\n", true);
    WriteFile("report.txt", "done\n", false);
    const std::string dir = sched.string();
    const std::string bin = (home.root() / "bin").string();
    std::filesystem::create_directories(bin);
    std::ofstream(bin + "/on-path") << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(bin + "/on-path", std::filesystem::perms::owner_all);
    const std::string path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin + ":" + path).c_str(), 1);
    const struct {
        std::string cmd;
        Lines power, desktop;
    } cases[] = {
        {"", {"poweroff:systemctl poweroff"}, {}},
        {"notify.sh", {"start:" + dir + "/notify.sh in " + dir, "poweroff:systemctl poweroff"}, {}},
        {dir + "/notify.sh", {"start:" + dir + "/notify.sh in " + dir, "poweroff:systemctl poweroff"}, {}},
        {"report.txt", {"poweroff:systemctl poweroff"}, {"file:" + dir + "/report.txt"}},
        // A bare name not in the folder is a program along PATH, as a shell finds it.
        {"on-path", {"start:" + bin + "/on-path in " + dir, "poweroff:systemctl poweroff"}, {}},
        // One that cannot be found still goes to the desktop, and the shutdown goes on.
        {"missing.sh", {"poweroff:systemctl poweroff"}, {"file:" + dir + "/missing.sh"}},
    };
    for (const auto& c : cases) {
        under.app.ShutdownCmd = c.cmd;
        under.app.SetMachineShutdownPending(false);
        power.requests.clear();
        desktop.requests.clear();
        power.flag_at_power_off = false;
        ShutdownMachine(under.app);
        EXPECT_EQ(power.requests, c.power) << c.cmd;
        EXPECT_EQ(desktop.requests, c.desktop) << c.cmd;
        EXPECT_TRUE(power.flag_at_power_off) << c.cmd;
        EXPECT_TRUE(under.app.MachineShutdownPending()) << c.cmd;
    }
    setenv("PATH", path.c_str(), 1);
}

TEST_F(MachineShutdownTest, PowerOffCommandIsTheProfilesWords) {
    UseProfile("[Global]\nShutdownCommand=  /usr/sbin/shutdown  -h\tnow \n");
    ShutdownMachine(under.app);
    EXPECT_EQ(power.requests, Lines{"poweroff:/usr/sbin/shutdown -h now"});
}

TEST_F(MachineShutdownTest, ARefusedPowerOffSaysNothing) {
    power.answer = false;
    ShutdownMachine(under.app);
    EXPECT_EQ(power.requests, Lines{"poweroff:systemctl poweroff"});
    EXPECT_TRUE(under.windows.boxes.empty());
}

TEST(SystemMachinePower, StartsTheProgramInItsFolderWithoutWaiting) {
    TempHome home;
    const auto fifo = home.root() / "started";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto script = home.root() / "where.sh";
    // It cannot end before the test opens the pipe, so a start that waited would never return.
    std::ofstream(script) << "#!/bin/sh\npwd > '" << fifo.string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    SystemMachinePower power;
    ASSERT_TRUE(power.StartProgram(script.string(), home.data().parent_path().string()));
    // Opening the pipe waits until the program opened it for writing.
    std::ifstream in(fifo);
    std::string folder;
    std::getline(in, folder);
    EXPECT_EQ(folder, home.data().parent_path().string());
    EXPECT_FALSE(power.StartProgram((home.root() / "absent").string(), home.root().string()));
    EXPECT_FALSE(power.StartProgram(script.string(), (home.root() / "no-such-folder").string()));
}

TEST(SystemMachinePower, PowerOffReportsTheCommandsOutcome) {
    SystemMachinePower power;
    EXPECT_TRUE(power.PowerOff({"true"}));
    EXPECT_FALSE(power.PowerOff({"false"}));
    EXPECT_FALSE(power.PowerOff({"/nonexistent/poweroff"}));
    EXPECT_FALSE(power.PowerOff({}));
}

TEST(SplitCommandWords, BlanksAndTabsSeparate) {
    EXPECT_EQ(SplitCommandWords("systemctl poweroff"), (Lines{"systemctl", "poweroff"}));
    EXPECT_EQ(SplitCommandWords("  a\t b  "), (Lines{"a", "b"}));
    EXPECT_EQ(SplitCommandWords(" \t "), Lines{});
}

}  // namespace
