#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net.h"
#include "platform/thread.h"
#include "server/catalogue.h"
#include "server/faults.h"
#include "server/session.h"
#include "server/trace.h"

// The listening side: accepts control connections and runs each as a session on its own thread,
// keeps the register of live sessions (a KILL in one session ends another), and ends them all
// when asked to stop.

namespace archive {

struct ServerConfig {
    std::string address = "127.0.0.1";
    uint16_t port = 0;
    bool clear = false;
    size_t cmd_page_entries = 0;
    std::string remote_root;
    FaultPlan faults;
};

class Server : public SessionHost {
  public:
    Server(ServerConfig config, Catalogue& catalogue, Trace& trace);
    ~Server() override;

    // Binds and listens; on success the port is known.
    bool Listen(std::string* error);
    uint16_t port() const { return port_; }

    // Accepts connections until `stop_fd` becomes readable, then ends every session and returns
    // once all have ended.
    void Run(int stop_fd);

    Catalogue& catalogue() override { return catalogue_; }
    Trace& trace() override { return trace_; }
    const FaultPlan& faults() const override { return config_.faults; }
    bool clear_sessions() const override { return config_.clear; }
    size_t cmd_page_entries() const override { return config_.cmd_page_entries; }
    const std::string& remote_root() const override { return config_.remote_root; }
    void SessionUser(int64_t number, int64_t user_id) override;
    EndResult EndSession(const std::string& id1, const std::string& id2, int64_t requester) override;

  private:
    struct Live {
        std::string id1, id2;
        platform::Socket socket;
        std::shared_ptr<platform::Thread> thread;
        int64_t user_id = 0;  // the catalogue's user once logged on; 0 before
    };

    void Accept();
    void Finished(int64_t number, platform::Socket socket);
    void StopAll();

    const ServerConfig config_;
    Catalogue& catalogue_;
    Trace& trace_;
    platform::Socket listener_ = platform::kInvalidSocket;
    uint16_t port_ = 0;
    int64_t next_number_ = 1;

    std::mutex mutex_;
    std::map<int64_t, Live> live_;
    // Every thread started, kept until it has ended, so that stopping can wait for each.
    std::vector<std::shared_ptr<platform::Thread>> threads_;
};

}  // namespace archive
