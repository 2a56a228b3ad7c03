#pragma once
// A recording shim over the system's file calls: every write, sync, truncation and rename,
// in order, with the file's name (its last path part) and, for writes, the offset and size.
#include "platform/base/FileOps.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace granolux::test {

struct FileEvent {
    std::string op; // "write", "datasync", "sync", "truncate", "rename"
    std::string file;
    long long offset = 0;
    long long size = 0;
    std::string to; // rename: the new name
};

class RecordingFileOps : public io::FileOps {
public:
    std::vector<FileEvent> events;
    std::map<std::string, int> opens; // by name
    int failFolderSyncs = 0;          // errno that syncing a folder fails with (0: none)
    int failWrites = 0;               // errno that every write fails with (0: none)

    int open(const char* path, int flags, mode_t mode) override {
        const int fd = io::FileOps::open(path, flags, mode);
        if (fd >= 0) {
            names_[fd] = base(path);
            ++opens[base(path)];
            if ((flags & O_DIRECTORY) != 0) {
                folders_.insert(fd);
            }
        }
        return fd;
    }
    int close(int fd) override {
        names_.erase(fd);
        folders_.erase(fd);
        return io::FileOps::close(fd);
    }
    ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) override {
        events.push_back({"write", name(fd), static_cast<long long>(offset),
                          static_cast<long long>(size), {}});
        if (failWrites != 0) {
            errno = failWrites;
            return -1;
        }
        return io::FileOps::pwrite(fd, buffer, size, offset);
    }
    int fdatasync(int fd) override {
        events.push_back({"datasync", name(fd), 0, 0, {}});
        return io::FileOps::fdatasync(fd);
    }
    int fsync(int fd) override {
        events.push_back({"sync", name(fd), 0, 0, {}});
        if (failFolderSyncs != 0 && folders_.count(fd) != 0) {
            errno = failFolderSyncs;
            return -1;
        }
        return io::FileOps::fsync(fd);
    }
    int ftruncate(int fd, off_t length) override {
        events.push_back({"truncate", name(fd), static_cast<long long>(length), 0, {}});
        return io::FileOps::ftruncate(fd, length);
    }
    int rename(const char* from, const char* to) override {
        events.push_back({"rename", base(from), 0, 0, base(to)});
        return io::FileOps::rename(from, to);
    }

    // Index of the first event at or after start that matches; -1 when none does.
    template <typename Match> int find(Match match, int start = 0) const {
        for (int i = start; i < static_cast<int>(events.size()); ++i) {
            if (match(events[static_cast<std::size_t>(i)])) {
                return i;
            }
        }
        return -1;
    }
    template <typename Match> int findLast(Match match) const {
        for (int i = static_cast<int>(events.size()) - 1; i >= 0; --i) {
            if (match(events[static_cast<std::size_t>(i)])) {
                return i;
            }
        }
        return -1;
    }

private:
    static std::string base(const std::string& path) {
        std::string p = path;
        while (p.size() > 1 && p.back() == '/') {
            p.pop_back();
        }
        const auto slash = p.find_last_of('/');
        return slash == std::string::npos ? p : p.substr(slash + 1);
    }
    std::string name(int fd) const {
        auto it = names_.find(fd);
        return it == names_.end() ? "fd" + std::to_string(fd) : it->second;
    }
    std::map<int, std::string> names_;
    std::set<int> folders_;
};

} // namespace granolux::test
