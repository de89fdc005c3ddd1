// The transfer states of a session: the site and type commands, the passive data connection,
// storing a file (with its local storage copy and its verification) and retrieving a file or a
// listing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>

#include "engine/archivedstream.h"
#include "engine/controlframe.h"
#include "engine/engine.h"
#include "engine/filewritequeue.h"
#include "engine/proxy.h"
#include "engine/writerpipeline.h"
#include "platform/text.h"
#include "platform/timing.h"

namespace engine {
namespace {

// Appended to the staging folder, this names the local storage copy. WriteLocalCopy writes it,
// SendSite takes its size for STOLVAL, and StolReply renames it to the path the server gives.
const char kStolTemp[] = "/~stol.tmp";
// Appended to the staging folder. StolReply adds one line to this file for each local copy it puts
// in place.
const char kHistoryFile[] = "/external_transfer_history";

// Builds a fresh string holding the name as sql_quote_append quotes it. Every server name placed
// in a DELE, MKD, RNFR, STOR, RETR, ALTR or listing command goes through here.
std::string quoted_name(const std::string& name) {
    std::string out;
    sql_quote_append(out, name);
    return out;
}

// A listing frame larger than this is not a listing: the connection is treated as broken.
constexpr uint32_t kMaxListingFrame = 16u << 20;

// A store reads its file four pieces to a writer job (a hand-over to the writer's thread costs
// far less than the enciphering of 256 KiB), and keeps two jobs ahead of the block being sent.
constexpr size_t kPiecesPerWriterJob = 4;
// NextBlock reads new jobs until the writer holds this many pending. At most two jobs of four
// pieces each are read ahead of the block being sent.
constexpr size_t kWriterJobsAhead = 2;

// A nonzero binary gives "TYPE I" and zero gives "TYPE A". The result is compared with last_type_,
// so a TYPE already in force on the session is not sent again.
std::string type_line(int32_t binary) {
    return binary ? "TYPE I" : "TYPE A";
}

// True when the reply begins with any of the listed prefixes. An empty list gives false.
bool any_prefix(const std::string& reply, std::initializer_list<const char*> prefixes) {
    for (const char* p : prefixes)
        if (starts_with(reply, p)) return true;
    return false;
}

// Returns whole seconds since start, with a floor of 1.0, so ReportRate never divides by zero. A
// transfer that ends in the second it began counts as one second, and so does a clock that went
// back.
double seconds_since(std::time_t start) {
    std::time_t now = std::time(nullptr);
    return now <= start ? 1.0 : static_cast<double>(now - start);
}

}  // namespace

Transfer::Transfer() = default;
Transfer::~Transfer() = default;

// Elapsed counter ticks are divided by the ticks per millisecond, then multiplied by the test
// divisor. For example, at 10,000,000 ticks a second, 300,000,000 idle ticks give 30,000 ms, which
// is due when keepalive_secs is 30. A divisor above 1 makes the keep-alive due sooner in real
// time.
bool Engine::KeepAliveDue() const {
    const int64_t nominal_ms = (platform::PerformanceCounter() - t_->last_activity) /
                               (platform::PerformanceFrequency() / 1000) *
                               static_cast<int64_t>(platform::TestTimeDivisor());
    return nominal_ms >= int64_t{r_.keepalive_secs} * 1000;
}

// Sends the mid-transfer keep-alive and pauses the data until it is answered.
int32_t Engine::SendDataKeepAlive(int32_t next) {
    // The state to return to. KeepAliveReply gives it back, and uses it to decide which select set
    // the data socket rejoins.
    t_->keepalive_from = r_.state;
    t_->keepalive_pending = true;
    // Leaving the data socket out of both sets pauses sending and receiving until the NOOP is
    // answered. KeepAliveReply, or ReceiveData on a 200, puts it back.
    s_.data_in_read_set = s_.data_in_write_set = false;
    // Resetting the activity time keeps KeepAliveDue from firing again while the answer is
    // awaited.
    t_->last_activity = platform::PerformanceCounter();
    // The NOOP carries the count of data-connection bytes moved so far in this transfer.
    return s_.SendCommandLine(
        platform::strprintf("NOOP KEEPALIVE %lld", static_cast<long long>(t_->data_bytes)), next,
        kErrorStateRetry);
}

// Closes the socket only while data_open is set, but always clears the handle and both select
// flags. A second call, or a call with no connection, closes nothing.
void Engine::CloseData() {
    if (s_.data_open) platform::CloseSocket(s_.data_socket);
    s_.data_open = false;
    s_.data_socket = platform::kInvalidSocket;
    s_.data_in_read_set = s_.data_in_write_set = false;
}

// Resets the write queue before closing the FILE it writes to. It then unlinks the temporary file
// named by write_path and clears the name, so a later call finds nothing to remove.
void Engine::DropLocalFile() {
    if (!t_) return;
    t_->file_queue.reset();
    if (t_->local) std::fclose(t_->local);
    t_->local = nullptr;
    if (!t_->write_path.empty()) ::unlink(t_->write_path.c_str());
    t_->write_path.clear();
}

// For a retrieval or a verification, DropLocalFile first removes the temporary file. For other
// functions the local file is only closed and stays where it is. The local storage copy is closed
// in every case.
void Engine::CloseLocalFiles() {
    if (!t_) return;
    // A retrieval that has not completed never leaves its partial contents behind.
    if (s_.func == TF_FUNC_GET || t_->verifying) DropLocalFile();
    t_->file_queue.reset();
    if (t_->local) std::fclose(t_->local);
    t_->local = nullptr;
    if (t_->stol_copy) std::fclose(t_->stol_copy);
    t_->stol_copy = nullptr;
}

// The rate uses sent when it is nonzero, and read otherwise. For example, 1,000,000 bytes in 4 s
// is reported as 250000.00 bytes/sec. With with_data, the data-connection byte count and its own
// rate follow in parentheses.
void Engine::ReportRate(int64_t sent, int64_t read, bool with_data) {
    const double secs = seconds_since(t_->start_time);
    const int64_t moved = sent ? sent : read;
    if (with_data)
        s_.FormatAndReport("%s06I %lld bytes sent, %lld bytes read in %.2f secs %.2f bytes/sec (%lld,%.2f).",
                           r_.msgprefix, static_cast<long long>(sent), static_cast<long long>(read), secs,
                           static_cast<double>(moved) / secs, static_cast<long long>(t_->data_bytes),
                           static_cast<double>(t_->data_bytes) / secs);
    else
        s_.FormatAndReport("%s06I %lld bytes sent, 0 bytes read in %.2f secs %.2f bytes/sec.", r_.msgprefix,
                           static_cast<long long>(sent), secs, static_cast<double>(sent) / secs);
}

// ---------------------------------------------------------------- site, type, passive connection

int32_t Engine::SendSite() {
    // Builds one SITE line from the class and area that changed since the last one sent, the
    // request's options, and one-shot flags. The class and area are checked first because they
    // travel between unescaped quotation marks.
    const bool store = s_.func == TF_FUNC_PUT;
    const bool local_storage = store && (r_.flags & TF_LOCAL_STORAGE);
    // Values between double quotes travel unescaped: a quotation mark would end them early.
    for (const std::string* v : {&r_.class_, &r_.area}) {
        if (v->find('"') != std::string::npos) {
            s_.Format("%s08E Command SITE not sent: a quoted value holds a quotation mark: %s", r_.msgprefix,
                      printable(*v).c_str());
            r_.reason_code = 37;
            return kErrorStateWait;
        }
    }
    std::string line = "SITE ";
    // The class and area are sent only when non-empty and different from those last sent on this
    // session. A SITE line without them keeps the values the server already has.
    const bool new_class = !r_.class_.empty() && r_.class_ != last_class_;
    const bool new_area = !r_.area.empty() && r_.area != last_area_;
    if (new_class) line += "class=\"" + r_.class_ + "\" ";
    if (new_area) line += "area=\"" + r_.area + "\" ";
    line += r_.option_text;
    // replace_once_, set by ReplaceDecision, adds " replace" to this one line only, and is cleared
    // here so the attempt after it does not replace.
    if ((r_.flags & TF_REPLACE) || replace_once_) {
        line += " replace";
        replace_once_ = false;
    }
    if (r_.flags & TF_SHOW_SRET) line += " showsret";
    if (r_.flags & TF_SHOW_DIRINFO) line += " showdirinfo";
    // The version answer is sent once per VersionQuestion. version_option_ itself is kept, so a
    // "use for all" answer can be sent again for later files without asking.
    if (send_version_option_) {
        line += version_option_;
        send_version_option_ = false;
    }
    bool stol = false;
    // Only a store over the data connection asks for CKXF here. Its count is checked later by
    // SendCheckXfer.
    if (store && !local_storage) line += " CKXF";
    // For local storage, the copy that WriteLocalCopy made must already exist in the staging
    // folder. Its size travels as STOLVAL, and a failed stat stops the request with reason 29.
    if (local_storage) {
        struct stat st {};
        const std::string copy = r_.staging_folder + kStolTemp;
        if (::stat(copy.c_str(), &st) != 0) {
            s_.Format("%s01E stat failed for %s Reason: %s", r_.msgprefix, copy.c_str(),
                      std::strerror(errno));
            r_.reason_code = 29;
            return kErrorStateWait;
        }
        line += platform::strprintf(" STOLVAL=%lld", static_cast<long long>(st.st_size));
        // STOL is folded into the SITE line only when no TYPE command has to come in between.
        // Otherwise SITE goes alone, and TypeReply sends STOL through SendStol after the TYPE is
        // answered.
        if (last_type_ == type_line(r_.binary)) {
            if (r_.server_name.find('"') != std::string::npos) {
                s_.Format("%s08E Command STOL not sent: the name holds a quotation mark: %s", r_.msgprefix,
                          printable(r_.server_name).c_str());
                r_.reason_code = 37;
                return kErrorStateWait;
            }
            line += " cmd STOL \"" + r_.server_name + "\"";
            stol = true;
        }
    }
    // With no changed class or area, no options and no flags, the line is still "SITE ", so the
    // site command is skipped and the type step comes next.
    if (line == "SITE ") return kSendingTypeState;
    int32_t next = s_.SendCommandLine(line, stol ? kSentStolCommand : kSendingSiteCommand, kErrorStateRetry);
    // The last class and area are recorded only when the line was sent. After a failed send they
    // are sent again on the next attempt.
    if (next == kSendingSiteCommand || next == kSentStolCommand) {
        if (new_class) last_class_ = r_.class_;
        if (new_area) last_area_ = r_.area;
    }
    return next;
}

int32_t Engine::SiteReply() {
    // A 200 goes on to the type step. A 500 is let through only when the flags equal
    // TF_REMOTE_LISTING and nothing else.
    if (starts_with(s_.reply, "200") || (starts_with(s_.reply, "500") && r_.flags == TF_REMOTE_LISTING))
        return kSendingTypeState;
    return s_.Unexpected();
}

// Only the functions listed here may send a TYPE. A TYPE that matches the last one sent, and every
// other function, goes to kBypassTypeState.
int32_t Engine::SendType() {
    switch (s_.func) {
        case TF_FUNC_PUT:
        case TF_FUNC_GET:
        case TF_FUNC_LIST:
        case TF_FUNC_PRINT:
        case TF_FUNC_PUT_FOLDER: {
            const std::string type = type_line(r_.binary);
            if (type == last_type_) return kBypassTypeState;
            int32_t next = s_.SendCommandLine(type, kSendingTypeCommand, kErrorStateRetry);
            // last_type_ follows only a TYPE that was sent, so a failed send is tried again next
            // time.
            if (next == kSendingTypeCommand) last_type_ = type;
            return next;
        }
        default:
            return kBypassTypeState;
    }
}

// After a 200, each function code picks the command that follows TYPE. A reply other than 200 is
// unexpected.
int32_t Engine::TypeReply(const std::string& reply) {
    if (!starts_with(reply, "200")) return s_.Unexpected();
    switch (s_.func) {
        case TF_FUNC_PUT:
            // A store to local storage opens no data connection: it goes to the STOL command
            // instead of PASV.
            if (r_.flags & TF_LOCAL_STORAGE) return kSendingStolCommand;
            [[fallthrough]];
        case TF_FUNC_GET:
        case TF_FUNC_LIST:
        case TF_FUNC_PRINT:
            return s_.SendCommandLine("PASV", kSendingPassiveCommand, kErrorStateRetry, false);
        case TF_FUNC_QUIT:
            return s_.SendCommandLine("QUIT", kEnding, kEnding);
        case TF_FUNC_DEL:
            return s_.SendCommandLine("DELE " + quoted_name(r_.server_name), kSentDeleteCommand,
                                      kErrorStateRetry);
        case TF_FUNC_CMD:
            return s_.SendCommandLine(r_.server_name, kSentCommand, kErrorStateRetry);
        case TF_FUNC_PUT_FOLDER:
            return s_.SendCommandLine("MKD " + quoted_name(r_.server_name), kSentMkdState, kErrorStateRetry);
        case TF_FUNC_CAT: {
            // The catalog length is clamped to between 0 and the data's size. For example, a
            // length of 10 with 6 bytes of data sends 6 bytes, and a negative length sends none.
            size_t n =
                std::min<size_t>(static_cast<size_t>(std::max(r_.catalog_length, 0)), r_.catalog_data.size());
            std::string data = r_.catalog_data.substr(0, n);
            // The line is measured up to its first zero byte.
            data = data.substr(0, data.find('\0'));
            return s_.SendCommandLine("CATALOG " + data, kSentCatalogState, kErrorStateRetry);
        }
        case TF_FUNC_REN:
            // The rename source is taken from local_path. The server name is not used for it.
            return s_.SendCommandLine("RNFR " + quoted_name(r_.local_path), kSentRenameFromState,
                                      kErrorStateRetry);
        default:
            // An unknown function code stops the request with reason 36.
            s_.Format("%s01E Unexpected function code %d in SENT_TYPE_STATE.", r_.msgprefix, s_.func);
            r_.reason_code = 36;
            return kErrorStateWait;
    }
}

// Creates a TCP socket with no delay and 512 KiB buffers, binds it, resolves the host as IPv4,
// then connects in non-blocking mode with up to ten attempts. On success the socket becomes the
// session's data socket, still non-blocking.
bool Engine::OpenDataConnection(const std::string& host, uint16_t port) {
    platform::Socket s = platform::NewTcpSocket();
    if (s == platform::kInvalidSocket) {
        s_.ReportSocketError("socket");
        return false;
    }
    platform::SetNoDelay(s);
    platform::SetBufferSizes(s, 524'288);
    if (!platform::BindAny(s)) {
        s_.ReportSocketError("bind");
        platform::CloseSocket(s);
        return false;
    }
    in_addr address{};
    if (!platform::ResolveIpv4(host, &address)) {
        // A failed lookup sets no errno of its own, so EHOSTUNREACH is set for ReportSocketError
        // to report under "connect".
        errno = EHOSTUNREACH;
        s_.ReportSocketError("connect");
        platform::CloseSocket(s);
        return false;
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr = address;
    target.sin_port = htons(port);
    // Up to ten attempts in a row; each waits in the engine's rounds so that a peer that never
    // answers cannot hold the session for ever, and the cancel event is heard.
    bool connected = false;
    for (int attempt = 0; attempt < 10 && !connected; ++attempt) {
        platform::SetNonBlocking(s, true);
        int rc = ::connect(s, reinterpret_cast<sockaddr*>(&target), sizeof target);
        // A connect that completes at once needs no wait.
        if (rc == 0) {
            connected = true;
            break;
        }
        if (errno != EINPROGRESS) continue;
        // Each round waits at most the scaled kSelectRound for the socket to become writable.
        // kReplyRounds rounds bound one attempt.
        for (int round = 0; round < kReplyRounds; ++round) {
            std::vector<platform::Socket> rd, wr{s};
            int n = platform::SelectWait(rd, wr, platform::Scaled(kSelectRound));
            if (n > 0) {
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
                errno = err;
                connected = err == 0;
                break;
            }
            // A select error, or the cancel event (polled without waiting), sets attempt to 10,
            // which ends the outer loop.
            if (n < 0 || r_.cancel_event.Wait(std::chrono::milliseconds(0))) {
                attempt = 10;
                break;
            }
        }
        // Only attempts before the last get a new socket. The last keeps its socket, which is
        // reported and closed below.
        if (!connected && attempt < 9) {
            // A failed non-blocking connect leaves the socket unusable: start again with a new one.
            platform::CloseSocket(s);
            s = platform::NewTcpSocket();
            if (s == platform::kInvalidSocket) break;
            platform::SetNoDelay(s);
            platform::SetBufferSizes(s, 524'288);
            platform::BindAny(s);
        }
    }
    if (!connected) {
        s_.ReportSocketError("connect");
        platform::CloseSocket(s);
        return false;
    }
    // The data socket stays non-blocking: SendSome and RecvSome return EAGAIN instead of stalling
    // the engine.
    platform::SetNonBlocking(s, true);
    s_.data_socket = s;
    s_.data_open = true;
    return true;
}

// Expects "227 ... (h1,h2,h3,h4,p1,p2)". The first four numbers form the address and the last two
// the port.
int32_t Engine::PassiveReply() {
    if (!starts_with(s_.reply, "227")) return s_.Unexpected();
    const std::string line = line_of(s_.reply);
    // The closing parenthesis is searched from the opening one, so a ')' before the '(' is not
    // taken.
    size_t open = line.find('('), close = line.find(')', open == std::string::npos ? 0 : open);
    int v[6] = {};
    int got = 0;
    if (open != std::string::npos && close != std::string::npos) {
        std::string inner = line.substr(open + 1, close - open - 1);
        got = std::sscanf(inner.c_str(), "%d,%d,%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    }
    // Any value outside 0 to 255 rejects the whole reply. Values that were not read stay 0, and
    // the count check below rejects them too.
    for (int i = 0; i < 6; ++i)
        if (v[i] < 0 || v[i] > 255) got = 0;
    if (got != 6) return s_.Unexpected();
    const std::string address = platform::strprintf("%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
    const uint16_t port = static_cast<uint16_t>(v[4] * 256 + v[5]);

    const ProxySettings proxy = engine_host().Proxy();
    // Without a proxy, the address in the reply is checked against the peer of the control
    // connection.
    if (proxy.type == 0) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        ::getpeername(r_.control_socket, reinterpret_cast<sockaddr*>(&peer), &len);
        const int first = static_cast<int>(ntohl(peer.sin_addr.s_addr) >> 24);
        if (first != v[0]) {
            // A data connection elsewhere than the server we talk to is refused.
            s_.Report("Bad address in PASV response " + address);
            // Bad replies are counted per transfer. The tenth ends the session in kErrorState;
            // before that, PASV is simply asked again.
            if (++t_->bad_pasv >= 10) {
                s_.Format("Too many bad PASV responses");
                return kErrorState;
            }
            return s_.SendCommandLine("PASV", kSendingPassiveCommand, kErrorStateRetry, false);
        }
    }
    // With a proxy, the socket goes to the proxy, and proxy_connect then asks it to reach the
    // address and port the server gave.
    const std::string target = proxy.type ? proxy.host : address;
    const uint16_t target_port = proxy.type ? proxy.port : port;
    if (!OpenDataConnection(target, target_port)) return kErrorStateRetry;
    if (proxy.type) {
        s_.Report(proxy_data_connection_text(proxy.host, proxy.port));
        // Nothing follows the proxy's answer on a data connection: the server sends data only
        // after the transfer command, which is not sent yet.
        std::string surplus;
        if (proxy_connect(proxy.type, s_.data_socket, address, port, &r_, &surplus, proxy.userid,
                          proxy.password) != 0) {
            CloseData();
            // A proxy that refuses the data connection ends the session, not just this request.
            return kEnding;
        }
    }
    // The start time is set once the data connection is open. StoreReply and RetrieveReply set it
    // again when the server accepts the command.
    t_->start_time = std::time(nullptr);
    return SendTransferCommand();
}

// A store sends STOR, and a retrieval or print sends RETR. Every other function reaching here
// sends a listing verb.
int32_t Engine::SendTransferCommand() {
    switch (s_.func) {
        case TF_FUNC_PUT:
            return s_.SendCommandLine("STOR " + quoted_name(r_.server_name), kSendingStorCommand,
                                      kErrorStateRetry);
        case TF_FUNC_GET:
        case TF_FUNC_PRINT:
            return s_.SendCommandLine("RETR " + quoted_name(r_.server_name), kSendingRetrCommand,
                                      kErrorStateRetry);
        default: {
            // DLST takes precedence over FLST, and LIST is used when neither flag is set.
            const char* verb = (r_.flags & TF_LIST_DLST)   ? "DLST "
                               : (r_.flags & TF_LIST_FLST) ? "FLST "
                                                           : "LIST ";
            std::string line = verb + quoted_name(r_.server_name);
            // The SRET option is appended after the quoted name, separated by a comma.
            if (r_.flags & TF_LIST_SRET) line += ",SRET=P";
            return s_.SendCommandLine(line, kSendingListCommand, kErrorStateRetry);
        }
    }
}

// ---------------------------------------------------------------- storing

void Engine::MakeWriter() {
    // Each call builds a new writer, so every attempt (first, reopened or retried from SITE)
    // begins its stream with a fresh header. The counters of the previous attempt are reset with
    // it.
    StreamWriterOptions options;
    options.compress = (r_.flags & TF_COMPRESS) != 0;
    options.encrypt = (r_.flags & TF_ENCRYPT) != 0;
    options.passphrase = r_.passphrase;
    options.passphrase_stamp = static_cast<uint32_t>(r_.passphrase_stamp);
    options.passphrase_check = r_.passphrase_check;
    options.text_mode = r_.binary == 0;
    options.security_text = t_->security_text;
    // A plain store has nothing to overlap with its reading and sending.
    const bool threaded = options.compress || options.encrypt;
    t_->writer = std::make_unique<WriterPipeline>(std::make_unique<ArchivedStreamWriter>(std::move(options)),
                                                  threaded);
    // Cleared with the writer, so NextBlock starts reading again from wherever the local file now
    // stands.
    t_->reading_done = t_->writer_done = false;
    t_->block.clear();
    t_->block_sent = 0;
    t_->data_bytes = 0;
    r_.bytes_transferred = 0;
}

// Opens the local file, reads its security text when asked, and builds the writer. Local storage
// goes to the copy step, and a store to the server goes to the SITE command.
int32_t Engine::BeginStore() {
    t_->local = long_path_fopen(r_.local_path, "rb");
    if (!t_->local) {
        s_.Format("%s01E Open failed for %s Reason: %s ", r_.msgprefix, r_.local_path.c_str(),
                  std::strerror(errno));
        r_.reason_code = 8;
        return kErrorStateWait;
    }
    if (r_.flags & TF_SAVE_PERMISSIONS) {
        const PermissionsOutcome outcome =
            RetryPermissions("Reading of permissions failed",
                             "%s\n\nReading of Permissions failed. Reason: %s\nClick IGNORE to bypass saving "
                             "permissions, RETRY to retry or CANCEL to cancel all transfers.",
                             [this] {
                                 int error = 0;
                                 std::string text = read_security_text(r_.local_path, &error);
                                 // The text is kept only when the read worked. After a bypass,
                                 // security_text stays as it was.
                                 if (error == 0) t_->security_text = std::move(text);
                                 return error;
                             });
        // Only a cancel stops the store. A bypass goes on without the security text read here.
        if (outcome == PermissionsOutcome::kCancelled) {
            s_.Format("%s24I User cancelled transfer due to permission update failure", r_.msgprefix);
            r_.reason_code = 6;
            return kErrorStateWait;
        }
    }
    MakeWriter();
    return (r_.flags & TF_LOCAL_STORAGE) ? kPreparingLocalFile : kSendSiteState;
}

// Runs attempt until it returns 0. A scheduled run, or one with TF_IGNORE_PERMISSIONS, returns
// kDone after a failure without asking. Retry loops; Ignore bypasses; Ignore All also sets the
// flag for the request's later files. Any other answer cancels.
Engine::PermissionsOutcome Engine::RetryPermissions(const char* caption, const char* text_format,
                                                    const std::function<int()>& attempt) {
    for (;;) {
        // The privilege is enabled again before every attempt, including retries.
        enable_privilege("SeSecurityPrivilege", true);
        const int error = attempt();
        if (error == 0 || (r_.flags & (TF_SCHEDULED | TF_IGNORE_PERMISSIONS)))
            return PermissionsOutcome::kDone;
        const int answer = engine_host().PermissionsFailedPrompt(
            caption, platform::strprintf(text_format, r_.local_path.c_str(), std::strerror(error)));
        if (answer == kPromptRetry) continue;
        if (answer == kPromptIgnore || answer == kPromptIgnoreAll) {
            if (answer == kPromptIgnoreAll) r_.flags |= TF_IGNORE_PERMISSIONS;
            s_.FormatAndReport("%s23I User bypassed update of permissions of file", r_.msgprefix);
            return PermissionsOutcome::kBypassed;
        }
        return PermissionsOutcome::kCancelled;
    }
}

// Every write failure returns 8. The reason starts at 16 and is replaced for the compression and
// security-text cases.
int32_t Engine::StreamWriteFailure(int result, int detail) {
    r_.return_code = 8;
    r_.reason_code = 16;
    switch (static_cast<StreamResult>(result)) {
        case StreamResult::kPassphraseEmpty:
            s_.FormatAndReport("%s31E Invalid encryption key, zero length\n", r_.msgprefix);
            break;
        case StreamResult::kPassphraseTooLong:
            s_.FormatAndReport("%s31E Invalid encryption key, too long\n", r_.msgprefix);
            break;
        case StreamResult::kCompressionInitFailed:
            timed_message_box("Compression initialization failed", MB_OK, 0);
            s_.Report("Compression initialization failed");
            r_.reason_code = 18;
            break;
        case StreamResult::kSecurityTextTooLong:
            s_.FormatAndReport("%s31E Security descriptor of %s too long to store\n", r_.msgprefix,
                               r_.local_path.c_str());
            r_.reason_code = 17;
            break;
        default:
            s_.FormatAndReport("%s31E Encryption initialization failed rc=%d\n", r_.msgprefix, detail);
            break;
    }
    // On the data connection the server is waiting for the stream: abort it. A local copy has no
    // peer waiting and simply ends.
    return r_.state == kCreatingLocalFile ? kErrorStateWait : kSendingAbortCommand;
}

// Takes the next block of the stream into t_->block: the header with the first contents, then
// the file piece by piece, then the trailer. Returns 0, or the state to go to on a failure.
int32_t Engine::NextBlock() {
    WriterPipeline& writer = *t_->writer;
    // The sent block's buffer goes back to the writer for reuse before a new block is taken.
    writer.Recycle(std::move(t_->block));
    t_->block.clear();
    t_->block_sent = 0;
    // Binary and text streams are cut into pieces of different sizes.
    const size_t piece = r_.binary ? kStreamPieceSize : kStreamTextPieceSize;
    for (;;) {
        // The writer is kept busy with the file's next pieces while the block before is sent.
        while (!t_->reading_done && writer.pending() < kWriterJobsAhead) {
            // A recycled buffer is reused where one is available, which keeps allocations down
            // across jobs.
            std::vector<uint8_t> data = writer.SpareBuffer();
            data.resize(piece * kPiecesPerWriterJob);
            size_t got = 0;
            bool end = false;
            // A job is filled one piece at a time until it is full or a read comes back short. For
            // example, with piece size P and 2.5P left in the file, the reads return P, P and
            // 0.5P; end becomes true with 2.5P read.
            while (got < data.size() && !end) {
                const int64_t t0 = platform::PerformanceCounter();
                const size_t n = std::fread(data.data() + got, 1, piece, t_->local);
                s_.file_ticks += platform::PerformanceCounter() - t0;
                // A short read is either the end of the file or an error. Only ferror tells them
                // apart.
                if (n < piece && std::ferror(t_->local)) {
                    s_.Report(std::string("Read Error: ") + std::strerror(errno));
                    r_.return_code = 12;
                    r_.reason_code = 17;
                    return r_.state == kCreatingLocalFile ? kErrorStateWait : kSendingAbortCommand;
                }
                got += n;
                // A file whose length is an exact multiple of the job size reaches its end in a
                // following job that reads 0 bytes. That job still goes to the writer, marked as
                // the end.
                end = n < piece;
            }
            data.resize(got);
            // The end flag tells the writer that this job holds the last pieces, so the stream's
            // trailer follows them.
            writer.Add(std::move(data), piece, end);
            t_->reading_done = end;
        }
        // With reading done and nothing pending, the writer has given out every job, so NextBlock
        // returns with an empty block.
        if (writer.pending() == 0) {  // everything was taken: the stream has ended
            t_->writer_done = true;
            return 0;
        }
        // On a writer with no thread of its own, Take runs the job here, as the comment on the
        // writer's setup says.
        WriterPipeline::Result result = writer.Take();
        if (!result.status.ok())
            return StreamWriteFailure(static_cast<int>(result.status.result), result.status.detail);
        t_->writer_done = result.finished;
        // A job whose output is empty and not the last is recycled, and the loop takes the next
        // one, reading more of the file if needed.
        if (!result.out.empty() || t_->writer_done) {
            t_->block = std::move(result.out);
            return 0;
        }
        writer.Recycle(std::move(result.out));
    }
}

int32_t Engine::StoreReply() {
    const std::string& reply = s_.reply;
    if (starts_with(reply, "125") || starts_with(reply, "150")) {
        if (r_.flags & TF_SHOW_FIRST_REPLY) s_.Report(line_of(reply));
        // When the local file must be reopened, it is opened again after the server has accepted
        // the store, and a new writer is built. The stream then starts from the file's start.
        if (r_.flags & TF_REOPEN_LOCAL) {
            if (t_->local) std::fclose(t_->local);
            t_->local = long_path_fopen(r_.local_path, "rb");
            if (!t_->local) {
                // The server has accepted the store: it must be aborted, not left waiting.
                s_.FormatAndReport("%s03E Open failed for %s\n", r_.msgprefix, r_.local_path.c_str());
                r_.return_code = 8;
                r_.reason_code = 8;
                return kSendingAbortCommand;
            }
            MakeWriter();
        }
        // Joining the write set lets SendData run on the next round.
        s_.data_in_write_set = true;
        t_->start_time = std::time(nullptr);
        t_->last_activity = platform::PerformanceCounter();
        return kSendingData;
    }
    // Each refusal the store knows sets its own codes. Any other reply is unexpected and returns
    // at once.
    int32_t next = kWaitingForWork;
    if (starts_with(reply, "450 RUQF004E") || starts_with(reply, "550 RUQF004E")) {
        next = FileExists();
    } else if (starts_with(reply, "450 YIXCAT037W") || starts_with(reply, "550 YIXCAT037W")) {
        next = FileInUse();
    } else if (starts_with(reply, "550 RUQF018E")) {
        s_.Report(line_of(reply));
        r_.return_code = 8;
        r_.reason_code = 14;
    } else if (starts_with(reply, "450 RUQF030E") || starts_with(reply, "450 RUQF031E")) {
        s_.Report(line_of(reply));
        r_.return_code = 8;
        r_.reason_code = 15;
    } else if (starts_with(reply, "450 RUQF032W")) {
        next = VersionQuestion();
    } else {
        return s_.Unexpected();
    }
    // This attempt's data connection is done whatever comes next.
    CloseData();
    // kSendSiteState comes from a replace, an in-use retry or a version answer. The whole sequence
    // runs again from SITE, with the file rewound and a fresh writer.
    if (next == kSendSiteState) {
        // Tried again from the site command: the file is read again from its start.
        std::rewind(t_->local);
        MakeWriter();
    } else if (t_->local) {
        std::fclose(t_->local);
        t_->local = nullptr;
    }
    return next;
}

// Logs a replacement the user asked for, but not for a restarted or overwriting request.
// replace_once_ puts " replace" on the next SITE line, and the store always starts again from
// SITE.
int32_t Engine::ReplaceDecision(bool folder) {
    if (!(r_.flags & (TF_RESTARTED | TF_OVERWRITE)))
        s_.FormatAndReport("%s19I User requested file replacement", r_.msgprefix);
    (void)folder;
    replace_once_ = true;
    return kSendSiteState;
}

int32_t Engine::FileExists() {
    // With replace-all in force, no comparison is made.
    if (r_.flags & TF_REPLACE_ALL) return ReplaceDecision(false);
    const std::string line = line_of(s_.reply);
    // Without "nfsz=", the size stays -1, and the identical test below fails on it.
    int64_t server_size = -1;
    size_t at = line.find("nfsz=");
    if (at != std::string::npos) server_size = std::strtoll(line.c_str() + at + 5, nullptr, 10);
    std::string server_time, local_time;
    at = line.find("mod=");
    // The stamp is the 15 characters after "mod=". Its ninth character is set to ':' before it is
    // compared and parsed.
    if (at != std::string::npos && line.size() >= at + 4 + 15) {
        server_time = line.substr(at + 4, 15);
        server_time[8] = ':';
    }
    at = r_.option_text.find("modified=");
    if (at != std::string::npos && r_.option_text.size() >= at + 9 + 15)
        local_time = r_.option_text.substr(at + 9, 15);

    // The files count as the same when the sizes match, both stamps are present, their first 13
    // characters agree, and the options hold no " SRET=P". Stamps that differ only in their last
    // two characters therefore match.
    const bool identical = r_.local_size == server_size && !server_time.empty() && !local_time.empty() &&
                           server_time.compare(0, 13, local_time, 0, 13) == 0 &&
                           r_.option_text.find(" SRET=P") == std::string::npos;
    if (identical) {
        if (r_.flags & TF_RESTARTED)
            s_.FormatAndReport("%s06I %lld bytes sent, 0 bytes read", r_.msgprefix,
                               static_cast<long long>(server_size));
        else
            s_.FormatAndReport("%s23I Bypassed transfer of existing file", r_.msgprefix);
        // The skipped file's size is still counted as done, so the batch's progress reaches its
        // total.
        r_.batch_bytes_done += r_.local_size;
        r_.return_code = 0;
        r_.reason_code = 13;
        return kWaitingForWork;
    }
    // Restarted or overwriting requests replace without asking, and a scheduled run refuses. Only
    // an attended run gets the prompt.
    if (r_.flags & (TF_RESTARTED | TF_OVERWRITE)) return ReplaceDecision(false);
    if (r_.flags & TF_SCHEDULED) return ExistsWithoutReplace();
    // Turns a stamp into the host's date text. A missing or unreadable stamp shows as "Unknown",
    // and an hour above 24 shows as 0.
    auto shown = [](const std::string& stamp) {
        int f[6];
        if (stamp.empty() || !parse_server_stamp(stamp, f)) return std::string("Unknown");
        if (f[3] > 24) f[3] = 0;
        return engine_host().FormatDateTime(f[0], f[1], f[2], f[3], f[4], f[5]);
    };
    const std::string text = platform::strprintf(
        "%s\n\nFile already exists on the archive Server.\n\nServer: Last modified %s, %lld bytes\nLocal:   "
        "Last "
        "modified %s, %lld bytes \n\nDo you want to replace it?",
        r_.local_path.c_str(), shown(server_time).c_str(), static_cast<long long>(server_size),
        shown(local_time).c_str(), static_cast<long long>(r_.local_size));
    // A No answer ends the request with reason 0.
    return AskReplace(text, false, 0);
}

// A scheduled store meets a file or folder that exists: nobody is asked, the store does not happen.
int32_t Engine::ExistsWithoutReplace() {
    // The message names the server name, not the local path.
    s_.FormatAndReport("%s36E %s :File already exists on the archive server and replace not specified.",
                       r_.msgprefix, r_.server_name.c_str());
    r_.return_code = 8;
    r_.reason_code = 7;
    return kWaitingForWork;
}

// Yes to All sets TF_REPLACE_ALL for the request's later files, then acts as Yes. No returns 0
// with the caller's reason. Any other answer cancels with return code 8.
int32_t Engine::AskReplace(const std::string& text, bool folder_mode, int32_t bypass_reason) {
    switch (engine_host().ReplacePrompt("Confirm File Replacement", text, folder_mode)) {
        case kPromptYesToAll:
            r_.flags |= TF_REPLACE_ALL;
            [[fallthrough]];
        case kPromptYes:
            return ReplaceDecision(folder_mode);
        case kPromptNo:
            s_.FormatAndReport("%s23I User bypassed transfer of existing file", r_.msgprefix);
            r_.return_code = 0;
            r_.reason_code = bypass_reason;
            return kWaitingForWork;
        default:
            s_.FormatAndReport("%s24I User cancelled transfer of existing file", r_.msgprefix);
            r_.return_code = 8;
            r_.reason_code = 6;
            return kWaitingForWork;
    }
}

// Skip-all bypasses with return code 4 without asking, and a scheduled run fails with 12 and no
// message. Otherwise, Yes skips the file, No tries again from SITE, and anything else cancels.
int32_t Engine::FileInUse() {
    if (r_.flags & TF_SKIP_ALL_IN_USE) {
        s_.FormatAndReport("%s23I File in use, transfer bypassed", r_.msgprefix);
        r_.return_code = 4;
        r_.reason_code = 12;
        return kWaitingForWork;
    }
    if (r_.flags & TF_SCHEDULED) {
        r_.return_code = 12;
        r_.reason_code = 12;
        return kWaitingForWork;
    }
    const std::string text = platform::strprintf(
        "%s\n\nServer file in use.\n\nReply YES to skip file, NO to retry, CANCEL to cancel all transfers.",
        r_.local_path.c_str());
    switch (engine_host().ReplacePrompt("Server file in use", text, false)) {
        case kPromptYesToAll:
            r_.flags |= TF_SKIP_ALL_IN_USE;
            [[fallthrough]];
        case kPromptYes:
            s_.FormatAndReport("%s23I User bypassed transfer of file in use", r_.msgprefix);
            r_.return_code = 4;
            r_.reason_code = 13;
            return kWaitingForWork;
        case kPromptNo:
            return kSendSiteState;
        default:
            s_.FormatAndReport("%s24I User cancelled transfer due to file in use", r_.msgprefix);
            r_.return_code = 8;
            r_.reason_code = 6;
            return kWaitingForWork;
    }
}

// The server wants to know how many versions of the file to keep ("450 RUQF032W").
int32_t Engine::VersionQuestion() {
    // A remembered "use for all" answer is sent again, and no prompt is shown.
    if ((r_.flags & TF_VERSIONS_ANSWERED) && !version_option_.empty()) {
        send_version_option_ = true;
        return kSendSiteState;
    }
    if (r_.flags & TF_SCHEDULED) {
        // Nobody can answer: the file is not stored, and that must not look like success.
        s_.Report(line_of(s_.reply));
        r_.return_code = 4;
        r_.reason_code = 15;
        return kWaitingForWork;
    }
    VersionAnswer a = engine_host().VersionControlPrompt(r_.local_path);
    // Only the two accepted results go on. Every other answer, closing the prompt included,
    // cancels.
    if (a.result != 1 && a.result != kPromptUseForAll) {
        s_.FormatAndReport("%s24I User cancelled transfer", r_.msgprefix);
        r_.return_code = 8;
        r_.reason_code = 6;
        return kWaitingForWork;
    }
    if (a.result == kPromptUseForAll) r_.flags |= TF_VERSIONS_ANSWERED;
    // Only the first character of the unit is sent. For example, 3 versions, a period of 7 and the
    // unit "Days" give " VERCTL=(3,7D)"; an empty unit sends nothing after the period.
    version_option_ =
        platform::strprintf(" VERCTL=(%d,%d%s)", a.versions, a.period, a.unit.substr(0, 1).c_str());
    // SendSite appends the option to the next SITE line and clears this flag.
    send_version_option_ = true;
    r_.return_code = 0;
    r_.reason_code = 0;
    return kSendSiteState;
}

// Sends what is left of the current block. Returns `after` once it is all out, kShortBlockState
// while some is left, or the abort state when the connection failed.
int32_t Engine::SendBlock(int32_t after) {
    while (t_->block_sent < t_->block.size()) {
        long n = platform::SendSome(s_.data_socket, t_->block.data() + t_->block_sent,
                                    t_->block.size() - t_->block_sent);
        if (n < 0) {
            // A send that would block keeps its progress in block_sent. kShortBlockState brings
            // ShortBlock back to send the rest.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return kShortBlockState;
            s_.ReportSocketError("send");
            r_.return_code = 12;
            r_.reason_code = 19;
            return kSendingAbortCommand;
        }
        t_->block_sent += static_cast<size_t>(n);
        // data_bytes counts bytes on the wire. It is the figure sent with CKXF and compared with
        // the server's count in Completion.
        t_->data_bytes += n;
    }
    r_.bytes_transferred = t_->data_bytes;
    // The batch total grows by the whole block only once all of it has been sent.
    r_.batch_bytes_done += static_cast<int64_t>(t_->block.size());
    // clear keeps the buffer's capacity, and NextBlock hands that buffer back to the writer.
    t_->block.clear();
    t_->block_sent = 0;
    return after;
}

// Checks a closed peer, then a stray reply, then a due keep-alive, all before taking a new block.
// A keep-alive therefore never falls between a block and its send.
int32_t Engine::SendData() {
    if (s_.peer_closed) return kEnding;
    if (!s_.reply.empty()) return s_.Unexpected();  // keep-alive answers come in state 28
    if (KeepAliveDue()) return SendDataKeepAlive(kNoopSentState);
    // NextBlock returns 0 with a block ready, which may be empty at the end, or returns the state
    // to go to on a failure.
    if (int32_t failed = NextBlock()) return failed;
    return SendRestOfBlock();
}

// Sends what is left of the current block without taking a new one.
int32_t Engine::ShortBlock() {
    if (s_.peer_closed) return kEnding;
    if (!s_.reply.empty()) return s_.Unexpected();
    return SendRestOfBlock();
}

// Sends the current block; after the stream's last one, the data connection is closed: the
// stream carries no length, and the close tells the server it ended.
int32_t Engine::SendRestOfBlock() {
    // One block goes out per call. Once the last block is fully sent, the data connection and the
    // local file are closed, and kCompletingTransfer waits for the server's reply.
    const int32_t next = SendBlock(kSendingData);
    if (next != kSendingData || !t_->writer_done) return next;
    CloseData();
    std::fclose(t_->local);
    t_->local = nullptr;
    return kCompletingTransfer;
}

// Only a 200 answers the keep-alive. The data socket rejoins the set that matches the paused
// state, and that state is resumed.
int32_t Engine::KeepAliveReply() {
    if (!starts_with(s_.reply, "200")) return s_.Unexpected();
    t_->keepalive_pending = false;
    t_->last_activity = platform::PerformanceCounter();
    // The local-copy states have no data socket, so neither set is restored for them.
    if (t_->keepalive_from == kSendingData) s_.data_in_write_set = true;
    if (t_->keepalive_from == kRetrievingData || t_->keepalive_from == kRetrievingListing)
        s_.data_in_read_set = true;
    return t_->keepalive_from;
}

// Completion of a store, a retrieval or a listing (state 9).
int32_t Engine::Completion() {
    // Handles the server's final reply for a store, a retrieval or a listing.
    const std::string& reply = s_.reply;
    if (t_->pending_error) {
        // The stream failed its own checks at its end; whatever the server answered for the
        // transfer has now been taken, so the session stays in step, and the stream's failure is
        // what the user is told.
        CloseLocalFiles();
        if (!t_->pending_reported) s_.Report();
        r_.return_code = 8;
        return kWaitingForWork;
    }
    // Only 250 and 226 mean the transfer completed. Anything else closes the local files, removing
    // a partial retrieval.
    if (!starts_with(reply, "250") && !starts_with(reply, "226")) {
        CloseLocalFiles();
        s_.Unexpected();
        r_.return_code = 8;
        return kWaitingForWork;
    }
    // A listing has no contents count or rate to report.
    if (s_.func == TF_FUNC_LIST) {
        r_.return_code = 0;
        r_.reason_code = 0;
        return kWaitingForWork;
    }
    const bool store = s_.func == TF_FUNC_PUT;
    // A store counts the file bytes the writer took in, and a retrieval counts the contents it
    // wrote. Both can differ from the bytes on the wire.
    const int64_t contents =
        store ? static_cast<int64_t>(t_->writer->writer().content_bytes()) : t_->contents_bytes;
    ReportRate(store ? contents : 0, store ? 0 : contents, true);
    r_.return_code = 0;
    r_.reason_code = 0;
    const std::string line = line_of(reply);
    size_t eq = line.find('=');
    // Only a 250 line with an '=' carries the server's count, read from the digits after the first
    // '='. A count that differs from data_bytes sets return code 12 and reason 20, and CKXF is
    // still sent.
    if (starts_with(line, "250") && eq != std::string::npos) {
        const long long counted = std::strtoll(line.c_str() + eq + 1, nullptr, 10);
        if (counted != t_->data_bytes) {
            s_.FormatAndReport("%s40E Transfer error, missing data, %lld bytes received, %lld bytes sent.\n",
                               r_.msgprefix, counted, static_cast<long long>(t_->data_bytes));
            r_.return_code = 12;
            r_.reason_code = 20;
            t_->count_differs = true;
            if (!store) CloseLocalFiles();  // contents that may be short are not put in place
            return kSendCheckXferCommand;
        }
    }
    // A store confirms its count with CKXF, while a retrieval goes on to put its file in place.
    if (store) return kSendCheckXferCommand;
    return FinishRetrieve();
}

// Sends the number of bytes this session put on or took from the data connection.
int32_t Engine::SendCheckXfer() {
    return s_.SendCommandLine(platform::strprintf("CKXF %lld", static_cast<long long>(t_->data_bytes)),
                              kSentCheckXferCommand, kErrorStateRetry);
}

// After a 200, a store asked to verify goes on to verification, but only if its return code is
// still 0. A 550 after a count difference is expected: a scheduled run ends the session, and an
// attended one goes on. Anything else ends the session.
int32_t Engine::CheckXferReply() {
    if (starts_with(s_.reply, "200")) {
        if (s_.func == TF_FUNC_PUT && (r_.flags & TF_VERIFY) && r_.return_code == 0) return kVerifying;
        return kWaitingForWork;
    }
    if (starts_with(s_.reply, "550") && t_->count_differs)
        return (r_.flags & TF_SCHEDULED) ? kEnding : kWaitingForWork;
    s_.Unexpected();
    r_.return_code = 8;
    return kEnding;
}

// Replaces the finished store's transfer with a new one in verifying mode, writing to a mkstemp
// file. The function becomes GET, so the stored file is retrieved again through SITE.
// FinishRetrieve then compares the two files.
int32_t Engine::BeginVerify() {
    s_.FormatAndReport("%s30I Verifying File", r_.msgprefix);
    std::string path = (std::filesystem::temp_directory_path() / "zvtXXXXXX").string();
    int fd = ::mkstemp(path.data());
    FILE* f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!f) {
        int err = errno;
        if (fd >= 0) ::close(fd);
        s_.Format("%s01E Open failed for %s Reason(%d): %s", r_.msgprefix, path.c_str(), err,
                  std::strerror(err));
        return kErrorStateWait;
    }
    // The stored size is recorded from the bytes sent before the counter is reset for the
    // retrieval.
    r_.stored_size = r_.local_size = r_.bytes_transferred;
    auto verify = std::make_unique<Transfer>();
    verify->verifying = true;
    verify->local = f;
    verify->write_path = path;
    t_ = std::move(verify);
    r_.bytes_transferred = 0;
    // With GET as the function, every later state takes the retrieval path. Because the transfer
    // is marked as verifying, CloseLocalFiles removes the temporary file on failure.
    s_.func = TF_FUNC_GET;
    MakeReader();
    return kSendSiteState;
}

// Compares the stored file with what came back. A difference in length fails the verification.
int verify_transfer_file(const std::string& path, TransferRequest* request) {
    // Reads both files in chunks of 65,535 bytes. A chunk where the two reads return different
    // counts fails on length; a pair of zero reads means both ended together and equal.
    FILE* a = long_path_fopen(request->local_path, "rb");
    FILE* b = long_path_fopen(path, "rb");
    int result = 0;
    if (!a || !b) {
        timed_message_box("Verify: Open failed for " + std::string(!a ? request->local_path : path), MB_OK,
                          0);
        result = 8;
    } else {
        std::vector<char> x(65'535), y(65'535);
        for (;;) {
            size_t n = std::fread(x.data(), 1, x.size(), a);
            size_t m = std::fread(y.data(), 1, y.size(), b);
            if (n != m) {
                timed_message_box("Verify: File length has changed", MB_OK, 0);
                result = 8;
                break;
            }
            if (n == 0) break;
            if (std::memcmp(x.data(), y.data(), n) != 0) {
                timed_message_box("Verify: Comparison failed", MB_OK, 0);
                result = 8;
                break;
            }
        }
    }
    if (a) std::fclose(a);
    if (b) std::fclose(b);
    return result;
}

// A 257 means the folder was created. The one refusal handled here leads to the replace rules; any
// other reply fails with return code 8.
int32_t Engine::FolderReply() {
    const std::string& reply = s_.reply;
    if (starts_with(reply, "257")) {
        r_.return_code = 0;
        return kWaitingForWork;
    }
    if (!starts_with(reply, "550 YIXCAT046E")) {
        s_.Unexpected();
        r_.return_code = 8;
        return kWaitingForWork;
    }
    // Replace-all and restarted requests replace without asking, and a scheduled run refuses.
    // Otherwise the user is asked, and a No ends with reason 10.
    if (r_.flags & (TF_REPLACE_ALL | TF_RESTARTED)) return ReplaceDecision(true);
    if (r_.flags & TF_SCHEDULED) return ExistsWithoutReplace();
    const std::string text =
        r_.local_path + "\n\nFile already exists on the archive Server.\n\nDo you want to replace it?";
    return AskReplace(text, true, 10);
}

// ---------------------------------------------------------------- local storage copy

int32_t Engine::PrepareLocalCopy() {
    t_->stol_path = r_.staging_folder + kStolTemp;
    // A restarted request whose copy was already finished skips rewriting it. WriteLocalCopy sets
    // that flag and StolReply clears it after the rename.
    if ((r_.flags & TF_RESTARTED) && (r_.flags & TF_LOCAL_COPY_DONE)) return kSendSiteState;
    // Opening with "wb" truncates any copy an earlier attempt left behind.
    t_->stol_copy = long_path_fopen(t_->stol_path, "wb");
    if (!t_->stol_copy) {
        s_.Format("%s01E Open failed for %s Reason: %s", r_.msgprefix, t_->stol_path.c_str(),
                  std::strerror(errno));
        return kErrorState;
    }
    t_->start_time = std::time(nullptr);
    t_->last_activity = platform::PerformanceCounter();
    return kCreatingLocalFile;
}

int32_t Engine::WriteLocalCopy() {
    // During the copy the control connection is otherwise idle, so the keep-alive is checked
    // before every block.
    if (KeepAliveDue()) return SendDataKeepAlive(kNoopSentState);
    // In the copy state, a writer or read failure returns kErrorStateWait, because no server is
    // waiting for data.
    if (int32_t failed = NextBlock()) return failed;
    if (!t_->block.empty()) {
        const int64_t t0 = platform::PerformanceCounter();
        size_t n = std::fwrite(t_->block.data(), 1, t_->block.size(), t_->stol_copy);
        s_.file_ticks += platform::PerformanceCounter() - t0;
        if (n != t_->block.size()) {
            s_.Format("%s18E Write error (%d) on output file: %s ;%s", r_.msgprefix, 2, t_->stol_path.c_str(),
                      std::strerror(errno));
            return kErrorStateWait;
        }
        // data_bytes counts the stream bytes written to the copy, the size that SITE later reports
        // as STOLVAL.
        t_->data_bytes += static_cast<int64_t>(n);
        r_.bytes_transferred = t_->data_bytes;
        r_.batch_bytes_done += static_cast<int64_t>(n);
        t_->block.clear();
    }
    // The state repeats, one block per round, until the writer is done.
    if (!t_->writer_done) return kCreatingLocalFile;
    // Closing flushes buffered data, which can fail, so its result counts as a write.
    const bool flushed = std::fclose(t_->stol_copy) == 0;
    t_->stol_copy = nullptr;
    std::fclose(t_->local);
    t_->local = nullptr;
    if (!flushed) {
        s_.Format("%s18E Write error (%d) on output file: %s ;%s", r_.msgprefix, 2, t_->stol_path.c_str(),
                  std::strerror(errno));
        return kErrorStateWait;
    }
    // Marks the copy as finished, so a restart does not write it again. SITE follows and announces
    // it.
    r_.flags |= TF_LOCAL_COPY_DONE;
    return kSendSiteState;
}

int32_t Engine::SendStol() {
    // The name travels between unescaped quotation marks, so a name holding one is refused.
    if (r_.server_name.find('"') != std::string::npos) {
        s_.Format("%s08E Command STOL not sent: the name holds a quotation mark: %s", r_.msgprefix,
                  printable(r_.server_name).c_str());
        r_.reason_code = 37;
        return kErrorStateWait;
    }
    return s_.SendCommandLine("STOL \"" + r_.server_name + "\"", kSentStolCommand, kErrorStateRetry);
}

int32_t Engine::StolReply() {
    const std::string line = line_of(s_.reply);
    if (!starts_with(line, "250")) return s_.Unexpected();
    // The path is the reply's second word: skip "250 ", then stop at the first space or carriage
    // return.
    std::string path = line.size() > 4 ? line.substr(4) : std::string();
    path = path.substr(0, path.find_first_of(" \r"));
    // staging_relative_path must accept the path before anything is created or renamed.
    if (!staging_relative_path(path)) {
        s_.Format("%s01E Open failed for %s Reason: the server named a path outside the staging folder",
                  r_.msgprefix, printable(path).c_str());
        r_.reason_code = 8;
        return kErrorStateWait;
    }
    const std::string final_path = r_.staging_folder + "/" + path;
    // The folder is everything before the last '/'. The final path always contains one, since it
    // is built with "/".
    const std::string folder = final_path.substr(0, final_path.rfind('/'));
    int made = create_folder_path(folder, false, nullptr);
    // Any result from create_folder_path outside the accepted codes stops the request with reason
    // 8.
    if (made != 1 && made != 1136 && made != 106 && made != 107) {
        s_.Format("%s01E Open failed for %s Reason: Could not create directory structure", r_.msgprefix,
                  final_path.c_str());
        r_.reason_code = 8;
        return kErrorStateWait;
    }
    const std::string copy = r_.staging_folder + kStolTemp;
    // The size is taken before the rename, for the report. st starts zeroed, so a failed stat
    // reports 0 bytes.
    struct stat st {};
    ::stat(copy.c_str(), &st);
    // One rename puts the new copy in place of an older one: there is never a moment without.
    if (std::rename(copy.c_str(), final_path.c_str()) != 0) {
        s_.Format("%s01E Rename of %s to %s failed. Reason: %s", r_.msgprefix, copy.c_str(),
                  final_path.c_str(), std::strerror(errno));
        r_.reason_code = 30;
        return kErrorStateWait;
    }
    // The copy has now been moved into place, so a restart must write a new one.
    r_.flags &= ~TF_LOCAL_COPY_DONE;
    const long long written = static_cast<long long>(st.st_size);
    s_.FormatAndReport("%s38I Created local file %s ,%lld bytes", r_.msgprefix, final_path.c_str(), written);
    r_.return_code = 0;
    r_.reason_code = 0;

    const std::string history = r_.staging_folder + kHistoryFile;
    FILE* h = long_path_fopen(history, "a+b");
    if (!h) {
        s_.Format("%s01E Open failed for %s Reason: %s ", r_.msgprefix, history.c_str(),
                  std::strerror(errno));
        r_.reason_code = 8;
        return kErrorStateWait;
    }
    // Each entry holds the local time, the relative path, the quoted server name and the options
    // in STOR=<...>, ended by CRLF.
    const std::string entry = platform::FormatLocalTimeNow("%Y%m%d:%H%M%S") + " " + path + " \"" +
                              r_.server_name + "\" STOR=<" + r_.option_text + ">\r\n";
    const bool appended = std::fwrite(entry.data(), 1, entry.size(), h) == entry.size();
    // A failed close counts too, since it can lose the appended line.
    if (std::fclose(h) != 0 || !appended) {
        s_.Format("%s01E Open failed for %s Reason: %s ", r_.msgprefix, history.c_str(),
                  std::strerror(errno));
        r_.reason_code = 22;
        return kErrorStateWait;
    }
    // Reports a completion line with the copy's size, and the rate, as if the server had sent
    // them.
    s_.Report(platform::strprintf("250 Transfer complete - %lld bytes", written));
    ReportRate(written, 0, false);
    return kWaitingForWork;
}

// ---------------------------------------------------------------- retrieving

void Engine::MakeReader() {
    StreamReaderOptions options;
    options.passphrases.request_passphrase = r_.passphrase;
    // Passphrases are looked up through the host, by stamp and check value, or by index.
    options.passphrases.find_by_stamp = [](uint32_t stamp, uint32_t check) {
        return engine_host().FindPassPhraseByStamp(stamp, check);
    };
    options.passphrases.get_by_index = [](int index) { return engine_host().GetPassPhrase(index); };
    // A scheduled run gets no prompt, so a missing passphrase fails instead of waiting for
    // someone.
    if (!(r_.flags & TF_SCHEDULED)) {
        options.passphrases.prompt = [](const std::string& message) -> std::optional<std::string> {
            std::string phrase;
            if (!engine_host().PassPhrasePrompt(message, &phrase)) return std::nullopt;
            return phrase;
        };
    }
    // Records mode applies only to binary retrievals with TF_RECORDS. RetrieveReply clears the
    // flag on one refusal and then builds the reader again.
    options.records = r_.binary == 1 && (r_.flags & TF_RECORDS);
    options.record_length = r_.record_length;
    // Every decoded byte of contents reaches WriteContents through this sink.
    t_->reader = std::make_unique<ArchivedStreamReader>(
        std::move(options), [this](const uint8_t* data, size_t len) { return WriteContents(data, len); });
}

bool Engine::WriteContents(const uint8_t* data, size_t len) {
    t_->contents_bytes += static_cast<int64_t>(len);
    // Print contents go to the callback, and nothing is written to a file. With no callback they
    // are dropped.
    if (s_.func == TF_FUNC_PRINT) {
        if (r_.output_callback)
            r_.output_callback(std::string(reinterpret_cast<const char*>(data), len), r_.callback_data);
        return true;
    }
    // The queue is created on the first contents and writes to the current local FILE.
    // RetrieveReply resets it when it reopens that file.
    if (!t_->file_queue) t_->file_queue = std::make_unique<FileWriteQueue>(t_->local);
    // When Add fails, WriteFailure may still recover and return true. A false return makes the
    // reader fail with kSinkFailed.
    return t_->file_queue->Add(data, len) || WriteFailure();
}

bool Engine::FlushContents() {
    if (!t_->file_queue) return true;
    // No queue means nothing to flush. The queue's write time is added to the file time whether or
    // not the flush worked.
    const bool written = t_->file_queue->Flush() || WriteFailure();
    s_.file_ticks += t_->file_queue->TakeWriteTicks();
    return written;
}

// A write of the contents failed: the bytes not written are offered to the user to write again.
bool Engine::WriteFailure() {
    FileWriteQueue::Failure failure = t_->file_queue->TakeFailure();
    const std::vector<uint8_t>& rest = failure.unwritten;
    // Binary retrievals report code 7 and text ones code 2.
    const int code = r_.binary ? 7 : 2;
    if (r_.binary) {
        s_.FormatAndReport("%s18E Write error (%d) on output file: %s ;%s;%d;%d", r_.msgprefix, 7,
                           r_.local_path.c_str(), std::strerror(failure.error),
                           static_cast<int>(failure.block_written), static_cast<int>(failure.block_length));
        // Only an attended binary retrieval is asked. While the user answers Yes, the unwritten
        // bytes are written straight to the local FILE, each time continuing where the last write
        // stopped.
        if (!(r_.flags & TF_SCHEDULED)) {
            size_t written = 0;
            while (written < rest.size() &&
                   timed_message_box("Write error on " + r_.local_path + "\nDo you wish to retry?", MB_YESNO,
                                     0) == IDYES)
                written += std::fwrite(rest.data() + written, 1, rest.size() - written, t_->local);
            // All bytes written means recovered. Otherwise, and in every text or scheduled case,
            // the error is reported and false returned.
            if (written == rest.size()) return true;
        }
    }
    s_.FormatAndReport("%s18E Write error (%d) on output file: %s ;%s", r_.msgprefix, code,
                       r_.local_path.c_str(), std::strerror(failure.error));
    return false;
}

int32_t Engine::BeginRetrieve() {
    // An existing target without TF_REPLACE stops the request before any connection is made.
    if (::access(r_.local_path.c_str(), F_OK) == 0 && !(r_.flags & TF_REPLACE)) {
        s_.Format("%s12E File %s exists and replace not specified.", r_.msgprefix, r_.local_path.c_str());
        r_.reason_code = 8;
        return kErrorStateWait;
    }
    // The contents go to a new file beside the target, which takes the target's place only when
    // the retrieval has completed: a failed one leaves the file the user had as it was.
    const std::filesystem::path target(r_.local_path);
    // The temporary file sits in the target's folder, so the rename in FinishRetrieve stays within
    // one file system.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    int fd = -1;
    std::string temp;
    // Tries up to 100 random names of the form ".<name>.<8 hex digits>.part". O_EXCL never opens
    // an existing file: EEXIST tries another name, and any other error stops.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = (folder / ("." + target.filename().string() +
                          platform::strprintf(".%08x.part", static_cast<unsigned>(std::random_device{}()))))
                   .string();
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    t_->local = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!t_->local) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        s_.Format("%s01E Open failed for %s Reason(%d): %s ", r_.msgprefix, r_.local_path.c_str(), error,
                  error == 22 ? "File in use" : std::strerror(error));
        r_.reason_code = 8;
        return kErrorStateWait;
    }
    // write_path is set only after the file was created, so CloseLocalFiles never removes a file
    // this code did not make.
    t_->write_path = temp;
    MakeReader();
    return kSendSiteState;
}

int32_t Engine::RetrieveReply() {
    const std::string& reply = s_.reply;
    if (starts_with(reply, "125") || starts_with(reply, "150")) {
        if (r_.flags & TF_SHOW_FIRST_REPLY) s_.Report(line_of(reply));
        s_.data_in_read_set = true;
        // Only a 125 reply with "DIR(" gives a time: 15 characters starting 10 after "DIR(". They
        // fill r_.file_time, with two of its fields left 0.
        size_t dir = reply.find("DIR(");
        int f[6];
        if (starts_with(reply, "125") && dir != std::string::npos &&
            parse_server_stamp(reply.substr(dir + 10, 15), f)) {
            r_.file_time = FileTime{static_cast<uint16_t>(f[0]),
                                    static_cast<uint16_t>(f[1]),
                                    0,
                                    static_cast<uint16_t>(f[2]),
                                    static_cast<uint16_t>(f[3]),
                                    static_cast<uint16_t>(f[4]),
                                    static_cast<uint16_t>(f[5]),
                                    0};
        }
        // Only a plain retrieval is reopened, never a verification. The queue is dropped first,
        // and the temporary file is opened again with "wb", emptying it.
        if (s_.func == TF_FUNC_GET && !t_->verifying && (r_.flags & TF_REOPEN_LOCAL)) {
            t_->file_queue.reset();
            if (t_->local) std::fclose(t_->local);
            t_->local = long_path_fopen(t_->write_path, "wb");
            if (!t_->local) {
                const int error = errno;
                s_.FormatAndReport("%s01E Open failed for %s Reason(%d): %s", r_.msgprefix,
                                   r_.local_path.c_str(), error, std::strerror(error));
                r_.return_code = 8;
                r_.reason_code = 8;
                return kSendingAbortCommand;
            }
        }
        // The counters start over here, so a retry through TYPE A begins counting from zero.
        t_->data_bytes = 0;
        t_->contents_bytes = 0;
        r_.bytes_transferred = 0;
        t_->start_time = std::time(nullptr);
        t_->last_activity = platform::PerformanceCounter();
        return kRetrievingData;
    }
    // These replies mean nothing matched: the data connection is closed and the temporary file
    // removed, with return code 8 and reason 34.
    if (any_prefix(reply, {"451 RUQF023E", "451 RUQF016E", "451 RUQF015W", "451 RUQD023E", "451 RUQD016E",
                           "451 RUQD015W"})) {
        s_.FormatAndReport("%s39I No matching file", r_.msgprefix);
        CloseData();
        CloseLocalFiles();
        r_.return_code = 8;
        r_.reason_code = 34;
        return kWaitingForWork;
    }
    // These replies ask for the retrieval again in text form. The reader is rebuilt, without
    // records mode for the RUQD reply, and TYPE A is sent or bypassed, which leads back to PASV
    // and RETR.
    if ((starts_with(reply, "451 RUQF017E") && reply.find("ascii") != std::string::npos) ||
        starts_with(reply, "451 RUQD017E")) {
        if (starts_with(reply, "451 RUQD017E")) r_.flags &= ~TF_RECORDS;
        CloseData();
        MakeReader();
        if (last_type_ == "TYPE A") return kBypassTypeState;
        int32_t next = s_.SendCommandLine("TYPE A", kSendingTypeCommand, kErrorStateRetry);
        if (next == kSendingTypeCommand) last_type_ = "TYPE A";
        return next;
    }
    const std::string line = line_of(reply);
    // The phrase is searched from position 11. The path after it, up to a space, names a local
    // storage copy that is read instead of a data connection.
    const size_t named = line.find("cannot open file ", 11);
    if (starts_with(reply, "451 RUQF019E") && (r_.flags & TF_LOCAL_STORAGE) && named != std::string::npos) {
        std::string path = line.substr(named + 17);
        path = path.substr(0, path.find(' '));
        // Only a copy inside the staging folder is read: the server never points elsewhere.
        if (staging_relative_path(path)) {
            t_->stol_path = r_.staging_folder + "/" + path;
            t_->stol_copy = long_path_fopen(t_->stol_path, "rb");
            if (t_->stol_copy) {
                CloseData();
                t_->data_bytes = 0;
                t_->contents_bytes = 0;
                t_->start_time = std::time(nullptr);
                t_->last_activity = platform::PerformanceCounter();
                // kReadDataState feeds the local copy to the reader through ReadLocalCopy.
                return kReadDataState;
            }
        }
    }
    return s_.Unexpected();
}

int32_t Engine::StreamReadFailure(int result, int detail, bool at_end) {
    r_.return_code = 8;
    switch (static_cast<StreamResult>(result)) {
        case StreamResult::kPassphraseEntryCancelled:
            s_.FormatAndReport("%s35I User cancelled passphrase entry", r_.msgprefix);
            // A cancelled entry also reports that no valid key was found, and both set reason 16.
            [[fallthrough]];
        case StreamResult::kNoValidKey:
            s_.Format("%s14E No valid decryption key found", r_.msgprefix);
            r_.reason_code = 16;
            break;
        case StreamResult::kAuthenticationFailed:
            s_.Format("%s16E Authentication failed.", r_.msgprefix);
            break;
        case StreamResult::kDecompressionFailed:
            s_.Format("%s17E Decompression failed.", r_.msgprefix);
            break;
        case StreamResult::kSinkFailed:
            // WriteContents has reported the write error.
            break;
        default:
            // An inflate error, and a descriptor block or record header that cannot be right.
            s_.Format("%s18E Inflate error(%d) on input file: %s ", r_.msgprefix,
                      static_cast<StreamResult>(result) == StreamResult::kInflateError ? detail : -3,
                      r_.server_name.c_str());
            break;
    }
    CloseLocalFiles();
    // At the end of the stream nothing is aborted. pending_error leaves Completion, or DataEnded
    // for a local copy, to report once the server's reply is taken.
    if (at_end) {
        // Reported when the server's completion has been taken; a write error is out already.
        t_->pending_error = true;
        t_->pending_reported = static_cast<StreamResult>(result) == StreamResult::kSinkFailed;
        return 0;
    }
    // Data is still coming: abort the transfer so the server's replies stay in step.
    if (static_cast<StreamResult>(result) != StreamResult::kSinkFailed) s_.Report();
    return kSendingAbortCommand;
}

// The stream has ended (the data connection closed, or the local copy was read to its end).
int32_t Engine::DataEnded(int32_t next) {
    // Finish checks that the stream ended whole, then FlushContents writes what the queue still
    // holds.
    StreamStatus st = t_->reader->Finish();
    // Everything is written before the retrieval may count as whole.
    if (st.ok() && !FlushContents()) st = StreamStatus{StreamResult::kSinkFailed, 0};
    // For a compressed stream, progress ends at the contents written, not the body bytes read.
    if (t_->reader->compressed()) r_.bytes_transferred = t_->contents_bytes;
    if (!st.ok()) {
        StreamReadFailure(static_cast<int>(st.result), st.detail, true);
        // A local copy has no server reply to wait for: kErrorStateWait reports a failure still
        // unreported, and kWaitingForWork follows one already reported.
        if (next == kReadCompleteState) {
            // No server reply is outstanding for a local copy: report now.
            return t_->pending_error && !t_->pending_reported ? kErrorStateWait : kWaitingForWork;
        }
    }
    return next;
}

// Serves both retrievals and listings, one receive per call. Replies on the control connection are
// handled first.
int32_t Engine::ReceiveData() {
    if (s_.peer_closed) return kEnding;
    if (!s_.reply.empty()) {
        // A 200 here is the keep-alive's answer: reading resumes in the same state.
        if (starts_with(s_.reply, "200")) {
            t_->keepalive_pending = false;
            s_.data_in_read_set = true;
            t_->last_activity = platform::PerformanceCounter();
            return r_.state;
        }
        // The completion can arrive before the data connection closes. It is kept, and pushed back
        // after the close so that Completion reads it.
        if (starts_with(s_.reply, "250") || starts_with(s_.reply, "226")) {
            t_->early_completion = s_.reply;
            // While a keep-alive is unanswered the data waits: its answer must be taken before the
            // transfer can end, or it would be taken as the reply to the next command.
            if (!t_->keepalive_pending) s_.data_in_read_set = true;
            return r_.state;
        }
        return s_.Unexpected();
    }
    // While the data socket is out of the read set, the keep-alive is still unanswered.
    if (!s_.data_in_read_set) return r_.state;  // waiting for the keep-alive's answer
    if (KeepAliveDue()) return SendDataKeepAlive(r_.state);
    std::vector<uint8_t>& buf = t_->receive_buffer;
    buf.resize(kStreamPieceSize);
    long n = platform::RecvSome(s_.data_socket, buf.data(), buf.size());
    ++s_.data_receives;
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return r_.state;
        s_.ReportSocketError("recv");
        return kErrorStateRetry;
    }
    // The server closing the data connection marks the end of the stream.
    if (n == 0) {
        CloseData();
        if (r_.state == kRetrievingListing) {
            s_.FlushListing();
        } else {
            DataEnded(kCompletingTransfer);
        }
        if (t_->early_completion) s_.PushBackReply(*t_->early_completion);
        return kCompletingTransfer;
    }
    // data_bytes counts raw received bytes, the figure checked against the server's count and sent
    // with CKXF.
    t_->data_bytes += n;
    if (r_.state == kRetrievingListing) return ListingData(buf.data(), static_cast<size_t>(n));
    r_.batch_bytes_done += n;
    StreamStatus st = t_->reader->Feed(buf.data(), static_cast<size_t>(n));
    // Progress follows the stream's body bytes, not the raw bytes received.
    r_.bytes_transferred = static_cast<int64_t>(t_->reader->body_bytes());
    if (!st.ok()) return StreamReadFailure(static_cast<int>(st.result), st.detail, false);
    return r_.state;
}

