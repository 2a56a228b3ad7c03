#pragma once
// A table file opened for reading only, closed with its owner: for the readers that go through
// a whole table block by block beside the table layer.
#include "platform/dbase/DatabaseError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace granolux::dbf {

class ReadOnlyFile {
public:
    // Raises EDatabaseError "Cannot open table '<path>': <reason>", also for what is not a
    // regular file: opened without blocking, so a FIFO in its place cannot hold the caller.
    explicit ReadOnlyFile(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
        if (fd_ < 0) {
            throw EDatabaseError("Cannot open table '" + path + "': " + std::strerror(errno));
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            const int error = errno;
            ::close(fd_);
            throw EDatabaseError("Cannot open table '" + path + "': " +
                                 (S_ISREG(st.st_mode) ? std::strerror(error)
                                                      : "it is not a regular file"));
        }
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    }
    ~ReadOnlyFile() { ::close(fd_); }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

} // namespace granolux::dbf
