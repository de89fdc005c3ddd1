// PASV, the data loop of STOR, RETR and LIST, and ABOR.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "server/session.h"

namespace archive {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long the client has to make the data connection after 227. It connects at once; this only
// bounds a client that never does.
constexpr auto kAcceptWait = 30s;
// Data moves in chunks of this size, and the slow fault pauses after each.
constexpr size_t kDataChunk = 65536;
// Received data is taken in larger reads: fewer calls when the client sends fast.
constexpr size_t kReceiveBuffer = 4 * kDataChunk;
// How long an unterminated keep-alive may wait for a line end that a clear session never sends.
constexpr auto kKeepAliveGap = 100ms;
// After an early completion, the time the reply gets to arrive before the last data byte does.
constexpr auto kEarlyGap = 50ms;
// After the server cut a data connection: how long the client has to notice and send ABOR.
constexpr auto kCutGrace = 1s;
// How long a final-* fault keeps the connections for a client that does not go: with the control
// connection (which stopping the server ends at once), and with the data connection alone.
constexpr auto kHoldLimit = 600s;
constexpr auto kHeldDataLimit = 30s;
// The receive buffer of a data connection whose data the hold-at fault stops.
constexpr size_t kHeldReceiveBuffer = 65536;

int wait_ms(Clock::duration d) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms < 0 ? 0 : static_cast<int>(std::min<long long>(ms + 1, 60000));
}

}  // namespace

Session::Outcome Session::OnPassive(const Command&, const FaultActions& fault) {
    listener_.reset();
    in_addr local{};
    std::string error = "no local address";
    if (local_address_of(socket_, &local)) listener_ = DataListener::Open(local, &error);
    if (!listener_) return {{"425 Cannot open a data connection: " + error}};
    accept_deadline_ = Clock::now() + kAcceptWait;
    never_accept_ = fault.no_accept;
    in_addr shown = local;
    if (fault.pasv_address) parse_ipv4(*fault.pasv_address, &shown);
    return {{"227 Entering Passive Mode " + listener_->PassiveText(shown)}};
}

Session::Outcome Session::OnAbort(const Command&, const FaultActions&) {
    if (active_) {
        // The data connection goes at once; the data loop sees the stop when this returns.
        active_->stopped = true;
        ::shutdown(active_->data, SHUT_RDWR);
        host_.trace().Data(number_, "stopped by ABOR after " + std::to_string(active_->moved) + " bytes");
        return {{"426 Transfer aborted"}};
    }
    listener_.reset();
    // The server ended the transfer with its own 426 already: the client has had its one 426.
    if (std::exchange(ended_with_426_, false)) return {};
    return {{"426 Transfer aborted"}};
}

Session::Outcome Session::Refuse(std::string reply) {
    listener_.reset();
    return {{std::move(reply)}};
}

std::string Session::CompletionText(uint64_t bytes, const FaultActions& fault) {
    int64_t reported = static_cast<int64_t>(bytes) + fault.count_delta.value_or(0);
    last_count_ = static_cast<uint64_t>(std::max<int64_t>(reported, 0));
    return "250 Transfer complete, bytes=" + std::to_string(*last_count_);
}

