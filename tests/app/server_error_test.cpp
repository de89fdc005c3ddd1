// What a finished request's message lines say went wrong: the failure class, the box and the
// changes to the request, first as one table through the classifier and the report, then the
// report's own duties (flags, threads, the application's shared lines).
#include "app/server_error.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/answers.h"
#include "engine/helpers.h"
#include "engine/transferrequest.h"
#include "platform/thread.h"
#include "tests/app/app_fixture.h"

namespace {

using engine::TF_QUIET;
using engine::TF_SCHEDULED;

// Box styles expected by the table. kWarn goes with the logon, suspension, unknown-host, ECL,
// folder, type, modified-time and rename boxes.
constexpr uint32_t kWarn = 48;
// kWarn with one more bit, 65536, set (48 + 65536 = 65584). The table uses it for the
// unexpected-error, proxy, cabinet, command-failure, local-file and connect-failure boxes.
constexpr uint32_t kFrontWarn = 65584;

// Where every request of the table starts.
const std::string kOldHost = "old.example.com";
// Every Case expects the request to end with this host, port and enterprise unless it overrides
// them, so only the redirect and rename rows may move a request. Prepare writes these same values
// before each report.
constexpr uint16_t kOldPort = 2000;
const std::string kOldEnterprise = "OLDCO";

// The lines as the message callback keeps them, each after its time.
std::vector<std::string> At(std::initializer_list<std::string> lines) {
    std::vector<std::string> kept;
    // The prefix "10:42 AM " is nine characters. The two rows that bypass At show that a line of
    // nine characters or fewer is read from its first character: "KZMP35I" (7) and "KZMP35I x" (9)
    // both still give class 21.
    for (const std::string& line : lines) kept.push_back("10:42 AM " + line);
    return kept;
}

// seconds defaults to 0; only the enterprise-renamed box expects 30.
ServerErrorBox Box(std::string text, uint32_t style, uint32_t seconds = 0) {
    return ServerErrorBox{std::move(text), style, seconds};
}

// Shared expected boxes: the fallback for an unexpected error with no usable detail, and the box
// for a logon refusal of no known kind.
const ServerErrorBox kUnexpectedCheck = Box("Unexpected Error!\n\nPlease check messages.", kFrontWarn);
const ServerErrorBox kLogonFailed =
    Box("Logon failed!\n\nPlease check enterprise,userid and password are correct.", kWarn);

// One row: the lines and inputs given to both ClassifyServerError and ReportServerError, and what
// each must yield. Every default means nothing happened: class 0, no refusal, no detail, no box,
// and the request left at the old host, port and enterprise. The rows use designated initializers,
// which C++20 requires in declaration order, so reordering these members breaks the rows that name
// them.
struct Case {
    std::string name;
    std::vector<std::string> lines;
    int32_t return_code = 0;
    // Bit flags. TF_QUIET hides only the unexpected-error box and TF_SCHEDULED hides every box,
    // while redirects and renames still change the request.
    uint32_t flags = 0;
    std::string new_enterprise;  // what the engine kept from the logon reply
    // 0 means no failure; the report must write this value to request.logon_failure.
    int32_t failure_class = 0;
    LogonRefusal refusal = LogonRefusal::kNone;
    // Expected both in ServerError::detail and in request.error_detail.
    std::string detail;
    // nullopt means no box may be shown; Expected turns this into the vector the fixture's
    // presenter should have filled.
    std::optional<ServerErrorBox> box;
    // The request afterwards.
    std::string host = kOldHost;
    // The request's host and port after the report. The redirect rows change them, and a url
    // naming only an address keeps the old port 2000.
    uint16_t port = kOldPort;
    std::string enterprise = kOldEnterprise;
};

// Built fresh on each call, so each of the three table-driven tests gets its own copy; two of them
// change the flags before reporting.
std::vector<Case> Cases() {
    // Worked rules from the rows: return code 8 or 12 with no lines gives class 3 and
    // kUnexpectedCheck, while 4 gives nothing. A 250 after KZMP07E clears class 3, which a later
    // line brings back under return code 8, with the old detail, but not under 12. A 530 ends the
    // scan, so a later KZMP02E is ignored. A redirect or rename naming nothing, a malformed host,
    // or port 0 falls back to a plain refusal with kLogonFailed.
    return {
        // ---- the return code alone ----
        {.name = "return code 8 and no lines", .return_code = 8, .failure_class = 3, .box = kUnexpectedCheck},
        {.name = "return code 4 and no lines", .return_code = 4},
        {.name = "return code 12 and no lines",
         .return_code = 12,
         .failure_class = 3,
         .box = kUnexpectedCheck},
        {.name = "return code 0 ending in a 226 reply",
         .lines = At({"220 PELARC ready", "KZMP07E Unexpected Reply while in sending state: 425 No data",
                      "226 Transfer complete"})},
        {.name = "unrecognised line with return code 0", .lines = At({"KZMP06I 10 bytes sent"})},
        {.name = "a line of 9 characters or fewer keeps its front",
         .lines = {"KZMP35I"},
         .failure_class = 21},
        {.name = "a line of exactly 9 characters is not a time", .lines = {"KZMP35I x"}, .failure_class = 21},

        // ---- unexpected replies ----
        {.name = "unexpected reply is the detail",
         .lines = At({"KZMP07E Unexpected Reply while in list state: 425 Cannot open data connection"}),
         .return_code = 8,
         .failure_class = 3,
         .detail = "425 Cannot open data connection",
         .box = Box("Unexpected Error!\n\n425 Cannot open data connection", kFrontWarn)},
        {.name = "unexpected reply with return code 0 still counts",
         .lines = At({"KZMP07E Unexpected Reply while in list state: 425 Cannot open"}),
         .failure_class = 3,
         .detail = "425 Cannot open",
         .box = Box("Unexpected Error!\n\n425 Cannot open", kFrontWarn)},
        {.name = "KZMP07E whose colon ends the line has an empty reply",
         .lines = At({"KZMP07E x:"}),
         .return_code = 8,
         .failure_class = 3,
         .box = kUnexpectedCheck},
        {.name = "KZMP07E without a colon keeps its line and gives no detail",
         .lines = At({"KZMP07E Unexpected Reply"}),
         .failure_class = 3,
         .box = kUnexpectedCheck},
        {.name = "250 after an unexpected reply clears, a later line brings 3 back with return code 8",
         .lines = At({"KZMP07E Unexpected Reply while in list state: 425 Cannot open", "250 OK",
                      "KZMP06I 0 bytes sent"}),
         .return_code = 8,
         .failure_class = 3,
         .detail = "425 Cannot open",
         .box = Box("Unexpected Error!\n\n425 Cannot open", kFrontWarn)},
        {.name = "250 after an unexpected reply clears for good with return code 12",
         .lines = At({"KZMP07E Unexpected Reply while in list state: 425 Cannot open", "250 OK",
                      "KZMP06I 0 bytes sent"}),
         .return_code = 12},
        {.name = "the reply of an unexpected reply is classified after a file-exists line",
         .lines = At({"KZMP36E a.txt :File already exists on the archive server and replace not specified.",
                      "KZMP07E Unexpected Reply while in store state: 550 YIXCAT007E Folder locked"}),
         .return_code = 8,
         .failure_class = 15,
         .box = Box("Cmd failed: Folder locked", kFrontWarn)},

        // ---- logon refused ----
        {.name = "530 inside an unexpected reply, suspended with a reason after a blank",
         .lines =
             At({"KZMP07E Unexpected Reply while in logon state: 530 Login failed user suspended, unpaid"}),
         .return_code = 8,
         .failure_class = 1,
         .refusal = LogonRefusal::kUserSuspended,
         .box = Box("This user definition is currently suspended because:\n unpaid\nPlease contact your "
                    "enterprise administrator.",
                    kWarn)},
        {.name = "suspended reason loses trailing white space",
         .lines = At({"530 Login failed user suspended,unpaid \t\r"}),
         .return_code = 8,
         .failure_class = 1,
         .refusal = LogonRefusal::kUserSuspended,
         .box = Box("This user definition is currently suspended because:\nunpaid\nPlease contact your "
                    "enterprise administrator.",
                    kWarn)},
        {.name = "suspended without a comma",
         .lines = At({"530 Login failed user suspended"}),
         .return_code = 8,
         .failure_class = 1,
         .refusal = LogonRefusal::kUserSuspended,
         .box =
             Box("This user definition is currently suspended because:\nUnknown Reason\nPlease contact your "
                 "enterprise administrator.",
                 kWarn)},
        {.name = "suspended with nothing but blanks after the comma",
         .lines = At({"530 Login failed user suspended,   "}),
         .return_code = 8,
         .failure_class = 1,
         .refusal = LogonRefusal::kUserSuspended,
         .box =
             Box("This user definition is currently suspended because:\nUnknown Reason\nPlease contact your "
                 "enterprise administrator.",
                 kWarn)},
        {.name = "user out of period",
         .lines = At({"530 Login failed user out-of-period, ended 20240101"}),
         .return_code = 8,
         .failure_class = 1,
         .refusal = LogonRefusal::kUserOutOfPeriod,
         .box = Box("This user definition is not currently activated.\nPlease contact your enterprise "
                    "administrator.",
                    kWarn)},
        {.name = "enterprise suspended",
         .lines = At({"530 Login failed enterprise suspended, account closed, see bill"}),
         .return_code = 8,
         .failure_class = 1,
         .refusal = LogonRefusal::kEnterpriseSuspended,
         .box = Box("This enterprise account is currently suspended because:\n account closed, see bill",
                    kWarn)},
        {.name = "any other 530",
         .lines = At({"331 Password required", "530 Login failed"}),
         .return_code = 8,
         .failure_class = 1,
         .refusal = LogonRefusal::kOther,
         .box = kLogonFailed},
        {.name = "530 is compared case-sensitively",
         .lines = At({"530 login failed user suspended, unpaid"}),
         .return_code = 8,
         .failure_class = 1,
         .refusal = LogonRefusal::kOther,
         .box = kLogonFailed},
        {.name = "530 ends the scan",
         .lines = At({"530 Login failed", "KZMP02E Unknown host x."}),
         .return_code = 8,
         .failure_class = 1,
         .refusal = LogonRefusal::kOther,
         .box = kLogonFailed},
        {.name = "user named in another enterprise is a plain refusal",
         .lines = At({"530 Login failed user:\"ACME\""}),
         .return_code = 8,
         .failure_class = 1,
         .refusal = LogonRefusal::kOther,
         .box = kLogonFailed},

        // ---- redirected ----
        {.name = "redirect to host and port",
         .lines = At({"530 Login failed url:archive2.example.com:2100"}),
         .return_code = 8,
         .failure_class = 13,
         .refusal = LogonRefusal::kRedirected,
         .host = "archive2.example.com",
         .port = 2100},
        {.name = "redirect to an address keeps the port",
         .lines = At({"530 Login failed url:10.1.2.3"}),
         .return_code = 8,
         .failure_class = 13,
         .refusal = LogonRefusal::kRedirected,
         .host = "10.1.2.3"},
        {.name = "redirect when scheduled moves the request all the same",
         .lines = At({"530 Login failed url:archive2.example.com:2100"}),
         .return_code = 8,
         .flags = TF_SCHEDULED,
         .failure_class = 13,
         .refusal = LogonRefusal::kRedirected,
         .host = "archive2.example.com",
         .port = 2100},
        {.name = "redirect naming nothing is a refusal",
         .lines = At({"530 Login failed url:"}),
         .return_code = 8,
         .failure_class = 1,
         .refusal = LogonRefusal::kOther,
         .box = kLogonFailed},
        {.name = "redirect to a malformed host is a refusal",
         .lines = At({"530 Login failed url:evil host;rm -rf"}),
         .return_code = 8,
         .failure_class = 1,
         .refusal = LogonRefusal::kOther,
         .box = kLogonFailed},
        {.name = "redirect to port 0 is a refusal",
         .lines = At({"530 Login failed url:archive2.example.com:0"}),
         .return_code = 8,
         .failure_class = 1,
         .refusal = LogonRefusal::kOther,
         .box = kLogonFailed},

        // ---- enterprise renamed ----
        {.name = "enterprise renamed",
         .lines = At({"530 Login failed enterprise:\"NEWCO\""}),
         .return_code = 8,
         .new_enterprise = "NEWCO",
         .failure_class = 18,
         .refusal = LogonRefusal::kEnterpriseRenamed,
         .box = Box("Enterprise \"OLDCO\" has been renamed \"NEWCO\".", kWarn, 30),
         .enterprise = "NEWCO"},
        {.name = "enterprise renamed when scheduled renames all the same",
         .lines = At({"530 Login failed enterprise:\"NEWCO\""}),
         .return_code = 8,
         .flags = TF_SCHEDULED,
         .new_enterprise = "NEWCO",
         .failure_class = 18,
         .refusal = LogonRefusal::kEnterpriseRenamed,
         .enterprise = "NEWCO"},
        {.name = "enterprise renamed without a new name is a refusal",
         .lines = At({"530 Login failed enterprise:"}),
         .return_code = 8,
         .failure_class = 1,
         .refusal = LogonRefusal::kOther,
         .box = kLogonFailed},

        // ---- engine messages that end the scan ----
        {.name = "unknown host",
         .lines = At({"KZMP02E Unknown host nowhere.", "KZMP38E SOCKS Connect failed rc=91"}),
         .return_code = 12,
         .failure_class = 4,
         .box = Box("Logon failed!\n\nPlease check server IP address and port are correct.", kWarn)},
        {.name = "proxy",
         .lines = At({"KZMP38E HTTPS Connect failed"}),
         .return_code = 8,
         .failure_class = 11,
         .box = Box("Error connecting to proxy!\n\nCheck proxy address is correct.", kFrontWarn)},
        {.name = "missing data",
         .lines = At({"KZMP40E Transfer error, missing data, 10 bytes received, 9 bytes sent.", "KZMP06I x"}),
         .return_code = 12,
         .failure_class = 22},

        // ---- 450, 451 and 550 replies ----
        {.name = "ECL error anywhere in a 450",
         .lines = At({"450 YIXQQQ001E an ECL error in the server"}),
         .return_code = 8,
         .failure_class = 10,
         .box = Box("Server ECL error!\n\nPlease contact support.", kWarn)},
        {.name = "450 YIXHAD001E",
         .lines = At({"450 YIXHAD001E Area full"}),
         .return_code = 8,
         .failure_class = 15,
         .box = Box("Cmd failed: Area full", kFrontWarn)},
        {.name = "450 YIXCAT052E",
         .lines = At({"450 YIXCAT052E Catalogue busy"}),
         .return_code = 8,
         .failure_class = 15,
         .box = Box("Cmd failed: Catalogue busy", kFrontWarn)},
        {.name = "other 450 changes nothing", .lines = At({"450 YIXCAT037W In use"})},
        {.name = "bad folder",
         .lines = At({"451 FTPD075E Folder x"}),
         .return_code = 8,
         .failure_class = 5,
         .box = Box("Bad folder name!\n\nThe folder that you have specified is not defined.", kWarn)},
        {.name = "bad folder from the server daemon",
         .lines = At({"451 SRVD075E Folder x"}),
         .return_code = 8,
         .failure_class = 5,
         .box = Box("Bad folder name!\n\nThe folder that you have specified is not defined.", kWarn)},
        {.name = "bad folder needs its blank",
         .lines = At({"451 FTPD075E"}),
         .return_code = 8,
         .failure_class = 3,
         .box = kUnexpectedCheck},
        {.name = "bad type",
         .lines = At({"451 SRVD073E Type x"}),
         .return_code = 8,
         .failure_class = 6,
         .box = Box("Bad Type!\n\nThe Filetype is not defined in the specified folder.", kWarn)},
        {.name = "server warning",
         .lines = At({"451 RUQD015W No files", "KZMP02E Unknown host"}),
         .return_code = 8,
         .failure_class = 7},
        {.name = "modified time at column 5",
         .lines = At({"451  NEDRF010E Bad time"}),
         .return_code = 8,
         .failure_class = 8,
         .box = Box("Bad Modified data time!\n\nThe file modified date and time is invalid.", kWarn)},
        {.name = "modified time right after 451 is not it",
         .lines = At({"451 NEDRF010E Bad time"}),
         .return_code = 8,
         .failure_class = 3,
         .box = kUnexpectedCheck},
        {.name = "cabinet",
         .lines = At({"550 RUQF018E Cabinet x"}),
         .return_code = 8,
         .failure_class = 14,
         .box = Box("Cabinet unknown or you do not have access!", kFrontWarn)},
        {.name = "550 YIXCAT007E",
         .lines = At({"550 YIXCAT007E Not authorised"}),
         .return_code = 8,
         .failure_class = 15,
         .box = Box("Cmd failed: Not authorised", kFrontWarn)},
        {.name = "550 error, YIXCAT007E",
         .lines = At({"550 error, YIXCAT007E Not authorised"}),
         .return_code = 8,
         .failure_class = 15,
         .box = Box("Cmd failed: Not authorised", kFrontWarn)},
        {.name = "550 YIXCAT006E",
         .lines = At({"550 YIXCAT006E No such area"}),
         .return_code = 8,
         .failure_class = 15,
         .box = Box("Cmd failed: No such area", kFrontWarn)},
        {.name = "550 RUQF012E",
         .lines = At({"550 RUQF012E Command refused"}),
         .return_code = 8,
         .failure_class = 15,
         .box = Box("Cmd failed: Command refused", kFrontWarn)},
        {.name = "550 RUQF012E of 12 characters has an empty message",
         .lines = At({"550 RUQF012E"}),
         .return_code = 8,
         .failure_class = 15,
         .box = Box("Cmd failed: ", kFrontWarn)},
        {.name = "other 550 keeps the return code's class",
         .lines = At({"550 YIXCAT046E exists"}),
         .return_code = 8,
         .failure_class = 3,
         .box = kUnexpectedCheck},
        {.name = "a 550 that says already exists is still a 550",
         .lines = At({"550 YIXCAT046E already exists"})},

        // ---- the user's choices ----
        {.name = "cancelled prompt",
         .lines = At({"KZMP24I User cancelled transfer of existing file"}),
         .return_code = 8,
         .failure_class = 21},
        {.name = "bypassed file changes nothing",
         .lines = At({"250 OK", "KZMP23I User bypassed transfer of existing file"}),
         .return_code = 8},
        {.name = "bypassed file with return code 8 alone stays unexpected",
         .lines = At({"KZMP23I User bypassed transfer of existing file"}),
         .return_code = 8,
         .failure_class = 3,
         .box = kUnexpectedCheck},
        {.name = "cancelled pass phrase",
         .lines = At({"KZMP35I Passphrase entry cancelled"}),
         .return_code = 8,
         .failure_class = 21},
        {.name = "file exists then replaced",
         .lines = At({"KZMP36E a.txt :File already exists on the archive server and replace not specified.",
                      "KZMP19I User requested file replacement"}),
         .return_code = 0},
        {.name = "file exists then the replacement failed",
         .lines = At({"KZMP36E a.txt :File already exists on the archive server and replace not specified.",
                      "KZMP19I User requested file replacement"}),
         .return_code = 8,
         .failure_class = 3,
         .box = kUnexpectedCheck},
        {.name = "file exists",
         .lines = At({"KZMP36E a.txt :File already exists on the archive server and replace not specified."}),
         .return_code = 8,
         .failure_class = 2},

        // ---- local files and connecting ----
        {.name = "local file not accessible",
         .lines = At({"KZMP01E Open failed for /a Reason: Permission denied "}),
         .return_code = 8,
         .failure_class = 16,
         .box = Box("Permission Denied: You do not have access to the local file!\nSee messages for details.",
                    kFrontWarn)},
        {.name = "local file not opened",
         .lines = At({"KZMP01E Open failed for /a Reason: No such file or directory "}),
         .return_code = 8,
         .failure_class = 17,
         .box = Box("Open failed for a file.\nSee messages for details.", kFrontWarn)},
        {.name = "time-out while connecting",
         .lines = At({"KZMP04E Timeout occurred in state connecting"}),
         .return_code = 12,
         .failure_class = 20,
         .box = Box("Failed to connect to server.\nSee messages for details.", kFrontWarn)},
        {.name = "time-out elsewhere with return code 0 is the detail",
         .lines = At({"KZMP04E Timeout occurred during send in state sending data"}),
         .failure_class = 3,
         .detail = "KZMP04E Timeout occurred during send in state sending data",
         .box = Box("Unexpected Error!\n\nKZMP04E Timeout occurred during send in state sending data",
                    kFrontWarn)},
        {.name = "time-out elsewhere after class 3 adds no detail",
         .lines = At({"KZMP04E Timeout occurred during send in state sending data"}),
         .return_code = 12,
         .failure_class = 3,
         .box = kUnexpectedCheck},

        // ---- flags ----
        {.name = "quiet hides the unexpected error",
         .lines = At({"KZMP07E Unexpected Reply while in list state: 425 Cannot open"}),
         .return_code = 8,
         .flags = TF_QUIET,
         .failure_class = 3,
         .detail = "425 Cannot open"},
        {.name = "quiet shows the other boxes",
         .lines = At({"KZMP02E Unknown host nowhere."}),
         .return_code = 12,
         .flags = TF_QUIET,
         .failure_class = 4,
         .box = Box("Logon failed!\n\nPlease check server IP address and port are correct.", kWarn)},
        {.name = "scheduled hides every box",
         .lines = At({"530 Login failed user suspended, unpaid"}),
         .return_code = 8,
         .flags = TF_SCHEDULED,
         .failure_class = 1,
         .refusal = LogonRefusal::kUserSuspended},
    };
}

// The boxes shown on this thread.
class ServerErrorTest : public ::testing::Test {
  protected:
    // Every box reported through the engine on this thread lands in boxes and is answered IDOK, so
    // no dialog waits for a user. The presenter is registered with the test thread's id, and the
    // other-thread test expects boxes to stay empty.
    void SetUp() override {
        engine::set_message_box_presenter(
            [this](const std::string& text, uint32_t type, uint32_t seconds) {
                boxes.push_back({text, type, seconds});
                return engine::IDOK;
            },
            platform::CurrentThreadId());
    }
    // Unregistering keeps a later test from calling a lambda that holds this fixture's destroyed
    // this pointer.
    void TearDown() override { engine::set_message_box_presenter(nullptr, 0); }

