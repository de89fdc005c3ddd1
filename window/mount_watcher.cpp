#include "window/mount_watcher.h"

#include <fcntl.h>
#include <unistd.h>

#include "app/application.h"

MountWatcher::MountWatcher(CQuarlowwApp& app, VolumeSources sources, const std::string& watched,
                           QObject* parent)
    : QObject(parent), app_(app), sources_(std::move(sources)), known_(ListMountedVolumes(sources_)) {
    if (watched.empty()) return;
    fd_ = ::open(watched.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    // A change of the mount table shows as an exceptional condition (POLLPRI) on this file.
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Exception);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Recheck(); });
}

MountWatcher::~MountWatcher() {
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
}

void MountWatcher::Recheck() {
    if (fd_ >= 0) {
        // Reading the file to its end clears the mark until the next change.
        ::lseek(fd_, 0, SEEK_SET);
        char buffer[4096];
        while (::read(fd_, buffer, sizeof buffer) > 0) {
        }
    }
    std::vector<MountedVolume> now = ListMountedVolumes(sources_);
    const VolumeChanges changes = DiffVolumes(known_, now);
    known_ = std::move(now);
    if (changes.empty()) return;
    for (const std::string& path : changes.added) app_.AddDrive(path);
    for (const std::string& path : changes.removed) {
        app_.ReleaseDrivePath(path);
        app_.RemoveDriveFromTree(path);
    }
    emit volumesChanged();
}
