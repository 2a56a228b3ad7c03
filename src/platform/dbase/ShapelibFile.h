#pragma once
// shapelib's file hooks as this layer needs them. shapelib itself never syncs and reads the
// process locale when it formats numbers, so every call into it goes through these.
#include <shapefil.h>

#include <clocale>
#include <cstdint>
#include <string>

namespace granolux::dbf {

// An open file as the hooks see it: positioned reads and writes straight to the descriptor,
// so nothing waits in a user-space buffer when the process dies.
struct HookFile {
    int fd = -1;
    std::uint64_t position = 0;
    bool dirty = false; // written since the last sync
    int error = 0;      // errno of the first failed read, write or sync since it was cleared
};

// Hooks over HookFile. A write at offset 0 (the header, which holds the record count) first
// makes everything written before it durable, and a flush syncs: so a count never reaches
// the disk before the records it counts.
SAHooks& DurableHooks();

// The next FOpen of the hooks on this thread returns this file instead of opening the name
// shapelib made up (it replaces the extension by ".dbf" or ".DBF"). Ownership passes to
// shapelib, which frees it in FClose; an unused file is freed by the scope.
class PendingOpen {
public:
    explicit PendingOpen(HookFile* file);
    ~PendingOpen();
    PendingOpen(const PendingOpen&) = delete;
    PendingOpen& operator=(const PendingOpen&) = delete;
    bool taken() const;
};

// The messages shapelib reported through its error hook on this thread since the last call.
std::string TakeShapelibMessages();

// Numbers formatted and read inside the scope use the C locale (a "." separator) whatever
// the program's locale is; shapelib writes them with snprintf.
class CLocaleScope {
public:
    CLocaleScope();
    ~CLocaleScope();
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_;
};

// The C locale for strtod_l and friends.
locale_t CLocale();

} // namespace granolux::dbf