int32_t Engine::ReadLocalCopy() {
    if (KeepAliveDue()) return SendDataKeepAlive(kNoopSentState);
    std::vector<uint8_t>& buf = t_->receive_buffer;
    buf.resize(kStreamPieceSize);
    const int64_t t0 = platform::PerformanceCounter();
    // Reads one piece per call. A full read means more may follow; a short one is either an error
    // or the end.
    size_t n = std::fread(buf.data(), 1, buf.size(), t_->stol_copy);
    s_.file_ticks += platform::PerformanceCounter() - t0;
    if (n > 0) {
        t_->data_bytes += static_cast<int64_t>(n);
        StreamStatus st = t_->reader->Feed(buf.data(), n);
        r_.bytes_transferred = static_cast<int64_t>(t_->reader->body_bytes());
        if (!st.ok()) {
            // No server is waiting, so the failure counts as the end of the stream, and the same
            // states as DataEnded are returned.
            StreamReadFailure(static_cast<int>(st.result), st.detail, true);
            return t_->pending_error && !t_->pending_reported ? kErrorStateWait : kWaitingForWork;
        }
    }
    // A copy whose length is an exact multiple of the piece size ends with a zero-byte read on the
    // next call.
    if (n == buf.size()) return kReadDataState;
    if (std::ferror(t_->stol_copy)) {
        s_.Format("%s01E Open failed for %s Reason: %s", r_.msgprefix, t_->stol_path.c_str(),
                  std::strerror(errno));
        CloseLocalFiles();
        return kErrorStateWait;
    }
    std::fclose(t_->stol_copy);
    t_->stol_copy = nullptr;
    return DataEnded(kReadCompleteState);
}

