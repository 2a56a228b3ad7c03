#pragma once
// shapelib's file hooks as this layer needs them. shapelib itself never syncs and reads the
// process locale when it formats numbers, so every call into it goes through these. The layer
// talks to shapelib through its API and these hooks only, never through its structure.
#include "platform/base/FileOps.h"

#include <shapefil.h>

#include <clocale>
#include <cstdint>
#include <optional>
#include <string>

namespace granolux::dbf {

// An open file as the hooks see it: positioned reads and writes straight to the descriptor,
// so nothing waits in a user-space buffer when the process dies.
struct HookFile {
    int fd = -1;
    io::FileOps* ops = nullptr; // the calls; the program's (io::fileOps()) when null
    std::uint64_t position = 0;
    bool dirty = false; // written since the last sync
    int error = 0;      // errno of the first failed read, write or sync since it was cleared
    // A handle being given up after a failed write: what shapelib still writes is dropped.
    bool discard = false;
    // The descriptor and this struct belong to the caller: FClose only syncs.
    bool ownedByCaller = false;
    // Reads of the header show this record count in place of the stored one.
    std::optional<std::uint32_t> shownCount;

    io::FileOps& calls() const { return ops != nullptr ? *ops : io::fileOps(); }
};

// Hooks over HookFile. A write at offset 0 (the header, which holds the record count) first
// makes everything written before it durable, and a flush syncs: so a count never reaches
// the disk before the records it counts.
SAHooks& DurableHooks();

// Makes everything written to the file durable; false (with file.error set) when it fails.
bool SyncFile(HookFile& file);

// The next FOpen of the hooks on this thread returns this file (owned by the caller) instead
// of opening the name shapelib made up (it replaces the extension by ".dbf" or ".DBF").
class PendingOpen {
public:
    explicit PendingOpen(HookFile* file);
    ~PendingOpen();
    PendingOpen(const PendingOpen&) = delete;
    PendingOpen& operator=(const PendingOpen&) = delete;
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
