#include "app/version_check.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "app/application.h"

std::atomic<bool> DownloadCancelFlag{false};

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kVersionKey = "Version(";
constexpr std::string_view kFileKey = "File(";
constexpr std::string_view kLatestVersionKey = "LatestVersion(";
// Only these travel, also after a redirect: a version file or installer has no business on a
// local file, a mail server or anything else libcurl could reach.
constexpr const char* kWebProtocols = "http,https";
constexpr long kRedirectsMax = 5;
// A server that accepts and then says nothing must not keep the thread (and the program's end)
// waiting for ever.
constexpr long kConnectSeconds = 30;
constexpr long kStalledSeconds = 60;

int FetchFailure(CURLcode code) {
    return kFetchFailureBase + static_cast<int>(code);
}

bool CurlReady() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// Where a fetch writes: the temporary file, with the size limit of a version file.
struct FetchTarget {
    int fd = -1;
    int64_t written = 0;
    int64_t limit = -1;  // none
    bool too_large = false;
};

size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
    auto* target = static_cast<FetchTarget*>(user);
    const size_t n = size * count;
    if (target->limit >= 0 &&
        static_cast<uint64_t>(target->written) + n > static_cast<uint64_t>(target->limit)) {
        target->too_large = true;
        return 0;
    }
    size_t at = 0;
    while (at < n) {
        const ssize_t w = ::write(target->fd, data + at, n - at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return at;  // short: libcurl ends the fetch with a write error
        at += static_cast<size_t>(w);
    }
    target->written += static_cast<int64_t>(n);
    return n;
}

uint64_t NotBelowZero(curl_off_t value) {
    return value > 0 ? static_cast<uint64_t>(value) : 0;
}

int OnTransferInfo(void* user, curl_off_t total, curl_off_t done, curl_off_t, curl_off_t) {
    return static_cast<URLDownloadCallback*>(user)->OnProgress(NotBelowZero(done), NotBelowZero(total)) ? 0
                                                                                                        : 1;
}

// One transfer into the target; 0 when it is whole.
int Transfer(const std::string& location, FetchTarget& target, URLDownloadCallback& callback) {
    if (!CurlReady()) return FetchFailure(CURLE_FAILED_INIT);
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return FetchFailure(CURLE_FAILED_INIT);
    CURL* c = curl.get();
    CURLcode set = CURLE_OK;
    auto keep = [&set](CURLcode code) {
        if (set == CURLE_OK) set = code;
    };
    keep(curl_easy_setopt(c, CURLOPT_URL, location.c_str()));
    keep(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, kWebProtocols));
    keep(curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, kWebProtocols));
    keep(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L));
    keep(curl_easy_setopt(c, CURLOPT_MAXREDIRS, kRedirectsMax));
    // An error page is no version file: stop at its status line and report the status.
    keep(curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L));
    // Signals belong to the program, not to a worker thread's name look-up.
    keep(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
    keep(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectSeconds));
    keep(curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L));
    keep(curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStalledSeconds));
    keep(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteToFile));
    keep(curl_easy_setopt(c, CURLOPT_WRITEDATA, &target));
    keep(curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L));
    keep(curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnTransferInfo));
    keep(curl_easy_setopt(c, CURLOPT_XFERINFODATA, &callback));
    if (target.limit >= 0) keep(curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{target.limit}));
    if (set != CURLE_OK) return FetchFailure(set);

    const CURLcode code = curl_easy_perform(c);
    if (target.too_large) return FetchFailure(CURLE_FILESIZE_EXCEEDED);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_HTTP_RETURNED_ERROR && status >= 400) return static_cast<int>(status);
    if (code != CURLE_OK) return FetchFailure(code);
    // A final answer that is not a success (a redirect without a place to go) has no file either.
    if (status < 200 || status > 299)
        return status > 0 ? static_cast<int>(status) : FetchFailure(CURLE_WEIRD_SERVER_REPLY);
    callback.OnStopBinding(static_cast<uint64_t>(target.written), static_cast<uint64_t>(target.written));
    return 0;
}