int32_t Engine::ReadComplete() {
    // With no server reply for a local copy, the contents read are reported here.
    ReportRate(0, t_->contents_bytes, true);
    r_.return_code = 0;
    r_.reason_code = 0;
    return FinishRetrieve();
}

int32_t Engine::FinishRetrieve() {
    // A print writes no file; only a single retrieval goes on to ALTR.
    if (s_.func == TF_FUNC_PRINT) return (r_.flags & TF_SINGLE_RETRIEVAL) ? SendAltr() : kWaitingForWork;
    t_->file_queue.reset();  // flushed when the stream ended
    FILE* f = t_->local;
    t_->local = nullptr;
    // A failed close means buffered contents were lost: the temporary file is removed and the
    // target is left as it was.
    if (f && std::fclose(f) != 0) {
        s_.Format("%s18E Write error (%d) on output file: %s ;%s", r_.msgprefix, r_.binary ? 7 : 2,
                  r_.local_path.c_str(), std::strerror(errno));
        CloseLocalFiles();
        return kErrorStateWait;
    }
    // A verification compares the retrieved copy with the local file. On a failure, write_path is
    // cleared so that no later cleanup deletes the copy; on a match, it is removed.
    if (t_->verifying) {
        const std::string temp = t_->write_path;
        if (verify_transfer_file(temp, &r_) != 0) {
            t_->write_path.clear();  // kept for the user to look at
            s_.FormatAndReport("%s32E File verification failed. Temp file is %s\n.", r_.msgprefix,
                               temp.c_str());
            r_.return_code = 8;
            r_.reason_code = 21;
        } else {
            s_.FormatAndReport("%s31I File verified.\n", r_.msgprefix);
            ::unlink(temp.c_str());
            t_->write_path.clear();
        }
        return kWaitingForWork;
    }
    // The rename puts the temporary file in the target's place in one step, replacing any older
    // file.
    if (std::rename(t_->write_path.c_str(), r_.local_path.c_str()) != 0) {
        s_.Format("%s01E Rename of %s to %s failed. Reason: %s", r_.msgprefix, t_->write_path.c_str(),
                  r_.local_path.c_str(), std::strerror(errno));
        r_.reason_code = 8;
        CloseLocalFiles();
        return kErrorStateWait;
    }
    t_->write_path.clear();
    // The stored security text is applied to the final path after the rename. A bypass counts as
    // success; a cancel returns 8 with reason 6, and the retrieved file stays in place.
    if (t_->reader && t_->reader->has_security_text()) {
        const PermissionsOutcome outcome = RetryPermissions(
            "Update of permissions failed",
            "%s\n\nUpdate of Permissions failed. Reason: %s\nClick IGNORE to bypass updating permissions, "
            "RETRY to retry or CANCEL to cancel all transfers.",
            [this] { return apply_security_text(r_.local_path, t_->reader->security_text()); });
        if (outcome == PermissionsOutcome::kBypassed) {
            r_.return_code = 0;
            r_.reason_code = 0;
        } else if (outcome == PermissionsOutcome::kCancelled) {
            s_.FormatAndReport("%s24I User cancelled transfer due to permission update failure",
                               r_.msgprefix);
            r_.return_code = 8;
            r_.reason_code = 6;
            return kWaitingForWork;
        }
    }
    // A passphrase typed in at the prompt is handed to the host to keep.
    if (t_->reader && t_->reader->passphrase_from_prompt())
        engine_host().AddPassPhrase(t_->reader->passphrase());
    return (r_.flags & TF_SINGLE_RETRIEVAL) ? SendAltr() : kWaitingForWork;
}