    // A request as the engine leaves it, with stale results of an earlier report.
    static void Prepare(engine::TransferRequest& request, std::vector<std::string>* lines, uint32_t flags,
                        const std::string& new_enterprise) {
        // The old host, port and enterprise match the Case defaults. logon_failure 99 and
        // error_detail "stale" are values no row expects, so every row proves the report
        // overwrites both, even with 0 and an empty detail.
        request.message_lines = lines;
        request.flags = flags;
        request.enterprise = kOldEnterprise;
        request.new_enterprise = new_enterprise;
        request.server_host = kOldHost;
        request.server_port = kOldPort;
        request.logon_failure = 99;
        request.error_detail = "stale";
    }

    // Each test clears this before a report, so one row's boxes cannot count for the next.
    std::vector<ServerErrorBox> boxes;
};

// Zero or one box: comparing whole vectors also fails when a report shows the right box twice or
// adds another.
std::vector<ServerErrorBox> Expected(const std::optional<ServerErrorBox>& box) {
    return box ? std::vector<ServerErrorBox>{*box} : std::vector<ServerErrorBox>{};
}

// Every row goes through the rules twice: directly through the classifier, then through the
// report, which writes the result into a request and shows the box.
TEST_F(ServerErrorTest, EveryRuleThroughTheClassifierAndTheReport) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const ServerError e =
            ClassifyServerError(c.lines, c.return_code, c.flags, kOldEnterprise, c.new_enterprise);
        EXPECT_EQ(e.failure_class, c.failure_class);
        EXPECT_EQ(e.refusal, c.refusal);
        EXPECT_EQ(e.detail, c.detail);
        EXPECT_EQ(e.box, c.box);

