/*
 * Gives shapelib a set of file functions that work on HookFile: each keeps its own position, reads
 * and writes through ReadAt and WriteAt, and remembers the first error. Opening either takes over
 * a file the caller announced with PendingOpen or creates a HookFile that hookClose deletes.
 * Messages and the announced file are kept per thread, so a caller must collect or announce them
 * on the thread that calls shapelib.
 */
#include "platform/dbase/ShapelibFile.h"

#include "platform/dbase/FileIO.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

namespace granolux::dbf {
namespace {

thread_local HookFile* pendingFile = nullptr;
thread_local std::string shapelibMessages;

// Where the header keeps its record count.
constexpr std::uint64_t CountOffset = 4;
constexpr std::uint64_t CountSize = 4;

HookFile* fileOf(SAFile file) {
    return reinterpret_cast<HookFile*>(file);
}

// Only the first error is kept, as later ones often follow from it. A transfer that stopped short
// without an errno is recorded as EIO, so that f->error never stays 0 after a failure.
void fail(HookFile* f, int error) {
    if (f->error == 0) {
        f->error = error == 0 ? EIO : error;
    }
}

SAFile hookOpen(const char* filename, const char* access) {
    if (pendingFile != nullptr) {
        HookFile* f = pendingFile;
        // The announced file serves one open only; a second open on this thread goes by its name
        // again.
        pendingFile = nullptr;
        return reinterpret_cast<SAFile>(f);
    }
    const std::string mode = access == nullptr ? "r" : access;
    int flags = O_RDONLY;
    if (mode.find('w') != std::string::npos) {
        flags = O_RDWR | O_CREAT | O_TRUNC;
    } else if (mode.find('+') != std::string::npos) {
        flags = O_RDWR;
    }
    const int fd = io::fileOps().open(filename, flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        return nullptr;
    }
    auto* f = new HookFile;
    f->fd = fd;
    return reinterpret_cast<SAFile>(f);
}

SAOffset hookRead(void* buffer, SAOffset size, SAOffset count, SAFile file) {
    HookFile* f = fileOf(file);
    int error = 0;
    const std::size_t done = ReadAt(f->fd, buffer, size * count, static_cast<off_t>(f->position),
                                    &error, &f->calls());
    if (error != 0) {
        fail(f, error);
    }
    // The bytes are replaced only where the read overlaps offsets 4 to 7. A read of 32 bytes at
    // position 0 covers all four, one starting at 6 only the last two. The count is laid out low
    // byte first: 300 becomes 2C 01 00 00 in hex.
    if (f->shownCount && f->position < CountOffset + CountSize &&
        f->position + done > CountOffset) {
        unsigned char shown[CountSize];
        for (std::uint64_t i = 0; i < CountSize; ++i) {
            shown[i] = static_cast<unsigned char>((*f->shownCount >> (8 * i)) & 0xFF);
        }
        for (std::uint64_t at = CountOffset; at < CountOffset + CountSize; ++at) {
            if (at >= f->position && at < f->position + done) {
                static_cast<unsigned char*>(buffer)[at - f->position] = shown[at - CountOffset];
            }
        }
    }
    // position moves only now, because the overlap above is worked out from where the read began.
    // It advances by every byte read, while the result counts whole items.
    f->position += done;
    return size == 0 ? 0 : done / size;
}

SAOffset hookWrite(void* buffer, SAOffset size, SAOffset count, SAFile file) {
    HookFile* f = fileOf(file);
    // Success is reported and the position moves as if the bytes were written, so shapelib carries
    // on to its close.
    if (f->discard) {
        f->position += size * count;
        return count;
    }
    // If the earlier writes cannot be made durable, the header is not written at all and shapelib
    // sees a failed write.
    if (f->position == 0 && !SyncFile(*f)) {
        return 0;
    }
    int error = 0;
    const std::size_t done = WriteAt(f->fd, buffer, size * count,
                                     static_cast<off_t>(f->position), &error, &f->calls());
    if (done < size * count) {
        fail(f, error);
    }
    // Even a write that stopped short has changed the file and needs a sync.
    if (done > 0) {
        f->dirty = true;
    }
    f->position += done;
    return size == 0 ? 0 : done / size;
}

SAOffset hookSeek(SAFile file, SAOffset offset, int whence) {
    HookFile* f = fileOf(file);
    switch (whence) {
    case SEEK_SET:
        f->position = offset;
        return 0;
    case SEEK_CUR:
        f->position += offset;
        return 0;
    case SEEK_END: {
        // The size is asked of the file each time, since HookFile tracks only its own position.
        struct stat st {};
        if (::fstat(f->fd, &st) != 0) {
            fail(f, errno);
            return static_cast<SAOffset>(-1);
        }
        f->position = static_cast<std::uint64_t>(st.st_size) + offset;
        return 0;
    }
    default:
        return static_cast<SAOffset>(-1);
    }
}

SAOffset hookTell(SAFile file) {
    return fileOf(file)->position;
}

int hookFlush(SAFile file) {
    HookFile* f = fileOf(file);
    return f->discard || SyncFile(*f) ? 0 : -1;
}

int hookClose(SAFile file) {
    HookFile* f = fileOf(file);
    if (!f->discard) {
        SyncFile(*f);
    }
    // The struct and descriptor stay usable for the caller. The result reports any error still
    // recorded, also one from before this close.
    if (f->ownedByCaller) {
        return f->error == 0 ? 0 : -1;
    }
    const int result = f->calls().close(f->fd);
    delete f;
    return result;
}

int hookRemove(const char* filename) {
    return io::fileOps().unlink(filename);
}

void hookError(const char* message) {
    if (!shapelibMessages.empty()) {
        shapelibMessages += "; ";
    }
    shapelibMessages += message == nullptr ? "" : message;
}

double hookAtof(const char* text) {
    // With a locale that uses a comma, plain strtod would read "1.5" as 1.
    return ::strtod_l(text, nullptr, CLocale());
}

} // namespace

bool SyncFile(HookFile& f) {
    if (!f.dirty) {
        return true;
    }
    // A failed sync leaves dirty set, so the next flush or header write tries again instead of
    // taking the data as stored.
    while (f.calls().fdatasync(f.fd) != 0) {
        if (errno != EINTR) {
            fail(&f, errno);
            return false;
        }
    }
    f.dirty = false;
    return true;
}

SAHooks& DurableHooks() {
    static SAHooks hooks = [] {
        SAHooks h{};
        // The defaults come first so that any hook not replaced below still has a function.
        SASetupDefaultHooks(&h);
        h.FOpen = hookOpen;
        h.FRead = hookRead;
        h.FWrite = hookWrite;
        h.FSeek = hookSeek;
        h.FTell = hookTell;
        h.FFlush = hookFlush;
        h.FClose = hookClose;
        h.Remove = hookRemove;
        h.Error = hookError;
        h.Atof = hookAtof;
        return h;
    }();
    return hooks;
}

PendingOpen::PendingOpen(HookFile* file) {
    pendingFile = file;
}

PendingOpen::~PendingOpen() {
    // Withdraws the file if no open took it, so that a later, unrelated open on this thread cannot
    // receive it.
    pendingFile = nullptr;
}

std::string TakeShapelibMessages() {
    std::string out;
    out.swap(shapelibMessages);
    return out;
}

locale_t CLocale() {
    // Created once on first use and shared from then on; callers must not free it.
    static locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// uselocale changes the calling thread only, so a scope must end on the thread where it began.
// Nested scopes each restore what they found.
CLocaleScope::CLocaleScope() : previous_(::uselocale(CLocale())) {}

CLocaleScope::~CLocaleScope() {
    ::uselocale(previous_);
}

} // namespace granolux::dbf