int32_t Engine::SendAltr() {
    // Sent only for a single retrieval, after the file is in place.
    return s_.SendCommandLine("ALTR FILE " + quoted_name(r_.server_name) + " SRET=D ", kSentAltrSretState,
                              kErrorStateRetry);
}

int32_t Engine::AltrReply() {
    if (starts_with(s_.reply, "250")) return kWaitingForWork;
    return s_.Unexpected();
}

// ---------------------------------------------------------------- listing

int32_t Engine::ListReply() {
    // Accepting the command starts reading. These refusals count as an empty listing with return
    // code 0.
    const std::string& reply = s_.reply;
    if (starts_with(reply, "125") || starts_with(reply, "150")) {
        if (r_.flags & TF_SHOW_FIRST_REPLY) s_.Report(line_of(reply));
        s_.data_in_read_set = true;
        t_->data_bytes = 0;
        t_->last_activity = platform::PerformanceCounter();
        return kRetrievingListing;
    }
    if (any_prefix(reply, {"451 RUQF023E", "451 RUQF015W", "451 RUQD023E", "451 RUQD015W"})) {
        CloseData();
        r_.return_code = 0;
        r_.reason_code = 0;
        return kWaitingForWork;
    }
    return s_.Unexpected();
}

int32_t Engine::ReceiveListing() {
    // ReceiveData sends listing bytes on to ListingData by the state.
    return ReceiveData();
}

