#pragma once

// The application as the transfer dialogs meet it after start-up against a stand-in server:
// logged on as ACME/ann with the profile the program wrote, its settings read and the cabinets
// named. Shared by the dialog tests that run real transfers.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/cabinet.h"
#include "app/message_log.h"
#include "tests/app/app_fixture.h"

inline void OpenServedApp(CQuarlowwApp& app, TempHome& home, int port, TransferDialogs& dialogs,
                          const std::vector<std::string>& cabinets) {
    home.WriteUserProfile({"ACME", "ann", "pw"}, port);
    ASSERT_TRUE(app.SettleFolders());
    app.OpenProfile(home.profile().string());
    app.LoadGlobalSettings();
    app.LoadUserSettings(app.CurrentUser);
    app.password = "pw";
    app.message_log().Attach(nullptr);
    app.SetTransferDialogs(&dialogs);
    for (const std::string& name : cabinets) {
        auto cabinet = std::make_unique<CCabinet>();
        cabinet->SetName(name);
        app.cabinets.push_back(std::move(cabinet));
    }
}

// A session the test left logged on ends before the application does.
inline void EndEngineSession(CQuarlowwApp& app) {
    engine::TransferRequest& r = app.requests[0];
    if (r.thread_handle && r.thread_handle->Running()) {
        r.cancel_event.Set();
        r.function = "quit";
        r.work_event.Set();
        r.thread_handle->WaitEnded(std::chrono::seconds(20));
    }
}
