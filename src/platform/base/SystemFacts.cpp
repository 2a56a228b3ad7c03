/*
 * Gives the plain process's answers: the fixed platform number, the directory from getcwd or "."
 * when that fails, and 0 for the screen width.
 */
#include "platform/base/SystemFacts.h"

#include <climits>
#include <unistd.h>

namespace granolux {
int SystemFacts::PlatformId() const {
    return VER_PLATFORM_WIN32_NT;
}

std::string SystemFacts::CurrentDirectory() const {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr) {
        return ".";
    }
    std::string dir = buffer;
    if (dir.size() > 1 && dir.back() == '/') {
        dir.pop_back();
    }
    return dir;
}

int SystemFacts::FullScreenWidth() const {
    return 0;
}

} // namespace granolux
