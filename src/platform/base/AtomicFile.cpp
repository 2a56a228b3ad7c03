/*
 * Reads whole files up to a size limit and replaces files so that a reader opening the name finds
 * either the old content or the new. A replacement is written to a new file in the target's own
 * folder, synced, renamed over the target, and then the folder is synced too. A symbolic link that
 * resolves is followed first, so the link itself stays. Failures come back as errno values.
 */
#include "platform/base/AtomicFile.h"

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

// Shared by all threads: the process id keeps names apart between processes, this counter within
// one.
std::atomic<unsigned> tempCounter{0};

// The file that a replacement must write: the target of a symbolic link, else path itself.
std::string resolved(const std::string& path) {
    struct stat info {};
    // lstat looks at the link itself; stat would follow it and S_ISLNK would never hold.
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        char target[PATH_MAX];
        if (::realpath(path.c_str(), target) != nullptr) {
            return target;
        }
    }
    return path;
}

// "a.cfg" gives ".", "/a.cfg" gives "/" and "/etc/a.cfg" gives "/etc".
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A write may take fewer bytes than asked: if 6 of 10 are taken, the next round writes 4 at offset
// 6. On false, errno still tells the reason.
bool writeAll(io::FileOps& ops, int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ops.pwrite(fd, bytes.data() + done, bytes.size() - done,
                                     static_cast<off_t>(done));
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

int syncFolder(io::FileOps& ops, const std::string& folder) {
    const int fd = ops.open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    // Some file systems cannot sync a folder; the rename is then as durable as they make it.
    const int error = ops.fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ops.close(fd);
    return error;
}

} // namespace

// Only Read leaves content in bytes; every other result leaves it empty.
ReadResult readWholeFile(const std::string& path, std::string& bytes, int& error,
                         io::FileOps& ops, std::uint64_t limit) {
    bytes.clear();
    // Without O_NONBLOCK opening a pipe waits for a writer.
    const int fd = ops.open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return error == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = errno;
        ops.close(fd);
        return ReadResult::NotAFile;
    }
    if (static_cast<std::uint64_t>(info.st_size) > limit) {
        ops.close(fd);
        return ReadResult::TooLarge;
    }
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    for (;;) {
        // A full buffer is not yet the end; only a read of 0 bytes is. With a limit of 100 and a
        // file of 100 bytes the buffer grows to 101: a read of 0 then ends with 100 bytes, while a
        // read of 1 makes done 101 and gives TooLarge.
        if (done == bytes.size()) {
            if (done > limit) {
                ops.close(fd);
                bytes.clear();
                return ReadResult::TooLarge;
            }
            // The file may have grown since; one byte past the limit tells it went over.
            const std::uint64_t room = limit - done;
            bytes.resize(done + static_cast<std::size_t>(room >= 65536 ? 65536 : room + 1));
        }
        const ssize_t n = ops.pread(fd, bytes.data() + done, bytes.size() - done,
                                    static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            ops.close(fd);
            bytes.clear();
            return ReadResult::Failed;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Cuts off the spare room added for the last read.
    bytes.resize(done);
    ops.close(fd);
    return ReadResult::Read;
}

// Follows links, and leaves stamp untouched on false. A file put in place by replaceFile has
// another inode than the one it replaced, so the stamp differs even when size and time agree.
bool stampOf(const std::string& path, FileStamp& stamp) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return false;
    }
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                       info.st_mtim.tv_nsec;
    return true;
}

ReplaceResult replaceFile(const std::string& path, const std::string& bytes, io::FileOps& ops) {
    ReplaceResult result;
    const std::string target = resolved(path);
    const std::string folder = folderOf(target);

    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    // Only a regular file is replaced: a link to a device, a pipe or a folder keeps what it
    // points to (as root, renaming over /dev/null would destroy it).
    if (exists && !S_ISREG(old.st_mode)) {
        result.error = S_ISDIR(old.st_mode) ? EISDIR : EINVAL;
        return result;
    }

    // A name of its own per writer, so two writers never write into the same new file.
    std::string temp;
    int fd = -1;
    // O_EXCL refuses a name that exists already; only that refusal leads to another name, any
    // other error ends the attempts.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = target + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(++tempCounter);
        fd = ops.open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        result.error = errno;
        return result;
    }

    // The umask cuts the mode given at creation, so an existing file's permissions are set again
    // explicitly. The sync has to come before the rename, or a crash could leave the name pointing
    // at content that never reached the disk.
    bool ok = (!exists || ::fchmod(fd, old.st_mode & 07777) == 0) && writeAll(ops, fd, bytes) &&
              ops.fsync(fd) == 0;
    // Kept now, because close and unlink below may overwrite errno.
    int failure = errno;
    // Some file systems report a failed write only at close, so this too prevents the rename.
    if (ops.close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (ok && ops.rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        ops.unlink(temp.c_str());
        result.error = failure == 0 ? EIO : failure;
        return result;
    }
    // From here the new content is in place; a failed folder sync is reported separately and does
    // not undo it.
    result.replaced = true;
    result.folderSyncError = syncFolder(ops, folder);
    return result;
}

void removeLeftovers(const std::string& path) {
    const std::string target = resolved(path);
    const std::string folder = folderOf(target);
    // Without a slash find_last_of gives npos, and adding 1 wraps to 0, which takes the whole
    // name.
    const std::string prefix = target.substr(target.find_last_of('/') + 1) + ".new-";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        // "<name>.new-<pid>-<n>": only a writer that no longer runs has left it.
        const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        // Signal 0 sends nothing and only tests whether the process exists. ESRCH means it is
        // gone; a refusal for lack of permission means it still runs, so its file stays. A name
        // without a number gives 0 and is skipped.
        if (pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 &&
            errno == ESRCH) {
            ::unlink(entry.path().c_str());
        }
    }
}

int writeRefusal(const std::string& path) {
    const std::string target = resolved(path);
    // Replacing creates and renames entries in the folder, so the folder must allow that, judged
    // by the effective user. A target that does not exist yet is no refusal.
    if (::faccessat(AT_FDCWD, folderOf(target).c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return errno;
    }
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) {
        return errno == ENOENT ? 0 : errno;
    }
    return ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

int ensureFolder(const std::string& path) {
    const std::string folder = folderOf(resolved(path));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Asked separately, since create_directories also returns false for a folder that was already
    // there.
    if (std::filesystem::is_directory(folder, ec)) {
        return 0;
    }
    return ec ? ec.value() : ENOTDIR;
}

} // namespace granolux::fileio
