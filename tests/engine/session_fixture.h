#pragma once
// What the session tests through the stand-in start from: a scratch folder, a server that knows
// user ACME/ann (password "pw") and the cabinet Documents, and one request filled for it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine_harness.h"
#include "platform/timing.h"
#include "tests/support/archive_server.h"

namespace enginetest {

class SessionFixture : public ::testing::Test {
  protected:
    // `name` tells the scratch folders of the test programs apart.
    explicit SessionFixture(std::string name) : name_(std::move(name)) {}

    void SetUp() override {
        dir =
            std::filesystem::temp_directory_path() / ("pellary-" + name_ + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        Finish();
        platform::SetTestTimeDivisor(1);
        std::filesystem::remove_all(dir);
    }

    // The server, with `args` after the user and the cabinet, and a request filled for it (no
    // session yet).
    void Serve(std::vector<std::string> args = {}) {
        std::vector<std::string> all = {"--add-user", "ACME/ann:pw", "--add-cabinet",
                                        "ACME/Documents:Office"};
        all.insert(all.end(), args.begin(), args.end());
        server = std::make_unique<ArchiveServerProcess>(all);
        request = std::make_unique<TransferRequest>();
        FillRequest(*request, host, window, server->Port(), "ACME", "ann", "pw");
        R().area = "Documents";
    }
    // A new session on the request, logged on with `flags`.
    void Logon(uint32_t flags = 0) {
        R().function = "logon";
        R().flags = flags;
        start_transfer_thread(&R());
        ASSERT_TRUE(R().done_event.Wait(20s));
        ASSERT_EQ(R().return_code, 0);
    }
    void Start(std::vector<std::string> args = {}) {
        Serve(std::move(args));
        Logon();
    }
    // Ends the session, if it still runs.
    virtual void Finish() {
        if (request && request->thread_handle && request->thread_handle->Running()) {
            request->function = "quit";
            request->work_event.Set();
            request->thread_handle->WaitEnded(20s);
        }
    }
    TransferRequest& R() { return *request; }

    // One function on the running session; false when it did not finish in time.
    bool Run(const std::string& function, uint32_t flags, const std::string& local,
             const std::string& server_name, const std::string& options = "") {
        R().flags = flags;
        R().local_path = local;
        R().server_name = server_name;
        R().option_text = options;
        R().area = "Documents";
        return RunFunction(R(), function);
    }

    RecordingHost host;
    RecordingWindow window;
    std::unique_ptr<ArchiveServerProcess> server;
    std::unique_ptr<TransferRequest> request;
    std::filesystem::path dir;

  private:
    std::string name_;
};

}  // namespace enginetest
