#pragma once
// Facts about the machine the program asks the system for, behind one interface so tests can
// put in other answers.
#include <string>

namespace granolux {

class SystemFacts {
public:
    virtual ~SystemFacts() = default;
    // The platform identifier; Linux reports the NT family (2).
    virtual int PlatformId() const;
    // The process's current directory, without a trailing separator (the root is "/").
    virtual std::string CurrentDirectory() const;
    // Width in pixels of the client area of a full-screen window on the primary screen;
    // 0 when no screen is known (the widget layer installs facts that know it).
    virtual int FullScreenWidth() const;
};

constexpr int VER_PLATFORM_WIN32_NT = 2;

} // namespace granolux
