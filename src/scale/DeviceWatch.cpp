/*
 * Watches the nearest existing folder above a device path and, after each change there, picks the
 * folder anew and calls onAppeared if the path leads to something.
 */
#include "scale/DeviceWatch.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace granolux {

bool DeviceWatch::present(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

void DeviceWatch::watch(const std::string& path) {
    // Connected once only; a second connection would run changed() twice for each signal.
    if (!connected_) {
        connected_ = true;
        QObject::connect(&watcher_, &QFileSystemWatcher::directoryChanged, &watcher_,
                         [this](const QString&) { changed(); });
    }
    path_ = path;
    rewatch();
}

void DeviceWatch::stop() {
    path_.clear();
    rewatch();
}

void DeviceWatch::rewatch() {
    const QStringList old = watcher_.directories();
    if (!old.isEmpty()) {
        watcher_.removePaths(old);
    }
    if (path_.empty()) {
        return;
    }
    QString dir = QFileInfo(QString::fromLocal8Bit(path_)).absolutePath();
    // Climbs to the first folder that exists: for /dev/serial/by-id/x with no /dev/serial, that is
    // /dev.
    while (!QFileInfo(dir).isDir() && dir != QDir::rootPath() && !dir.isEmpty()) {
        dir = QFileInfo(dir).absolutePath();
    }
    watcher_.addPath(dir);
}

void DeviceWatch::changed() {
    if (path_.empty()) {
        return;
    }
    // A folder on the way may have come or gone: watch the nearest one again.
    rewatch();
    if (present(path_) && onAppeared) {
        onAppeared();
    }
}

} // namespace granolux