        boxes.clear();
        // A copy of the row's lines, so the last check can show that the report left the lines it
        // read unchanged.
        std::vector<std::string> lines = c.lines;
        engine::TransferRequest request;
        Prepare(request, &lines, c.flags, c.new_enterprise);
        // The report reaches the lines only through request.message_lines, which Prepare pointed
        // at the copy.
        ReportServerError(c.return_code, request);
        EXPECT_EQ(request.logon_failure, c.failure_class);
        EXPECT_EQ(request.error_detail, c.detail);
        EXPECT_EQ(boxes, Expected(c.box));
        // Redirects move the host and port even in rows where no box is shown.
        EXPECT_EQ(request.server_host, c.host);
        EXPECT_EQ(request.server_port, c.port);
        EXPECT_EQ(request.enterprise, c.enterprise);
        EXPECT_EQ(lines, c.lines) << "the lines are the message log's, never changed";
    }
}

// TF_SCHEDULED and TF_QUIET are added to every row, so no box may appear. Class, detail, host,
// port and enterprise must still match the plain run; the redirect row, for example, still moves
// the request to archive2.example.com port 2100.
TEST_F(ServerErrorTest, ScheduledShowsNothingYetChangesTheRequestAlike) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        std::vector<std::string> lines = c.lines;
        engine::TransferRequest request;
        Prepare(request, &lines, c.flags | TF_SCHEDULED | TF_QUIET, c.new_enterprise);
        ReportServerError(c.return_code, request);
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(request.logon_failure, c.failure_class);
        EXPECT_EQ(request.error_detail, c.detail);
        EXPECT_EQ(request.server_host, c.host);
        EXPECT_EQ(request.server_port, c.port);
        EXPECT_EQ(request.enterprise, c.enterprise);
    }
}

