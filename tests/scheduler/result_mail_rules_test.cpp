// The result mail's server and recipient texts, without a server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scheduler/result_mail.h"

namespace {

using Lines = std::vector<std::string>;

// Addresses split on both ';' and ',', with spaces trimmed and empty entries dropped. A list with
// no address, with CR or LF anywhere, or with a display name in angle brackets fails and leaves
// the output empty.
TEST(ResultMailRules, RecipientsAreSplitAndCheckedForHeaderBreaks) {
    const struct {
        const char* text;
        bool ok;
        Lines addresses;
    } cases[] = {
        {"ann@example.com", true, {"ann@example.com"}},
        {" ann@example.com ;bob@example.com,  cy@example.com ",
         true,
         {"ann@example.com", "bob@example.com", "cy@example.com"}},
        {"ann@example.com;;", true, {"ann@example.com"}},
        {"", false, {}},
        {" ; , ", false, {}},
        {"ann@example.com\r\nRCPT TO:<eve@example.com>", false, {}},
        {"ann@example.com;bob@example.com\n", false, {}},
        {"Ann <ann@example.com>", false, {}},
    };
    for (const auto& c : cases) {
        // The stale entry shows that the call replaces the vector's contents on success and on
        // failure alike.
        Lines got{"stale"};
        EXPECT_EQ(SplitMailRecipients(c.text, &got), c.ok) << c.text;
        EXPECT_EQ(got, c.addresses) << c.text;
    }
}

// The port defaults to 25 and must be digits from 1 to 65535. "::1" is taken whole as a host with
// port 25, not split at a colon. An empty host or a line break fails.
TEST(ResultMailRules, ServerIsAHostWithAnOptionalPort) {
    const struct {
        const char* text;
        bool ok;
        const char* host;
        int port;
    } cases[] = {
        {"mail.example.com", true, "mail.example.com", 25},
        {"mail.example.com:2525", true, "mail.example.com", 2525},
        {"127.0.0.1:1", true, "127.0.0.1", 1},
        {"::1", true, "::1", 25},
        {"", false, "", 25},
        {"mail:0", false, "", 0},
        {"mail:65536", false, "", 65536},
        {"mail:x25", false, "", 25},
        {":25", false, "", 25},
        {"mail\r\n:25", false, "", 25},
    };
    for (const auto& c : cases) {
        std::string host;
        int port = 0;
        const bool ok = ParseSmtpServer(c.text, &host, &port);
        EXPECT_EQ(ok, c.ok) << c.text;
        // Host and port are compared only on success, since a failed parse promises nothing about
        // them.
        if (ok) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

}  // namespace
