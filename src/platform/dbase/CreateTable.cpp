#include "platform/dbase/CreateTable.h"

#include "platform/dbase/DatabaseError.h"
#include "platform/dbase/ShapelibFile.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace granolux::dbf {
namespace {

DBFFieldType shapelibType(char type) {
    switch (type) {
    case 'C':
        return FTString;
    case 'N':
        return FTInteger;
    case 'F':
        return FTDouble;
    case 'D':
        return FTDate;
    case 'L':
        return FTLogical;
    default:
        return FTInvalid;
    }
}

std::string directoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

void syncDirectory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

void CreateTable(const std::string& path, const std::vector<FieldSpec>& fields) {
    auto fail = [&](const std::string& why) -> EDatabaseError {
        return EDatabaseError("Cannot create table '" + path + "': " + why);
    };
    if (::access(path.c_str(), F_OK) == 0) {
        throw fail("the file exists already");
    }
    // shapelib puts its own ".dbf" in place of the extension: give it that one. Made with
    // the usual mode (0666 less the umask), as any dBase tool makes its tables, so that other
    // accounts may read it.
    std::string temporary;
    int probe = -1;
    for (unsigned attempt = 0; probe < 0 && attempt < 100; ++attempt) {
        temporary = path + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".dbf";
        probe = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (probe < 0 && errno != EEXIST) {
            break;
        }
    }
    if (probe < 0) {
        throw fail(std::strerror(errno));
    }
    ::close(probe);
    CLocaleScope c;
    TakeShapelibMessages();
    // Language driver 0x57: Windows ANSI, the 8-bit texts the program writes.
    DBFHandle handle = DBFCreateLL(temporary.c_str(), "LDID/87", &DurableHooks());
    if (handle == nullptr) {
        ::unlink(temporary.c_str());
        throw fail(TakeShapelibMessages());
    }
    bool ok = true;
    for (const auto& f : fields) {
        ok = ok &&
             DBFAddNativeFieldType(handle, f.name.c_str(), f.type, f.width, f.decimals) >= 0 &&
             shapelibType(f.type) != FTInvalid;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    DBFSetLastModifiedDate(handle, local.tm_year, local.tm_mon + 1, local.tm_mday);
    DBFUpdateHeader(handle); // also writes the header of a table without records
    DBFClose(handle);        // syncs through the hooks
    const std::string messages = TakeShapelibMessages();
    if (!ok || !messages.empty()) {
        ::unlink(temporary.c_str());
        throw fail(messages.empty() ? "a field cannot be defined" : messages);
    }
    if (::link(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw fail(error == EEXIST ? "the file exists already" : std::strerror(error));
    }
    ::unlink(temporary.c_str());
    syncDirectory(directoryOf(path));
}

std::vector<FieldSpec> LogTableFields() {
    return {{LogDateField, 'D', 8, 0},
            {LogTimeField, 'C', 8, 0},
            {LogSiloField, 'N', 1, 0},
            {LogWeightField, 'C', 7, 0}};
}

} // namespace granolux::dbf
