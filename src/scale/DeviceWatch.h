#pragma once
// Watches for a device path to come back: a USB adapter plugged in again gets the same
// /dev/serial/by-id name (a symbolic link udev makes), a simulator its link again. The
// nearest folder of the path that exists is watched, so a folder that udev removes with its
// last device (by-id) is followed when it comes back.
#include <QFileSystemWatcher>

#include <functional>
#include <string>

namespace granolux {

class DeviceWatch {
public:
    // Runs (from the event loop) each time the watched path leads to something again.
    std::function<void()> onAppeared;

    // Watches path; an empty path watches nothing.
    void watch(const std::string& path);
    void stop();
    const std::string& path() const { return path_; }

    // The path leads to an existing file (a link to a device that is gone does not).
    static bool present(const std::string& path);

private:
    void changed();
    void rewatch();

    QFileSystemWatcher watcher_;
    std::string path_;
    bool connected_ = false;
};

} // namespace granolux
