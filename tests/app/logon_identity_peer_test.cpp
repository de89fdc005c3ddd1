// A logon through the real engine against the stand-in server, as the program makes it: the
// identity from the profile into the interactive request, then what follows a successful logon.
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "engine/helpers.h"
#include "platform/ini_file.h"
#include "platform/thread.h"
#include "tests/app/app_fixture.h"
#include "tests/support/archive_server.h"

namespace {

using namespace std::chrono_literals;

TEST(IdentityWithServer, LogonFromTheProfileThenTitleExpiryAndPid) {
    TempHome home;
    ArchiveServerProcess server({"--add-user", "ACME/ann:pw", "--valid-to", "ACME=" + DaysAhead(30)});
    // Written before the application object exists: the writer is an application object of its own.
    home.WriteUserProfile({"ACME", "ann", "pw"}, server.Port());

    auto under = std::make_unique<AppUnderTest>();
    CQuarlowwApp& app = under->app;
    under->windows.frame = true;
    ASSERT_TRUE(app.SettleFolders());
    app.OpenProfile(home.profile().string());
    app.LoadGlobalSettings();
    app.LoadUserSettings(app.CurrentUser);
    ASSERT_EQ(app.userid, "ann");
    engine::set_message_box_presenter(
        [&](const std::string& text, uint32_t type, uint32_t seconds) {
            return under->windows.MessageBox(text, type, seconds);
        },
        platform::CurrentThreadId());

    engine::TransferRequest* r = app.FillLogonFields();
    r->function = "logon";
    engine::start_transfer_thread(r);
    ASSERT_TRUE(r->done_event.Wait(20s));
    ASSERT_EQ(r->return_code, 0) << r->error_detail;
    // Ends the session whatever the checks below find, before the application object goes.
    struct Quit {
        engine::TransferRequest* r;
        ~Quit() {
            if (r->thread_handle && r->thread_handle->Running()) {
                r->function = "quit";
                r->work_event.Set();
                r->thread_handle->WaitEnded(20s);
            }
        }
    } quit{r};

    app.AfterLogon(*r);
    app.AfterLogon(*r);
    EXPECT_EQ(under->windows.title, "Pellary   Enterprise: ACME  User: ann");
    ASSERT_EQ(under->windows.boxes.size(), 1u) << "the expiry box shows once";
    const std::string& box = under->windows.boxes[0].text;
    EXPECT_TRUE(box == "WARNING: Enterprise \"ACME\" expires in 29 days" ||
                box == "WARNING: Enterprise \"ACME\" expires in 30 days")
        << box;
    const std::string pair = r->server_session_id_1 + " " + r->server_session_id_2;
    {
        platform::IniFile other(home.profile().string());
        EXPECT_EQ(other.GetString("Global", "Pid", ""), pair);
    }
    EXPECT_EQ(app.GetLogonText().rfind(
                  "Logon successful for enterprise/user:ACME/ann,220-" + r->server_session_id_1 + " ", 0),
              0u)
        << app.GetLogonText();

    // The session ends in order: nothing is left for the next run to end.
    r->function = "quit";
    r->work_event.Set();
    ASSERT_TRUE(r->thread_handle->WaitEnded(20s));
    platform::IniFile other(home.profile().string());
    EXPECT_EQ(other.GetString("Global", "Pid", "(none)"), "");
    engine::set_message_box_presenter(nullptr, 0);
}

}  // namespace
