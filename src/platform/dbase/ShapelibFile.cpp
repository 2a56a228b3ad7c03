#include "platform/dbase/ShapelibFile.h"

#include "platform/dbase/FileIO.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

namespace granolux::dbf {
namespace {

thread_local HookFile* pendingFile = nullptr;
thread_local std::string shapelibMessages;

HookFile* fileOf(SAFile file) {
    return reinterpret_cast<HookFile*>(file);
}

void fail(HookFile* f, int error) {
    if (f->error == 0) {
        f->error = error == 0 ? EIO : error;
    }
}

bool sync(HookFile* f) {
    if (!f->dirty) {
        return true;
    }
    while (::fdatasync(f->fd) != 0) {
        if (errno != EINTR) {
            fail(f, errno);
            return false;
        }
    }
    f->dirty = false;
    return true;
}

SAFile hookOpen(const char* filename, const char* access) {
    if (pendingFile != nullptr) {
        HookFile* f = pendingFile;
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
    const int fd = ::open(filename, flags | O_CLOEXEC, 0666);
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
    const std::size_t done =
        ReadAt(f->fd, buffer, size * count, static_cast<off_t>(f->position), &error);
    if (error != 0) {
        fail(f, error);
    }
    f->position += done;
    return size == 0 ? 0 : done / size;
}

SAOffset hookWrite(void* buffer, SAOffset size, SAOffset count, SAFile file) {
    HookFile* f = fileOf(file);
    if (f->position == 0 && !sync(f)) {
        return 0;
    }
    int error = 0;
    const std::size_t done =
        WriteAt(f->fd, buffer, size * count, static_cast<off_t>(f->position), &error);
    if (done < size * count) {
        fail(f, error);
    }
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
    return sync(fileOf(file)) ? 0 : -1;
}

int hookClose(SAFile file) {
    HookFile* f = fileOf(file);
    sync(f);
    const int result = ::close(f->fd);
    delete f;
    return result;
}

int hookRemove(const char* filename) {
    return ::unlink(filename);
}

void hookError(const char* message) {
    if (!shapelibMessages.empty()) {
        shapelibMessages += "; ";
    }
    shapelibMessages += message == nullptr ? "" : message;
}

double hookAtof(const char* text) {
    return ::strtod_l(text, nullptr, CLocale());
}

} // namespace

SAHooks& DurableHooks() {
    static SAHooks hooks = [] {
        SAHooks h{};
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
    if (pendingFile != nullptr) {
        ::close(pendingFile->fd);
        delete pendingFile;
        pendingFile = nullptr;
    }
}

bool PendingOpen::taken() const {
    return pendingFile == nullptr;
}

std::string TakeShapelibMessages() {
    std::string out;
    out.swap(shapelibMessages);
    return out;
}

locale_t CLocale() {
    static locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

CLocaleScope::CLocaleScope() : previous_(::uselocale(CLocale())) {}

CLocaleScope::~CLocaleScope() {
    ::uselocale(previous_);
}

} // namespace granolux::dbf
