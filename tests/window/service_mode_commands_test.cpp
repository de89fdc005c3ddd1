// The document's Preferences in service mode: once the settings are saved the scheduler service is
// told to read them again.
#include <gtest/gtest.h>

#include "app/scheduler_services.h"
#include "engine/answers.h"
#include "tests/app/app_fixture.h"
#include "window/quarloww_doc.h"

namespace {

// Stands in for the scheduler link: it keeps every command sent, in order, and reports success for
// each call, so the test sees exactly what Preferences sent.
class RecordingLink : public ScheduleServerPort {
  public:
    int SendScheduleCommand(const std::string& request, std::vector<std::string>*, std::string*) override {
        requests.push_back(request);
        return 0;
    }
    bool ConnectScheduleServer() override { return true; }
    void DisconnectScheduleServer() override {}
    bool CheckSchedulerService() override { return true; }
    std::vector<std::string> requests;
};

TEST(ServiceModeCommands, PreferencesOkRefreshesTheServiceOnlyInServiceMode) {
    TempHome home;
    std::filesystem::create_directories(home.config());
    // Each mode gets a fresh app and link, so requests from one round cannot carry into the other.
    for (const bool service_mode : {false, true}) {
        SCOPED_TRACE(service_mode);
        AppUnderTest under;
        under.app.OpenProfile(home.profile().string());
        RecordingLink link;
        under.app.SetScheduleServerPort(&link);
        under.app.UseSchedulerService = service_mode;
        CQuarlowwDoc doc(under.app);
        // Cancel comes before OK, so expecting a single "rfsh" in service mode shows that Cancel
        // sent nothing.
        for (const uint32_t answer : {engine::IDCANCEL, engine::IDOK}) {
            under.admin.preferences_answer = static_cast<int>(answer);
            doc.OnPreferences();
        }
        EXPECT_EQ(link.requests,
                  service_mode ? std::vector<std::string>{"rfsh"} : std::vector<std::string>{});
        // link is destroyed before under at the end of each round, so the app must stop pointing
        // at it first.
        under.app.SetScheduleServerPort(nullptr);
    }
}

}  // namespace
