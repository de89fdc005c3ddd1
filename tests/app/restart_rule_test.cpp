// The one restart rule over every kind of input that decides it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/restart_rule.h"
#include "app/server_error.h"

namespace {

// One row of the table: a name shown when the row fails, the input handed to DecideRestart as it
// stands, and the step it must return.
struct Case {
    const char* name;
    RestartInput in;
    RestartStep want;
};

// The rows cover success, lost connection (return code 12), refusal, redirect and rename. For the
// redirect and rename rows the seventh input value is held against a cap: 2 still restarts and 3
// ends.
TEST(RestartRule, Table) {
    // Most rows leave out the eighth input value, so they take that member's default. Only the
    // three session-ended rows set it to true, and of those only the row with both booleans false
    // restarts.
    const std::vector<Case> cases = {
        {"logon succeeded: the step follows", {"logon", 0, 0, 0, false, false, 0}, RestartStep::kGoOn},
        {"logon succeeded while cancelling", {"logon", 0, 0, 0, false, true, 0}, RestartStep::kEnd},
        {"logon failed without a class", {"logon", 8, 0, 0, false, false, 0}, RestartStep::kEnd},
        {"function succeeded", {"cmd", 0, 0, 0, false, false, 0}, RestartStep::kEnd},
        {"quit", {"quit", 12, 0, 0, false, false, 0}, RestartStep::kEnd},
        {"first lost connection", {"cmd", 12, 0, 0, false, false, 0}, RestartStep::kRestart},
        {"lost connection during the logon", {"logon", 12, 0, 0, false, false, 0}, RestartStep::kRestart},
        {"second lost connection", {"cmd", 12, 0, 0, true, false, 0}, RestartStep::kEnd},
        {"lost connection while cancelling", {"get", 12, 0, 0, false, true, 0}, RestartStep::kEnd},
        {"cancelled", {"get", 20, 0, 0, false, true, 0}, RestartStep::kEnd},
        {"logon refused", {"logon", 8, kFailureLogonRefused, 0, false, false, 0}, RestartStep::kRestart},
        {"logon refused after a restart",
         {"cmd", 8, kFailureLogonRefused, 0, true, false, 5},
         RestartStep::kRestart},
        {"user of another enterprise",
         {"logon", 8, kFailureLogonRefused, 19, false, false, 0},
         RestartStep::kEnd},
        {"redirect", {"logon", 8, kFailureServerRedirect, 13, false, false, 0}, RestartStep::kRestart},
        {"redirect at the cap", {"logon", 8, kFailureServerRedirect, 13, false, false, 3}, RestartStep::kEnd},
        {"renamed", {"logon", 8, kFailureEnterpriseRenamed, 18, false, false, 2}, RestartStep::kRestart},
        {"renamed at the cap",
         {"logon", 8, kFailureEnterpriseRenamed, 18, false, false, 3},
         RestartStep::kEnd},
        {"renamed while cancelling",
         {"logon", 8, kFailureEnterpriseRenamed, 18, false, true, 0},
         RestartStep::kEnd},
        {"other failure", {"get", 8, kFailureFileExists, 0, false, false, 0}, RestartStep::kEnd},
        {"unexpected failure", {"put", 16, kFailureUnexpected, 0, false, false, 0}, RestartStep::kEnd},
        {"session ended after its logon, before the step",
         {"logon", 0, 0, 0, false, false, 0, true},
         RestartStep::kRestart},
        {"session ended after its logon once more",
         {"logon", 0, 0, 0, true, false, 0, true},
         RestartStep::kEnd},
        {"session ended after its logon while cancelling",
         {"logon", 0, 0, 0, false, true, 0, true},
         RestartStep::kEnd},
    };
    // EXPECT_EQ rather than ASSERT_EQ lets every row run even after one has failed.
    for (const Case& c : cases) {
        // SCOPED_TRACE adds the row's name to any failure reported inside this iteration, so a
        // failing row can be found in the table.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecideRestart(c.in), c.want);
    }
}

}  // namespace
