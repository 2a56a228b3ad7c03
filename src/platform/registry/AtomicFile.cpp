/*
 * Reads files whole and replaces them through a temporary file in the same folder. Except for
 * plain reading, the public functions pass the path through resolved first, so they work on the
 * file behind a symbolic link and on that file's folder. A replacement runs in a fixed order:
 * create, set permissions, write, flush, close, rename, flush the folder. Temporary names carry
 * the process id, which removeLeftovers reads back to tell a dead writer's file from one still in
 * use.
 */
#include "platform/registry/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace granolux::fileio {
namespace {

std::atomic<unsigned> tempCounter{0};

// The file that a replacement must write: the target of a symbolic link, else path itself.
std::string resolved(const std::string& path) {
    struct stat info {};
    // lstat looks at the link itself, where stat would follow it. A rename onto a link would
    // replace the link and leave its target as it was, so the target must be known beforehand.
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        char target[PATH_MAX];
        if (::realpath(path.c_str(), target) != nullptr) {
            return target;
        }
    }
    return path;
}

// "a.reg" gives ".", "/a.reg" gives "/" and "/etc/a.reg" gives "/etc".
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from done; a call interrupted by
    // a signal is simply repeated.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Some file systems cannot sync a folder; the rename is then as durable as they make it.
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    // close may change errno, which replaceFile reads after a false return.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

} // namespace

ReadResult readWholeFile(const std::string& path, std::string& bytes, int& error) {
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        // ENOENT counts as Missing; any other error, such as a denied permission, is Failed.
        return error == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            ::close(fd);
            return ReadResult::Failed;
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ReadResult::Read;
}

bool replaceFile(const std::string& path, const std::string& bytes, int& error) {
    const std::string target = resolved(path);
    const std::string folder = folderOf(target);

    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;

    // A name of its own per writer, so two writers never write into the same new file.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = target + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(++tempCounter);
        // O_EXCL makes the open fail with EEXIST when the name is taken, and the next round tries
        // the next counter value. Other errors would only repeat, so they end the loop.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        error = errno;
        return false;
    }

    // The chain stops at the first failing step, so errno still belongs to that step. The data
    // must be on disk before the rename, or a power cut could leave the final name on an
    // incomplete file.
    bool ok = (!exists || ::fchmod(fd, old.st_mode & 07777) == 0) && writeAll(fd, bytes) &&
              ::fsync(fd) == 0;
    int failure = errno;
    // close can report a late write error; it counts only when no earlier step failed, so the
    // first cause is kept.
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        error = failure;
        return false;
    }
    // The rename is a change to the folder, so the folder needs its own flush.
    if (!syncFolder(folder)) {
        error = errno;
        return false;
    }
    return true;
}

void removeLeftovers(const std::string& path) {
    const std::string target = resolved(path);
    const std::string folder = folderOf(target);
    const std::string prefix = target.substr(target.find_last_of('/') + 1) + ".new-";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        // "<name>.new-<pid>-<n>": only a writer that no longer runs has left it.
        const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        // Signal 0 sends nothing and only checks that the process exists. EPERM means it runs
        // under another user, so just ESRCH allows removal. A name without a number gives pid 0
        // and is skipped.
        if (pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 &&
            errno == ESRCH) {
            ::unlink(entry.path().c_str());
        }
    }
}

bool mayWrite(const std::string& path) {
    const std::string target = resolved(path);
    // Creating and renaming a file need write and search permission on the folder, whatever the
    // file's own mode.
    if (::faccessat(AT_FDCWD, folderOf(target).c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return false;
    }
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) {
        return errno == ENOENT;
    }
    return ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0;
}

bool ensureFolder(const std::string& path) {
    const std::string folder = folderOf(resolved(path));
    std::error_code ec;
    // The error is not looked at here: the check below decides, and a folder that already existed
    // counts as success.
    std::filesystem::create_directories(folder, ec);
    return std::filesystem::is_directory(folder, ec);
}

} // namespace granolux::fileio
