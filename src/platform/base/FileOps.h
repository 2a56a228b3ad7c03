#pragma once
// The system calls through which the stored files (the log table, the settings file) are
// read, written and made durable. Tests and the crash driver put their own in to see or to
// time the order of writes and syncs; everything else uses the system's.
#include <sys/types.h>

namespace granolux::io {

class FileOps {
public:
    virtual ~FileOps() = default;
    // Each as the system call of the same name: -1 with errno on failure.
    virtual int open(const char* path, int flags, mode_t mode = 0);
    virtual int close(int fd);
    virtual ssize_t pread(int fd, void* buffer, size_t size, off_t offset);
    virtual ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset);
    virtual int fdatasync(int fd);
    virtual int fsync(int fd);
    virtual int ftruncate(int fd, off_t length);
    virtual int rename(const char* from, const char* to);
    virtual int unlink(const char* path);
};

// The system's calls.
FileOps& SystemFileOps();

// The calls the program's stores use: the system's unless the program's entry put others in.
FileOps& fileOps();
// nullptr puts the system's back. GUI thread, before the stores are opened.
void setFileOps(FileOps* ops);

} // namespace granolux::io
