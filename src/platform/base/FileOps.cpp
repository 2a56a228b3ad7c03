/*
 * Forwards each file operation to the system call of its name and keeps one process-wide choice of
 * which object serves them. Callers reach it through fileOps(), which looks the choice up at each
 * call.
 */
#include "platform/base/FileOps.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace granolux::io {
namespace {

// Not owned: an object put in here must outlive its use.
FileOps* installed = nullptr;

} // namespace

int FileOps::open(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}

int FileOps::close(int fd) {
    return ::close(fd);
}

ssize_t FileOps::pread(int fd, void* buffer, size_t size, off_t offset) {
    return ::pread(fd, buffer, size, offset);
}

ssize_t FileOps::pwrite(int fd, const void* buffer, size_t size, off_t offset) {
    return ::pwrite(fd, buffer, size, offset);
}

int FileOps::fdatasync(int fd) {
    return ::fdatasync(fd);
}

int FileOps::fsync(int fd) {
    return ::fsync(fd);
}

int FileOps::ftruncate(int fd, off_t length) {
    return ::ftruncate(fd, length);
}

int FileOps::rename(const char* from, const char* to) {
    return std::rename(from, to);
}

int FileOps::unlink(const char* path) {
    return ::unlink(path);
}

FileOps& SystemFileOps() {
    // Made on the first call, so it is ready even during static initialisation.
    static FileOps system;
    return system;
}

FileOps& fileOps() {
    return installed != nullptr ? *installed : SystemFileOps();
}

void setFileOps(FileOps* ops) {
    installed = ops;
}

} // namespace granolux::io
