// What a scheduled run reads of the application: a copy the user-interface thread makes, never
// the application's own fields, which that thread goes on changing meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "app/application.h"
#include "scheduler/enumerator_run_files.h"
#include "tests/app/app_fixture.h"

namespace {

// A second thread makes 300 runs while this thread keeps changing the application and publishing a
// new copy. Each run checks that enterprise, user id, class setting, cabinet count and cabinet
// names all carry the same number, which a copy mixing two changes would break. The change loop
// stops only when runs_done is set, so both threads overlap throughout.
TEST(RunApplicationState, EachRunReadsOneWholeCopyWhileTheUserInterfaceChangesTheApplication) {
    TempHome home;
    AppUnderTest under;
    CQuarlowwApp& app = under.app;
    RunApplicationStateHolder state;
    // As the user-interface thread does it: the application's values, then the copy for the runs.
    auto change = [&](int k) {
        // Change k tags every field with k and makes k % 4 + 1 cabinets named "k-0", "k-1" and so
        // on. For k = 6 that is two cabinets, "6-0" and "6-1". The copy is set last, so only a
        // finished change is published.
        const std::string tag = std::to_string(k);
        app.enterprise = "E" + tag;
        app.userid = "U" + tag;
        app.type = "C" + tag;
        app.DeleteCabinets();
        for (int i = 0; i <= k % 4; ++i) {
            auto cabinet = std::make_unique<CCabinet>();
            cabinet->SetName(tag + "-" + std::to_string(i));
            app.cabinets.push_back(std::move(cabinet));
        }
        state.Set(CopyRunApplicationState(app));
    };
    change(0);

    constexpr int kRuns = 300;
    std::atomic<bool> runs_done{false};
    int inconsistent = 0;
    std::thread runs([&] {
        for (int run = 0; run < kRuns; ++run) {
            const RunFilesSurroundings with = ApplicationRunFiles(app, state, nullptr, nullptr, nullptr);
            const RunApplicationState& seen = *with.state;
            // The tag is the enterprise without its leading "E", so "E6" gives "6", which every
            // other field must match.
            const std::string tag = seen.enterprise.substr(1);
            bool whole = seen.userid == "U" + tag && seen.class_setting == "C" + tag &&
                         seen.cabinets.size() == static_cast<size_t>(std::stoi(tag) % 4 + 1);
            for (const CCabinet& cabinet : seen.cabinets)
                whole = whole && cabinet.GetName().compare(0, tag.size() + 1, tag + "-") == 0;
            if (!whole) ++inconsistent;
        }
        runs_done = true;
    });
    for (int k = 1; !runs_done; ++k) change(k);
    runs.join();
    EXPECT_EQ(inconsistent, 0);
}

// A run's surroundings keep the state they got, even after the holder receives a new copy and the
// application's cabinets are deleted. Only a later ApplicationRunFiles call sees the new copy.
TEST(RunApplicationState, ARunKeepsTheCopyItStartedWith) {
    TempHome home;
    AppUnderTest under;
    CQuarlowwApp& app = under.app;
    RunApplicationStateHolder state;
    app.enterprise = "ACME";
    app.userid = "ann";
    auto cabinet = std::make_unique<CCabinet>();
    cabinet->SetName("Documents");
    app.cabinets.push_back(std::move(cabinet));
    state.Set(CopyRunApplicationState(app));
    const RunFilesSurroundings started = ApplicationRunFiles(app, state, nullptr, nullptr, nullptr);

    app.enterprise = "OTHER";
    app.DeleteCabinets();
    state.Set(CopyRunApplicationState(app));

    EXPECT_EQ(started.state->enterprise, "ACME");
    EXPECT_EQ(started.state->userid, "ann");
    ASSERT_EQ(started.state->cabinets.size(), 1u);
    EXPECT_EQ(started.state->cabinets[0].GetName(), "Documents");
    const RunFilesSurroundings next = ApplicationRunFiles(app, state, nullptr, nullptr, nullptr);
    EXPECT_EQ(next.state->enterprise, "OTHER");
    EXPECT_TRUE(next.state->cabinets.empty());
}

}  // namespace