// Reads the front of the fetched file from its descriptor, so that what is read is this fetch's
// even when another check replaces the local file meanwhile. False on a read error.
bool ReadFront(int fd, std::string* front) {
    front->assign(kVersionFileReadMax, '\0');
    size_t got = 0;
    while (got < front->size()) {
        const ssize_t n = ::pread(fd, front->data() + got, front->size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    front->resize(got);
    return true;
}

// Gives the whole fetch its name. Without `replace`, a file that took the name meanwhile stays as
// it is and the fetch fails: the name was chosen free, and a download never overwrites.
bool PutInPlace(const std::string& temp, const std::string& path, bool replace) {
    if (replace) return ::rename(temp.c_str(), path.c_str()) == 0;
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without that rename: a second link fails as well when the name is taken.
    if (::link(temp.c_str(), path.c_str()) != 0) return false;
    ::unlink(temp.c_str());
    return true;
}

// Fetches into a temporary file beside the local file and puts it in the local file's place only
// when the fetch is whole, so a cut-off fetch never stands as the file. With `front`, its first
// bytes are read too (left empty and `*front_read` false on a read error).
int Fetch(const VersionCheckRequest& request, URLDownloadCallback& callback, std::string* front,
          bool* front_read) {
    constexpr int kWriteFailure = kFetchFailureBase + CURLE_WRITE_ERROR;
    if (request.local_file.empty()) return kWriteFailure;
    std::string temp = request.local_file + ".XXXXXX";
    FetchTarget target;
    target.fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (target.fd < 0) return kWriteFailure;
    if (request.parse) target.limit = kVersionFileFetchMax;

    int result = Transfer(request.location, target, callback);
    if (result == 0 && front) *front_read = ReadFront(target.fd, front);
    if (result == 0 && ::fsync(target.fd) != 0) result = kWriteFailure;
    if (::close(target.fd) != 0 && result == 0) result = kWriteFailure;
    if (result == 0 && !PutInPlace(temp, request.local_file, request.replace)) result = kWriteFailure;
    if (result != 0) ::unlink(temp.c_str());
    return result;
}

// The decimal number at the front of a text, as large as it gets rather than wrapping.
uint64_t LeadingNumber(std::string_view text) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    uint64_t n = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') break;
        const auto digit = static_cast<uint64_t>(ch - '0');
        n = n > (kMax - digit) / 10 ? kMax : n * 10 + digit;
    }
    return n;
}

struct VersionNumbers {
    uint64_t major = 0;
    uint64_t minor = 0;
};

VersionNumbers ReadVersionNumbers(std::string_view text) {
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos) return {0, LeadingNumber(text)};
    return {LeadingNumber(text), LeadingNumber(text.substr(dot + 1))};
}

}  // namespace

bool IsWebAddress(std::string_view address) {
    auto starts = [address](std::string_view prefix) {
        return address.size() >= prefix.size() &&
               ::strncasecmp(address.data(), prefix.data(), prefix.size()) == 0;
    };
    return starts("http://") || starts("https://");
}

int ParseVersionFile(std::string_view bytes, std::string* version, std::string* file) {
    constexpr auto npos = std::string_view::npos;
    std::string_view text = bytes.substr(0, std::min(bytes.size(), kVersionFileReadMax));
    text = text.substr(0, text.find('\0'));

    size_t at = text.find(kVersionKey);
    if (at == npos) return kVersionFileIncomplete;
    at += kVersionKey.size();
    size_t end = text.find(')', at);
    if (end == npos) return kVersionFileIncomplete;
    version->assign(text.substr(at, end - at));

    at = text.find(kFileKey, end + 1);
    if (at == npos) return kVersionFileIncomplete;
    at += kFileKey.size();
    end = text.find(')', at);
    if (end == npos) return kVersionFileIncomplete;
    // The download dialog fetches this address: nothing but the web.
    const std::string_view address = text.substr(at, end - at);
    if (!IsWebAddress(address)) return kVersionFileIncomplete;
    file->assign(address);

    at = text.find(kLatestVersionKey, end + 1);
    if (at == npos) return 0;
    at += kLatestVersionKey.size();
    end = text.find(')', at);
    if (end == npos) return kVersionFileIncomplete;
    version->assign(text.substr(at, end - at));
    return 0;
}

