// The hand-over and busy guard without a server: the busy flag, the message queue, the request
// fills and the header line.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/command_runner.h"
#include "app/engine_handover.h"
#include "engine/helpers.h"
#include "platform/thread.h"
#include "tests/app/app_fixture.h"

namespace {

// Each test gets a fresh temporary home and application under test. By declaration order, home is
// built before under and destroyed after it, and app binds to under.app only once under exists.
class HandoverTest : public ::testing::Test {
  protected:
    // The presenter is registered for the current thread, so boxes raised on the test's thread
    // reach the fake window layer, whose boxes vector the tests read back.
    void SetUp() override {
        engine::set_message_box_presenter(
            [this](const std::string& text, uint32_t type, uint32_t seconds) {
                // Forwards text, type and seconds to the fake windows and returns its answer. The
                // lambda captures this, so it must be unregistered before the fixture is gone.
                return under.windows.MessageBox(text, type, seconds);
            },
            platform::CurrentThreadId());
    }
    // Clearing the presenter with null and thread 0 stops a later test from calling a lambda bound
    // to this destroyed fixture.
    void TearDown() override { engine::set_message_box_presenter(nullptr, 0); }

    TempHome home;
    AppUnderTest under;
    CQuarlowwApp& app = under.app;
};

// BeginBusy succeeds only while the flag is clear. Its argument decides whether a refusal also
// shows a box, and EndBusy clears the flag again.
TEST_F(HandoverTest, BusyFlagWithAndWithoutTheMessage) {
    EXPECT_FALSE(app.IsBusy());
    EXPECT_TRUE(app.BeginBusy(true));
    EXPECT_TRUE(app.IsBusy());
    // Refused without asking for a message: the flag stays set and no box is recorded.
    EXPECT_FALSE(app.BeginBusy(false));
    EXPECT_TRUE(under.windows.boxes.empty()) << "no message asked for";
    // Refused with the message asked for: exactly one box, with a seconds value of 0.
    EXPECT_FALSE(app.BeginBusy(true));
    ASSERT_EQ(under.windows.boxes.size(), 1u);
    EXPECT_EQ(under.windows.boxes[0].text, "Transfer process busy, operation cancelled. Try again later.");
    EXPECT_EQ(under.windows.boxes[0].seconds, 0u);
    app.EndBusy();
    EXPECT_FALSE(app.IsBusy());
}

// While busy, SendServerMessage queues the text and still reports success instead of starting a
// transfer.
TEST_F(HandoverTest, MessageWhileBusyWaitsInTheQueue) {
    ASSERT_TRUE(app.BeginBusy(false));
    // The second literal builds its string through const char*, so it stops at the \0 and holds
    // "two\r\nlines". CR and LF then each become one blank, giving "two  lines" with two spaces.
    const std::string first = "one", second = "two\r\nlines\0x";
    EXPECT_TRUE(app.SendServerMessage(&first, nullptr));
    EXPECT_TRUE(app.SendServerMessage(&second, nullptr));
    EXPECT_EQ(app.queued_server_messages(), (std::vector<std::string>{"one", "two  lines"}));
    // Queueing starts no thread for the interactive request, and the busy flag is left as it was.
    EXPECT_FALSE(app.requests[0].thread_handle) << "nothing was started";
    EXPECT_TRUE(app.IsBusy());
}

// Each control byte, 0x7f included, becomes one blank, so the length is kept. Bytes of a UTF-8
// sequence such as é are left alone, and an empty string stays empty.
TEST_F(HandoverTest, ControlCharactersBecomeBlanks) {
    struct Case {
        std::string in, want;
    };
    // The NUL case needs the length-7 constructor; a plain literal would end the string at the
    // NUL.
    const std::vector<Case> cases = {
        {"plain text", "plain text"}, {"a\rb\nc", "a b c"},           {std::string("nul\0end", 7), "nul end"},
        {"tab\tand\x7f", "tab and "}, {"caf\xc3\xa9", "caf\xc3\xa9"}, {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(BlankControlCharacters(c.in), c.want);
    }
}

// Request 0 was never started, so stopping it must show no box and must leave thread_id at 0.
TEST_F(HandoverTest, StoppingARequestThatDoesNotRunDoesNothing) {
    app.StopTransferThread(&app.requests[0]);
    EXPECT_TRUE(under.windows.boxes.empty());
    EXPECT_EQ(app.requests[0].thread_id, 0u);
}

// PrepareListRequest turns a request into a "list" call and moves the batch counters into saved,
// resetting them. RestoreListCounters puts them back and returns the same request.
TEST_F(HandoverTest, ListingCountersSavedAndRestored) {
    engine::TransferRequest& r = app.requests[1];
    std::vector<std::string> batch_lines = {"line"};
    r.message_lines = &batch_lines;
    r.file_number = 4;
    r.file_count = 9;
    r.batch_bytes_done = 1234;
    r.batch_bytes_total = 99999;
    r.listing_lines = {"old"};
    app.type = "DSN";
    ListCounters saved;
    // With these arguments the option text is expected to be versions(*) and the caller's message
    // lines are kept. The class is taken from app.type.
    app.PrepareListRequest(&r, "\\docs", true, true, "Documents", engine::TF_REMOTE_LISTING, false, &saved);
    EXPECT_EQ(r.function, "list");
    EXPECT_EQ(r.server_name, "\\docs");
    EXPECT_EQ(r.area, "Documents");
    EXPECT_EQ(r.class_, "DSN");
    EXPECT_EQ(r.option_text, "versions(*)");
    EXPECT_EQ(r.flags, uint32_t{engine::TF_REMOTE_LISTING});
    EXPECT_EQ(r.binary, 0);
    // The batch counters restart: file_number 1, batch_bytes_total 0, and the old listing lines
    // are dropped.
    EXPECT_EQ(r.file_number, 1);
    EXPECT_EQ(r.batch_bytes_total, 0);
    EXPECT_TRUE(r.listing_lines.empty());
    EXPECT_EQ(batch_lines.size(), 1u) << "messages not cleared when not asked";
    // callback_data points back at the request itself.
    EXPECT_EQ(r.callback_data, &r);
    // Restoring brings back the message-line pointer and all four counters exactly as they were
    // before the list call.
    EXPECT_EQ(app.RestoreListCounters(&r, saved), &r);
    EXPECT_EQ(r.message_lines, &batch_lines);
    EXPECT_EQ(r.file_number, 4);
    EXPECT_EQ(r.file_count, 9);
    EXPECT_EQ(r.batch_bytes_done, 1234);
    EXPECT_EQ(r.batch_bytes_total, 99999);

    // A null request selects requests[0]. The other request is untouched, and with these flags no
    // option text is set.
    app.PrepareListRequest(nullptr, "x", false, false, "C", 0, true, nullptr);
    EXPECT_EQ(app.requests[0].function, "list");
    EXPECT_EQ(app.requests[0].option_text, "");
    EXPECT_EQ(app.requests[1].server_name, "\\docs") << "null is the interactive request";
}

// TZ is set to UTC and tzset is called so the time in the header is formatted the same on any
// machine. The setting stays for the rest of the process.
TEST_F(HandoverTest, HeaderLineOnAFixedClock) {
    setenv("TZ", "UTC", 1);
    tzset();
    const std::time_t when = 1797206400 + 3 * 3600 + 4 * 60 + 5;  // 2026-12-14 03:04:05 UTC
    struct Case {
        const char* code;
        const char* user;
        std::string want;
    };
    // Each line is a fixed prefix, the operation code, the time as YYYYMMDD:HHMMSS, a zero-filled
    // field, then the user text as given. An empty user still leaves the separating blank at the
    // end.
    const std::vector<Case> cases = {
        {"cp", "?/?", "KZMP37I 3.84 Linux cp 20261214:030405 000.000.000.000 ?/?"},
        {"em", "ACME/ann", "KZMP37I 3.84 Linux em 20261214:030405 000.000.000.000 ACME/ann"},
        {"rp", "", "KZMP37I 3.84 Linux rp 20261214:030405 000.000.000.000 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(app.WriteTransferRecord(c.code, c.user, when), c.want);
    }
}

// A command with nothing to log on with: the prompt is cancelled and nothing starts.
TEST_F(HandoverTest, CancelledPromptStartsNothing) {
    // With the password cleared there is nothing to log on with. RunServerCommand fails, the
    // transfer result is expected to be 8, and no thread or area is set on the interactive
    // request.
    app.password.clear();
    EXPECT_FALSE(app.RunServerCommand("show area *", nullptr, false, false));
    EXPECT_EQ(app.transfer().GetResult(), 8);
    EXPECT_FALSE(app.requests[0].thread_handle);
    EXPECT_EQ(app.requests[0].area, "") << "no cabinet asked for";
}

}  // namespace

namespace {

// Writing a profile builds and drops an application object of its own: the program's stays the
// engine's host and the running application, whatever the writer's object did meanwhile.
TEST_F(HandoverTest, WritingAProfileLeavesTheEngineWithTheProgramsHost) {
    // Precondition: the fixture's application is both the engine host and the program's
    // application before the profile is written.
    ASSERT_EQ(&engine::engine_host(), static_cast<engine::EngineHost*>(&app));
    ASSERT_EQ(GetQuarlowwApp(), &app);
    home.WriteUserProfile({"ACME", "ann", "pw"}, 2000);
    EXPECT_EQ(&engine::engine_host(), static_cast<engine::EngineHost*>(&app));
    EXPECT_EQ(GetQuarlowwApp(), &app);

    // A second object's registration holds while it lives and goes with it alone, in any order.
    auto second = std::make_unique<AppUnderTest>();
    EXPECT_EQ(GetQuarlowwApp(), &app) << "the first object stays the program's";
    engine::QuietEngineHost other;
    // The registration installs other as the engine host for as long as the registration object
    // lives.
    auto registration = std::make_unique<engine::EngineHostRegistration>(&other);
    EXPECT_EQ(&engine::engine_host(), static_cast<engine::EngineHost*>(&other));
    // Destroying the second application while the registration lives leaves other in place.
    second.reset();
    EXPECT_EQ(&engine::engine_host(), static_cast<engine::EngineHost*>(&other));
    // Ending the registration gives the host back to the fixture's application.
    registration.reset();
    EXPECT_EQ(&engine::engine_host(), static_cast<engine::EngineHost*>(&app));
}

}  // namespace
