#pragma once
// Positioned reads and writes that carry on after short transfers and interrupted calls.
#include "platform/base/FileOps.h"

#include <cstddef>
#include <sys/types.h>

namespace granolux::dbf {

// Bytes transferred; fewer than size at the end of the file or on an error (then *error is
// the errno, otherwise 0).
// The calls go through ops (the system's when none is given).
std::size_t ReadAt(int fd, void* buffer, std::size_t size, off_t offset, int* error = nullptr,
                   io::FileOps* ops = nullptr);
std::size_t WriteAt(int fd, const void* buffer, std::size_t size, off_t offset,
                    int* error = nullptr, io::FileOps* ops = nullptr);

} // namespace granolux::dbf