TEST_F(ServerErrorTest, QuietHidesOnlyTheUnexpectedErrorBox) {
    for (const Case& c : Cases()) {
        // Only rows with no flags of their own are rerun with TF_QUIET alone.
        if (c.flags != 0) continue;
        SCOPED_TRACE(c.name);
        boxes.clear();
        std::vector<std::string> lines = c.lines;
        engine::TransferRequest request;
        Prepare(request, &lines, TF_QUIET, c.new_enterprise);
        ReportServerError(c.return_code, request);
        // The box must vanish just where the class is 3. "unexpected reply is the detail" shows
        // nothing, while "unknown host" (class 4) and "any other 530" (class 1) still show theirs.
        EXPECT_EQ(boxes, Expected(c.failure_class == 3 ? std::nullopt : c.box));
        EXPECT_EQ(request.logon_failure, c.failure_class);
    }
}

// Only TF_SCHEDULED and TF_QUIET may alter the result. A KZMP07E line under return code 8 must
// give the same class and box with every other flag bit set as with none.
TEST_F(ServerErrorTest, OtherFlagsChangeNothing) {
    const std::vector<std::string> lines =
        At({"KZMP07E Unexpected Reply while in list state: 425 Cannot open"});
    const ServerError plain = ClassifyServerError(lines, 8, 0, kOldEnterprise, "");
    // The mask keeps the complement within 32 bits.
    const ServerError flagged =
        ClassifyServerError(lines, 8, ~(TF_SCHEDULED | TF_QUIET) & 0xFFFFFFFFu, kOldEnterprise, "");
    EXPECT_EQ(flagged.failure_class, plain.failure_class);
    EXPECT_EQ(flagged.box, plain.box);
}