Session::Outcome Session::Transfer(const FaultActions& fault, const std::string& first, Pump& pump,
                                   const std::function<std::string(uint64_t)>& complete,
                                   const std::function<Outcome(PumpEnd)>& finish) {
    // A scripted refusal replaces the first reply; the transfer then does not happen.
    if (fault.reply && fault.reply->substr(0, 1) != "1") {
        listener_.reset();
        return {{first}};
    }
    if (!listener_) return {{"425 Use PASV first"}};
    std::unique_ptr<DataListener> listener = std::move(listener_);
    in_addr client{};
    OwnedSocket data;
    if (!never_accept_ && !fault.no_accept && peer_address_of(socket_, &client))
        data = listener->Accept(client, accept_deadline_, socket_);
    listener.reset();
    if (!data.valid()) return {{"425 Can't open data connection"}};
    platform::SetNoDelay(data.get());
    platform::SetNonBlocking(data.get(), true);
    if ((fault.hold_at || fault.slow) && !pump.sending) {
        // Held or slow data must soon hold up the client's sends too, whatever the system's
        // buffers would otherwise take in: the receive buffer stays small.
        int small = static_cast<int>(kHeldReceiveBuffer);
        ::setsockopt(data.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    host_.trace().Data(number_, "connection accepted");

    if (!Respond(fault, Outcome{{first}})) return {{}, true, true};
    pump.data = data.get();
    if (fault.data_reset) pump.limit = std::min(pump.limit, *fault.data_reset);
    if (fault.hold_at) pump.hold = *fault.hold_at;
    if (fault.early_complete && pump.sending) {
        pump.complete_early = [&] {
            pump.completed = true;
            return Respond(FaultActions{}, Outcome{{complete(pump.total)}});
        };
    }
    PumpEnd end = RunPump(pump);
    // A held data connection stays open while the fault that follows plays out.
    if (end != PumpEnd::Held) {
        if (end == PumpEnd::Cut && fault.data_reset) reset_connection(data.get());
        data.Reset();
    }
    Outcome out = finish(end);
    out.answered = true;
    switch (end) {
        case PumpEnd::Done:
            host_.trace().Data(number_, std::to_string(pump.moved) + " bytes " +
                                            (pump.sending ? "sent in " + std::to_string(pump.chunks) +
                                                                (pump.chunks == 1 ? " chunk" : " chunks")
                                                          : std::string("received")));
            if (fault.final_fault()) return FinalFault(fault, platform::kInvalidSocket, std::move(out));
            // A reply of `finish` (a store that could not be recorded) takes the completion's place.
            if (!pump.completed && out.replies.empty()) out.replies.push_back(complete(pump.moved));
            break;
        case PumpEnd::Held:
            host_.trace().Data(number_, "held after " + std::to_string(pump.moved) + " bytes");
            if (fault.final_fault()) return FinalFault(fault, data.get(), std::move(out));
            // Without a final fault the data connection closes (when this returns) and the
            // completion follows.
            out.replies.push_back(complete(pump.moved));
            break;
        case PumpEnd::Cut:
        case PumpEnd::DataFailed:
            host_.trace().Data(number_, std::string(end == PumpEnd::DataFailed ? "failed"
                                                    : fault.data_reset         ? "reset"
                                                                               : "cut") +
                                            " after " + std::to_string(pump.moved) + " bytes");
            // A 426 while the client still reads data would end its session: its ABOR comes
            // first and gets the one 426; without one the 426 stands in for the completion.
            switch (AwaitAbort()) {
                case AfterCut::AbortAnswered:
                    break;
                case AfterCut::NoAbort:
                    out.replies.push_back("426 Connection closed; transfer aborted");
                    ended_with_426_ = true;
                    break;
                case AfterCut::SessionOver:
                    out.close = true;
                    break;
            }
            break;
        case PumpEnd::LocalFailed:
            host_.trace().Data(number_, "given up after " + std::to_string(pump.moved) + " bytes");
            out.replies.push_back("451 Local error in processing");
            break;
        case PumpEnd::Aborted:
            break;
        case PumpEnd::SessionOver:
            out.close = true;
            break;
    }
    return out;
}

Session::Outcome Session::FinalFault(const FaultActions& fault, platform::Socket data, Outcome out) {
    // Whatever the transfer would have answered, the fault answers instead.
    out.replies.clear();
    const bool data_open = data != platform::kInvalidSocket;
    if (fault.final_reset) {
        host_.trace().Problem(number_, "resetting the connection instead of the completion");
        reset_connection(socket_);
        // The data connection stays until the client has noticed the reset and closed it, so that
        // the reset is the first thing it meets.
        if (data_open) HoldUntilClientGoes(data, false);
        out.close = true;
        return out;
    }
    if (fault.final_close) {
        host_.trace().Problem(number_, "closing the connection instead of the completion");
        // The end goes out at once; as after a reset, a held data connection waits for the client
        // to notice and close it.
        ::shutdown(socket_, SHUT_WR);
        if (data_open) HoldUntilClientGoes(data, false);
        out.close = true;
        return out;
    }
    if (fault.final_silence) {
        host_.trace().Problem(number_, "silent instead of the completion");
        HoldUntilClientGoes(data, true);
        out.close = true;
        return out;
    }
    if (!Respond(FaultActions{}, Outcome{{*fault.final_reply}})) {
        // A 421 ends the session; a held data connection goes only after the client has gone.
        if (data_open) HoldUntilClientGoes(data, true);
        out.close = true;
    }
    return out;
}

void Session::HoldUntilClientGoes(platform::Socket data, bool control_alive) {
    const Clock::time_point deadline = Clock::now() + (control_alive ? kHoldLimit : kHeldDataLimit);
    // While the control connection lives, its close is the sign that the client has gone, and the
    // data connection is left alone: nothing is read from it, so a sending client stays blocked.
    // Without the control connection the data connection is drained until the client closes it.
    const platform::Socket watched = control_alive ? socket_ : data;
    if (watched == platform::kInvalidSocket) return;
    char buf[16384];
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return;
        pollfd fd{watched, POLLIN, 0};
        int rc = ::poll(&fd, 1, wait_ms(deadline - now));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return;
        long n = platform::RecvSome(watched, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return;  // the client has gone
        if (!control_alive) continue;
        // What comes on the control connection is traced, never answered.
        input_.append(buf, static_cast<size_t>(n));
        for (;;) {
            Extracted message = extract_message(input_, key_);
            if (message.status != ExtractStatus::Message) break;
            input_.erase(0, message.consumed);
            host_.trace().Received(number_, message.line);
        }
    }
}

Session::AfterCut Session::AwaitAbort() {
    Clock::time_point deadline = Clock::now() + kCutGrace;
    for (;;) {
        Extracted message = extract_message(input_, key_);
        if (message.status == ExtractStatus::Fatal) {
            host_.trace().Problem(number_, message.error);
            return AfterCut::SessionOver;
        }
        if (message.status == ExtractStatus::Message) {
            // Any other command is left for the main loop, to be answered after the 426.
            if (!verb_equals(parse_command_line(message.line).verb, "ABOR")) return AfterCut::NoAbort;
            input_.erase(0, message.consumed);
            return Process(message) ? AfterCut::AbortAnswered : AfterCut::SessionOver;
        }
        Clock::time_point now = Clock::now();
        if (is_bare_keepalive(input_) || now >= deadline) return AfterCut::NoAbort;
        pollfd control{socket_, POLLIN, 0};
        int rc = ::poll(&control, 1, wait_ms(deadline - now));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) continue;
        char buf[16384];
        long n = platform::RecvSome(socket_, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return AfterCut::SessionOver;
        input_.append(buf, static_cast<size_t>(n));
        last_input_at_ = Clock::now();
    }
}

bool Session::TakeBufferedCommands() {
    for (;;) {
        Extracted message = extract_message(input_, key_);
        if (message.status == ExtractStatus::Fatal) {
            host_.trace().Problem(number_, message.error);
            return false;
        }
        if (message.status == ExtractStatus::NeedMore) {
            if (!is_bare_keepalive(input_) || Clock::now() - last_input_at_ < kKeepAliveGap) return true;
            message.status = ExtractStatus::Message;
            message.line = std::move(input_);
            message.consumed = message.line.size();
            input_.clear();
        } else {
            input_.erase(0, message.consumed);
        }
        if (!Process(message)) return false;
        if (active_ && active_->stopped) return true;
    }
}

Session::PumpEnd Session::RunPump(Pump& p) {
    active_ = &p;
    struct Leave {
        Session* s;
        ~Leave() { s->active_ = nullptr; }
    } leave{this};

    std::string chunk;
    size_t at = 0;
    bool source_done = false;
    uint64_t since_pause = 0;
    Clock::time_point resume = Clock::now();
    std::vector<char> buf(p.sending ? 0 : p.pause.count() > 0 ? kDataChunk : kReceiveBuffer);
    for (;;) {
        if (!TakeBufferedCommands()) return PumpEnd::SessionOver;
        if (p.stopped) return PumpEnd::Aborted;
        Clock::time_point now = Clock::now();
        bool paused = now < resume;

        size_t allowed = 0;
        if (p.sending && !paused) {
            if (at == chunk.size()) {
                chunk.clear();
                at = 0;
                if (!source_done && !p.source->Next(chunk)) {
                    source_done = true;
                    if (p.source->failed()) return PumpEnd::LocalFailed;
                }
                if (chunk.empty()) {
                    if (!source_done) continue;
                    // Every byte is out: a hold keeps the data connection open after the last.
                    if (p.hold != UINT64_MAX) return PumpEnd::Held;
                    if (p.complete_early && !p.completed && !p.complete_early()) return PumpEnd::SessionOver;
                    return PumpEnd::Done;
                }
                // The pause comes between chunks, never after the last one.
                if (p.pause.count() > 0 && p.moved > 0) {
                    resume = now + p.pause;
                    continue;
                }
            }
            allowed = chunk.size() - at;
            if (p.limit - p.moved < allowed) allowed = static_cast<size_t>(p.limit - p.moved);
            if (p.hold - p.moved < allowed) allowed = static_cast<size_t>(p.hold - p.moved);
            if (p.complete_early && !p.completed && p.moved < p.total && p.total - 1 - p.moved < allowed)
                allowed = static_cast<size_t>(p.total - 1 - p.moved);
            if (allowed == 0) {
                if (p.moved >= p.hold) return PumpEnd::Held;
                if (p.moved >= p.limit || !p.complete_early) return PumpEnd::Cut;
                // The last byte is next: the completion goes first.
                if (!p.complete_early()) return PumpEnd::SessionOver;
                resume = now + kEarlyGap;
                continue;
            }
        }
        if (!p.sending && p.moved >= p.hold) return PumpEnd::Held;
        if (!p.sending && p.moved >= p.limit) return PumpEnd::Cut;

        pollfd fds[2] = {{socket_, POLLIN, 0}, {p.data, static_cast<short>(p.sending ? POLLOUT : POLLIN), 0}};
        int count = paused ? 1 : 2;
        int timeout = paused ? wait_ms(resume - now) : -1;
        if (is_bare_keepalive(input_)) {
            int gap = wait_ms(last_input_at_ + kKeepAliveGap - now);
            timeout = timeout < 0 ? gap : std::min(timeout, gap);
        }
        int rc = ::poll(fds, static_cast<nfds_t>(count), timeout);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return PumpEnd::DataFailed;

        if (fds[0].revents) {
            char cbuf[16384];
            long n = platform::RecvSome(socket_, cbuf, sizeof cbuf);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                host_.trace().Problem(number_, "control connection lost during a transfer");
                return PumpEnd::SessionOver;
            }
            if (n > 0) {
                input_.append(cbuf, static_cast<size_t>(n));
                last_input_at_ = Clock::now();
            }
        }
        if (count < 2 || !fds[1].revents) continue;
        if (p.sending) {
            long n = platform::SendSome(p.data, chunk.data() + at, allowed);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) return PumpEnd::DataFailed;
            at += static_cast<size_t>(n);
            p.moved += static_cast<uint64_t>(n);
            if (at == chunk.size()) ++p.chunks;
        } else {
            size_t want = buf.size();
            if (p.limit - p.moved < want) want = static_cast<size_t>(p.limit - p.moved);
            if (p.hold - p.moved < want) want = static_cast<size_t>(p.hold - p.moved);
            long n = platform::RecvSome(p.data, buf.data(), want);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n < 0) return PumpEnd::DataFailed;
            if (n == 0) return PumpEnd::Done;
            if (!p.sink(buf.data(), static_cast<size_t>(n))) return PumpEnd::LocalFailed;
            p.moved += static_cast<uint64_t>(n);
            since_pause += static_cast<uint64_t>(n);
            if (p.pause.count() > 0 && since_pause >= kDataChunk) {
                since_pause = 0;
                resume = Clock::now() + p.pause;
            }
        }
    }
}

}  // namespace archive