bool URLDownloadCallback::OnProgress(uint64_t done, uint64_t total) {
    if ((cancel_ && cancel_->load()) || (stop_ && stop_->load())) return false;
    const bool changed = done != last_done_ || total != last_total_;
    if (!posted_ || (changed && Clock::now() - last_post_ >= kProgressInterval)) Post(done, total);
    return true;
}

void URLDownloadCallback::OnStopBinding(uint64_t done, uint64_t total) {
    if (!posted_ || done != last_done_ || total != last_total_) Post(done, total);
}

void URLDownloadCallback::Post(uint64_t done, uint64_t total) {
    posted_ = true;
    last_done_ = done;
    last_total_ = total;
    last_post_ = Clock::now();
    constexpr auto kMaxParam = static_cast<uint64_t>(std::numeric_limits<intptr_t>::max());
    platform::PostMessage(window_, WM_DOWNLOAD_PROGRESS, static_cast<uintptr_t>(std::min(done, kMaxParam)),
                          static_cast<intptr_t>(std::min(total, kMaxParam)));
}

uint32_t VersionCheckThread(VersionCheckRequest& request, const std::atomic<bool>* stop) {
    URLDownloadCallback callback(request.notify_window, request.cancel, stop);
    std::string front;
    bool front_read = false;
    int result = Fetch(request, callback, request.parse ? &front : nullptr, &front_read);
    // A read error leaves the fetch's result standing, as the file is whole on disk.
    if (result == 0 && request.parse && front_read)
        result = ParseVersionFile(front, &request.version, &request.file);
    platform::PostMessage(request.notify_window, WM_VERSION_INFO_READY, static_cast<uintptr_t>(result), 0);
    return 0;
}

VersionCheckThreads::~VersionCheckThreads() {
    stop_->store(true);
    const auto until = Clock::now() + kEndWait;
    std::lock_guard lock(mutex_);
    for (auto& thread : threads_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        thread->WaitEnded(std::max(left, std::chrono::milliseconds{0}));
    }
}

void VersionCheckThreads::Start(std::shared_ptr<VersionCheckRequest> request) {
    std::shared_ptr<std::atomic<bool>> stop = stop_;
    auto thread = platform::Thread::CreateSuspended([request = std::move(request), stop]() mutable {
        VersionCheckThread(*request, stop.get());
        // Let go of the request here, on this thread, before the thread counts as ended.
        request.reset();
        return uint32_t{0};
    });
    std::lock_guard lock(mutex_);
    std::erase_if(threads_, [](const std::shared_ptr<platform::Thread>& t) { return !t->Running(); });
    threads_.push_back(thread);
    thread->Resume();
}

// ---- the application's side ----

bool CQuarlowwApp::StartVersionCheck(const std::shared_ptr<VersionCheckRequest>& request,
                                     platform::WindowHandle window) {
    if (!request || version_location.empty()) return false;
    request->parse = true;
    request->notify_window = window;
    request->location = version_location;
    std::string folder = TempDir;
    if (folder.empty()) {
        // No user's folder settled yet: the system's, as a temporary folder of kind 2 without a folder.
        const char* system_temp = std::getenv("TMPDIR");
        folder = system_temp && *system_temp ? system_temp : "/tmp";
    }
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    request->local_file = folder + "/" + product_name + "Version.txt";
    StartVersionCheckThread(request);
    return true;
}

void CQuarlowwApp::StartVersionCheckThread(const std::shared_ptr<VersionCheckRequest>& request) {
    if (!request) return;
    std::call_once(version_checks_once_,
                   [this] { version_checks_ = std::make_shared<VersionCheckThreads>(); });
    version_checks_->Start(request);
}

bool CQuarlowwApp::IsNewerVersion(const std::string& text) {
    const VersionNumbers own = ReadVersionNumbers(kVersionText);
    const VersionNumbers other = ReadVersionNumbers(text);
    return other.major > own.major || (other.major == own.major && other.minor > own.minor);
}