// With message_lines null, the report has only the return code. 8 gives class 3 and
// kUnexpectedCheck with no detail; a second report with 0 sets the class back to 0 and shows
// nothing.
TEST_F(ServerErrorTest, ARequestWithoutLinesHasOnlyItsReturnCode) {
    engine::TransferRequest request;
    Prepare(request, nullptr, 0, "");
    ReportServerError(8, request);
    EXPECT_EQ(request.logon_failure, 3);
    EXPECT_EQ(request.error_detail, "");
    EXPECT_EQ(boxes, Expected(kUnexpectedCheck));

    boxes.clear();
    ReportServerError(0, request);
    EXPECT_EQ(request.logon_failure, 0);
    EXPECT_TRUE(boxes.empty());
}

// Both reports run on threads the presenter was not registered for. The redirect still changes
// host, port and class, and the unknown-host report, which shows a box on the test thread, leaves
// boxes empty here.
TEST_F(ServerErrorTest, OffTheInterfaceThreadNothingIsShownButTheRequestMoves) {
    std::vector<std::string> lines = At({"530 Login failed url:archive2.example.com:2100"});
    engine::TransferRequest request;
    Prepare(request, &lines, 0, "");
    std::thread worker([&] { ReportServerError(8, request); });
    // Joining before the checks makes sure the worker's writes to request are finished and visible
    // to this thread.
    worker.join();
    EXPECT_EQ(request.logon_failure, 13);
    EXPECT_EQ(request.server_host, "archive2.example.com");
    EXPECT_EQ(request.server_port, 2100);

    lines = At({"KZMP02E Unknown host nowhere."});
    std::thread second([&] { ReportServerError(12, request); });
    second.join();
    EXPECT_EQ(request.logon_failure, 4);
    EXPECT_TRUE(boxes.empty());
}

