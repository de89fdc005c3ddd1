#include "server/server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace archive {

namespace {

using namespace std::chrono_literals;

// A session that is told to end has nothing left to wait for; this only bounds a stuck one.
constexpr auto kEndWait = 10s;

}  // namespace

Server::Server(ServerConfig config, Catalogue& catalogue, Trace& trace)
    : config_(std::move(config)), catalogue_(catalogue), trace_(trace) {
    next_number_ = catalogue_.LastSessionNumber() + 1;
}

Server::~Server() {
    StopAll();
    platform::CloseSocket(listener_);
}

bool Server::Listen(std::string* error) {
    listener_ = platform::ListenTcp(config_.address, config_.port, &port_);
    if (listener_ == platform::kInvalidSocket) {
        if (error)
            *error = "cannot listen on " + config_.address + ":" + std::to_string(config_.port) + ": " +
                     platform::SocketErrorText(platform::LastSocketError());
        return false;
    }
    return true;
}

void Server::Run(int stop_fd) {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        int rc = ::poll(fds, 2, -1);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0 || fds[1].revents) break;
        if (fds[0].revents) Accept();
    }
    platform::CloseSocket(listener_);
    listener_ = platform::kInvalidSocket;
    StopAll();
}

void Server::Accept() {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int s = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (s < 0) return;
    // Replies are single small writes that must leave at once, and split replies depend on it.
    platform::SetNoDelay(s);
    std::string peer_text = platform::Ipv4Text(peer.sin_addr) + ":" + std::to_string(ntohs(peer.sin_port));

    int64_t number = next_number_++;
    auto session = std::make_shared<Session>(*this, number, s, peer_text);
    auto thread = platform::Thread::CreateSuspended([this, session, s] {
        session->Run();
        Finished(session->number(), s);
        return 0u;
    });
    {
        std::lock_guard lock(mutex_);
        live_[number] = Live{session->id1(), session->id2(), s, thread};
        threads_.erase(
            std::remove_if(threads_.begin(), threads_.end(), [](const auto& t) { return !t->Running(); }),
            threads_.end());
        threads_.push_back(thread);
    }
    thread->Resume();
}

void Server::Finished(int64_t number, platform::Socket socket) {
    {
        // Out of the register before the socket is closed, so that no KILL shuts down a number
        // that the system has given to another socket meanwhile.
        std::lock_guard lock(mutex_);
        live_.erase(number);
    }
    platform::CloseSocket(socket);
    catalogue_.SessionEnded(number);
    trace_.Closed(number);
}

void Server::SessionUser(int64_t number, int64_t user_id) {
    std::lock_guard lock(mutex_);
    auto it = live_.find(number);
    if (it != live_.end()) it->second.user_id = user_id;
}

EndResult Server::EndSession(const std::string& id1, const std::string& id2, int64_t requester) {
    std::shared_ptr<platform::Thread> thread;
    int64_t target = 0;
    {
        std::lock_guard lock(mutex_);
        auto self = live_.find(requester);
        const int64_t user = self == live_.end() ? 0 : self->second.user_id;
        // Scripted greetings may give several sessions one pair: the requester is never the one ended.
        // Another user's session is not the requester's to end, so it counts as not found: the pair
        // alone tells nobody that it exists.
        bool own = false;
        auto it = std::find_if(live_.begin(), live_.end(), [&](const auto& e) {
            if (e.second.id1 != id1 || e.second.id2 != id2) return false;
            own |= e.first == requester;
            return e.first != requester && user != 0 && e.second.user_id == user;
        });
        if (it == live_.end()) return own ? EndResult::Own : EndResult::NotFound;
        target = it->first;
        thread = it->second.thread;
        trace_.Problem(target, "ended by S" + std::to_string(requester));
        ::shutdown(it->second.socket, SHUT_RDWR);
    }
    // Answer only once the other session is gone, so the client's next step finds it so.
    return thread->WaitEnded(kEndWait) ? EndResult::Ended : EndResult::NotFound;
}

void Server::StopAll() {
    std::vector<std::shared_ptr<platform::Thread>> threads;
    {
        std::lock_guard lock(mutex_);
        for (auto& [number, live] : live_) ::shutdown(live.socket, SHUT_RDWR);
        threads = threads_;
    }
    // Without a bound: the threads use this server, so none may outlive it.
    for (auto& t : threads) t->WaitEnded();
    std::lock_guard lock(mutex_);
    threads_.clear();
}

}  // namespace archive
