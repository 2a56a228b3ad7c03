/*
 * Moves a whole buffer with pread or pwrite, for callers that hold a descriptor and name the
 * offset themselves. ReadAt and WriteAt each wrap their system call in a lambda and hand it to
 * loop, which counts the bytes done and stops when all are moved, when a call returns 0 or when
 * one fails.
 */
#include "platform/dbase/FileIO.h"

#include <cerrno>

namespace granolux::dbf {
namespace {

template <typename Transfer> std::size_t loop(Transfer transfer, std::size_t size, int* error) {
    if (error != nullptr) {
        *error = 0;
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = transfer(done);
        // An interrupted call is repeated for the same range, since done has not changed. errno
        // counts only when n is negative.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && error != nullptr) {
            *error = errno;
        }
        // A zero result leaves *error at 0, which is how a caller tells the end of the file from a
        // failure.
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

} // namespace

std::size_t ReadAt(int fd, void* buffer, std::size_t size, off_t offset, int* error,
                   io::FileOps* ops) {
    io::FileOps& calls = ops != nullptr ? *ops : io::SystemFileOps();
    return loop(
        [&](std::size_t done) {
            return calls.pread(fd, static_cast<char*>(buffer) + done, size - done,
                           offset + static_cast<off_t>(done));
        },
        size, error);
}

std::size_t WriteAt(int fd, const void* buffer, std::size_t size, off_t offset, int* error,
                    io::FileOps* ops) {
    io::FileOps& calls = ops != nullptr ? *ops : io::SystemFileOps();
    return loop(
        [&](std::size_t done) {
            return calls.pwrite(fd, static_cast<const char*>(buffer) + done, size - done,
                            offset + static_cast<off_t>(done));
        },
        size, error);
}

} // namespace granolux::dbf