// The report works on the application's own first request, reading the application's reply_lines
// instead of a private copy.
TEST_F(ServerErrorTest, TheApplicationsSharedLinesAreReadAndLeftAlone) {
    TempHome home;
    AppUnderTest under;
    engine::TransferRequest& request = under.app.requests[0];
    // ASSERT stops here if the request reads some other list, since every later check would then
    // look at the wrong lines.
    ASSERT_EQ(request.message_lines, &under.app.reply_lines);
    under.app.reply_lines = At({"331 Password required", "530 Login failed, bad password"});
    request.enterprise = kOldEnterprise;
    ReportServerError(8, request);
    EXPECT_EQ(request.logon_failure, 1);
    EXPECT_EQ(boxes, Expected(kLogonFailed));
    // Both lines remain: the report reads the shared list without removing or adding any.
    EXPECT_EQ(under.app.reply_lines.size(), 2u);
    // The log lock is free again: another thread can take it.
    bool taken = false;
    // The lock is tried from a thread other than the one that ran the report, so a lock that lets
    // its owner take it again cannot pass falsely. Success means the report let go of log_lock.
    std::thread other([&] {
        taken = under.app.log_lock.try_lock();
        if (taken) under.app.log_lock.unlock();
    });
    other.join();
    EXPECT_TRUE(taken);
}

