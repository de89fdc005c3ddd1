#pragma once
// The single-instance rule: one running program per lock name, held with flock on a file in the
// runtime folder. The log-on dialog swaps the one lock the application holds when the server
// changes.
#include <cstdint>
#include <string>

// "KyvMutex" or, for an alternate instance, "KyvMutex[server.port]", with every character of the
// server outside [A-Za-z0-9._-] written as "_".
std::string InstanceLockName(const std::string& initials, bool alternate, const std::string& server,
                             uint16_t port);

class SingleInstanceLock {
  public:
    SingleInstanceLock() = default;
    ~SingleInstanceLock() { Release(); }
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // Takes folder + "/" + name + ".lock" without waiting. False when another process holds it or
    // the file cannot be made; a lock already held here is released first only on success.
    bool Take(const std::string& folder, const std::string& name);
    void Release();
    // Takes over the lock `other` holds, releasing this one's first; `other` is left holding none.
    // So a new lock is tried while the old one is kept, and swapped in only once it is wanted.
    void Adopt(SingleInstanceLock& other);
    bool held() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

  private:
    int fd_ = -1;
    std::string path_;
};
