#pragma once
// Whole-file reads and crash-safe whole-file replacement, through the program's file calls.
#include "platform/base/FileOps.h"

#include <cstdint>
#include <string>

namespace granolux::fileio {

enum class ReadResult { Read, Missing, Failed, NotAFile, TooLarge };

// The whole file; error holds errno when it fails. A folder, a pipe or a device is not read
// at all (NotAFile): reading a pipe could wait for ever. A file larger than limit bytes (by
// its size, looked at before reading, or by what it grows to while read) is not read
// (TooLarge), so that no file can take the memory of the process.
ReadResult readWholeFile(const std::string& path, std::string& bytes, int& error,
                         io::FileOps& ops = io::fileOps(),
                         std::uint64_t limit = UINT64_MAX);

// What tells one state of a file from the next: a replaced or rewritten file differs in one.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};
bool stampOf(const std::string& path, FileStamp& stamp);

struct ReplaceResult {
    bool replaced = false;
    int error = 0;           // why it was not replaced
    int folderSyncError = 0; // replaced, but the rename may not survive a power cut
};

// Writes a new file beside path, syncs it, renames it over path and syncs the folder, so that
// a kill or a power cut at any moment leaves the old file or the new one, whole. A symbolic
// link is followed: its target is replaced, when it is a regular file (anything else is left
// alone, EISDIR or EINVAL). The file keeps its permissions. When a step
// before the rename fails, path is untouched.
ReplaceResult replaceFile(const std::string& path, const std::string& bytes,
                          io::FileOps& ops = io::fileOps());

// Removes the new files that writers killed before their rename left beside path.
void removeLeftovers(const std::string& path);

// 0 when the file (if it exists) and its folder may be written by this process, else errno.
int writeRefusal(const std::string& path);

// Creates the folder of path, and its parents, when missing; 0 or errno.
int ensureFolder(const std::string& path);

} // namespace granolux::fileio
