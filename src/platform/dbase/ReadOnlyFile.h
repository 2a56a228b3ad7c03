#pragma once
// A table file opened for reading only, closed with its owner: for the readers that go through
// a whole table block by block beside the table layer.
#include "platform/dbase/DatabaseError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace granolux::dbf {

class ReadOnlyFile {
public:
    // Raises EDatabaseError "Cannot open table '<path>': <reason>".
    explicit ReadOnlyFile(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0) {
            throw EDatabaseError("Cannot open table '" + path + "': " + std::strerror(errno));
        }
    }
    ~ReadOnlyFile() { ::close(fd_); }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

} // namespace granolux::dbf