// Listing data: in a session with a key it may come as frames, which are decoded whole.
int32_t Engine::ListingData(const uint8_t* data, size_t len) {
    r_.bytes_transferred = t_->data_bytes;
    using Form = Transfer::ListingForm;
    // The form is fixed by the first byte of the first non-empty chunk: framed only when a session
    // key exists and that byte is kFrameMarker; otherwise clear text for the rest of the listing.
    if (t_->listing_form == Form::kUnknown && len > 0) {
        t_->listing_form = (r_.session_key_len > 0 && data[0] == kFrameMarker) ? Form::kFramed : Form::kClear;
    }
    if (t_->listing_form != Form::kFramed) {
        s_.CollectListingLines(reinterpret_cast<const char*>(data), len);
        return r_.state;
    }
    // A partial frame waits in listing_frame until later receives complete it.
    std::string& buf = t_->listing_frame;
    buf.append(reinterpret_cast<const char*>(data), len);
    while (!buf.empty()) {
        if (static_cast<uint8_t>(buf[0]) != kFrameMarker) {
            // Between frames only another frame may follow.
            errno = EPROTO;
            s_.ReportSocketError("recv");
            return kErrorStateRetry;
        }
        // The payload length cannot be read until the whole frame head is in.
        if (buf.size() < kFrameHead) break;
        const uint32_t payload = frame_payload_length(buf.data());
        // An empty payload, or one above 16u << 20 = 16,777,216 bytes, is not taken as a frame.
        if (payload == 0 || payload > kMaxListingFrame) {
            errno = EPROTO;
            s_.ReportSocketError("recv");
            return kErrorStateRetry;
        }
        // A frame is decoded only when all of it has arrived.
        if (buf.size() < payload + kFrameHead) break;
        std::string frame = buf.substr(0, payload + kFrameHead);
        // A zero byte is appended before decoding. decode_frame leaves the decoded text in the
        // frame's own buffer and returns its length for CollectListingLines.
        frame.push_back('\0');
        const size_t n = decode_frame(frame.data(), r_.session_key, r_.session_key_len);
        s_.CollectListingLines(frame.data(), n);
        // The frame is removed from the buffer, and the loop goes on, since one chunk may hold
        // several frames.
        buf.erase(0, payload + kFrameHead);
    }
    return r_.state;
}

}  // namespace engine