// Beyond the class, the classifier hands back what the request needs: for a redirect, the host and
// port (65535 is accepted) and no enterprise; for a rename, the new name and no server.
TEST(ServerErrorClassifier, RedirectAndRenameCarryWhatTheRequestNeeds) {
    const ServerError moved =
        ClassifyServerError(At({"530 Login failed url:host-2.example.com:65535"}), 8, 0, kOldEnterprise, "");
    ASSERT_TRUE(moved.new_server.has_value());
    EXPECT_EQ(*moved.new_server, (ServerAddress{"host-2.example.com", 65535}));
    EXPECT_TRUE(moved.new_enterprise.empty());
    // A redirect carries no suspension reason, so reason holds the same "Unknown Reason" text as a
    // suspension without one.
    EXPECT_EQ(moved.reason, "Unknown Reason");

    const ServerError renamed =
        ClassifyServerError(At({"530 Login failed enterprise:\"NEWCO\""}), 8, 0, kOldEnterprise, "NEWCO");
    EXPECT_EQ(renamed.new_enterprise, "NEWCO");
    EXPECT_FALSE(renamed.new_server.has_value());

    // A redirect naming nothing is a plain refusal, and then the new enterprise passed in is not
    // carried either.
    const ServerError refused =
        ClassifyServerError(At({"530 Login failed url:"}), 8, 0, kOldEnterprise, "NEWCO");
    EXPECT_FALSE(refused.new_server.has_value());
    EXPECT_TRUE(refused.new_enterprise.empty());
}

// server_message is the text after the server's code in a failed-command reply (class 15). A 450
// warning that changes nothing leaves it empty.
TEST(ServerErrorClassifier, ServerMessageOnlyForAFailedCommand) {
    EXPECT_EQ(ClassifyServerError(At({"550 YIXCAT006E No such area"}), 8, 0, "", "").server_message,
              "No such area");
    EXPECT_EQ(ClassifyServerError(At({"450 YIXCAT037W In use"}), 8, 0, "", "").server_message, "");
}

}  // namespace
