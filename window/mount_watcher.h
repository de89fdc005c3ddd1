#pragma once
// Follows the mount table: the kernel marks /proc/self/mounts when a file system is mounted or
// unmounted, and each change is diffed against the volumes known before. A new volume becomes a
// drive of the local folder tree; a gone one releases the folders opened on it and leaves the
// tree. Other windows that list volumes listen to volumesChanged.
#include <QObject>
#include <QSocketNotifier>
#include <memory>
#include <vector>

#include "app/volumes.h"
#include "window/volume_changes.h"

class CQuarlowwApp;

class MountWatcher : public QObject {
    Q_OBJECT
  public:
    // sources: where the volumes are read (tests give their own); watched: the file whose change
    // marks are followed ("" for none: changes then come only through Recheck).
    MountWatcher(CQuarlowwApp& app, VolumeSources sources, const std::string& watched = "/proc/self/mounts",
                 QObject* parent = nullptr);
    ~MountWatcher() override;

    // Reads the volumes again and tells what changed.
    void Recheck();

  signals:
    void volumesChanged();

  private:
    CQuarlowwApp& app_;
    VolumeSources sources_;
    std::vector<MountedVolume> known_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};
