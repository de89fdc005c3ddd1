#pragma once
// The new-version check: a short thread fetches a web address (http or https only) into a local
// file, reads the version file's entries when asked, and posts the outcome to the window that
// asked. The download dialog uses the same thread, without reading, to fetch the installer; a
// downloaded installer is never run from here.
//
// The requester and the thread own the request together, so the requester (a window) may go away
// while a fetch runs; messages posted to a window that is gone are dropped.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/admin_services.h"
#include "platform/thread.h"
#include "platform/window_message.h"

// The download dialog's cancel flag: set by the user-interface thread to stop the download whose
// request's `cancel` points here. It lives for the whole program, so a thread may read it after
// the dialog has gone.
extern std::atomic<bool> DownloadCancelFlag;

// Result codes of WM_VERSION_INFO_READY besides success (0): 8 when the version file lacks an
// entry; an HTTP failure's status (404); otherwise kFetchFailureBase + libcurl's CURLcode, so that
// a cancel gives 1042.
inline constexpr int kVersionFileIncomplete = 8;
inline constexpr int kFetchFailureBase = 1000;

// Only the front of a version file counts.
inline constexpr size_t kVersionFileReadMax = 1023;
// A version file is a few lines: a fetch to be read that runs past this is refused, so that a
// broken or hostile server cannot fill the temporary folder behind the user's back.
inline constexpr int64_t kVersionFileFetchMax = 1 << 20;
// Progress reaches the window at most this often, and once more when a fetch is whole.
inline constexpr std::chrono::milliseconds kProgressInterval{100};

// Reads the entries of a version file's bytes (only the first kVersionFileReadMax count, and they
// end at a NUL byte): "Version(" value ")", after it "File(" value ")", after that optionally
// "LatestVersion(" value ")", anything around them. Each value found is stored as it is found, so
// values before a gap are kept. Answers 0, or kVersionFileIncomplete when "Version(", "File(" or
// a ")" is missing or the File value is not an http or https address (it is then not stored).
int ParseVersionFile(std::string_view bytes, std::string* version, std::string* file);

// True when `address` begins with "http://" or "https://" (in any case).
bool IsWebAddress(std::string_view address);

// The status callback of one fetch: posts WM_DOWNLOAD_PROGRESS (bytes done, bytes in all or 0 when
// not known) to its window and answers whether the fetch may go on.
class URLDownloadCallback {
  public:
    // `cancel` (may be null) is the download dialog's flag; `stop` (may be null) is set when the
    // program ends.
    URLDownloadCallback(platform::WindowHandle window, const std::atomic<bool>* cancel,
                        const std::atomic<bool>* stop)
        : window_(window), cancel_(cancel), stop_(stop) {}

    // False when the fetch is to stop.
    bool OnProgress(uint64_t done, uint64_t total);
    // The last progress of a whole fetch, unless the window has it already.
    void OnStopBinding(uint64_t done, uint64_t total);

  private:
    void Post(uint64_t done, uint64_t total);

    platform::WindowHandle window_;
    const std::atomic<bool>* cancel_;
    const std::atomic<bool>* stop_;
    bool posted_ = false;
    uint64_t last_done_ = 0, last_total_ = 0;
    std::chrono::steady_clock::time_point last_post_{};
};

// The thread procedure: fetches the request's location into its local file through a temporary
// file beside it that replaces the local file only when the fetch is whole; with the parse flag
// reads the version file's entries into the request; then posts WM_VERSION_INFO_READY with the
// result to the request's notify window. `stop` (may be null) ends a fetch when the program ends.
uint32_t VersionCheckThread(VersionCheckRequest& request, const std::atomic<bool>* stop = nullptr);

// The version-check threads under way. Its end (with the application object) stops them and waits
// for them a while, so that none is cut off mid-write when the program ends.
class VersionCheckThreads {
  public:
    static constexpr std::chrono::seconds kEndWait{10};

    VersionCheckThreads() = default;
    VersionCheckThreads(const VersionCheckThreads&) = delete;
    VersionCheckThreads& operator=(const VersionCheckThreads&) = delete;
    ~VersionCheckThreads();

    // Starts VersionCheckThread for the request; the thread holds the request until it ends.
    void Start(std::shared_ptr<VersionCheckRequest> request);

  private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<platform::Thread>> threads_;
    // Shared with the threads: one that outlasts the wait still reads a live flag.
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
};
