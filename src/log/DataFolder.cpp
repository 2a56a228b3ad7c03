#include "log/DataFolder.h"

#include "platform/base/HomeFolder.h"
#include "platform/dbase/CreateTable.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace granolux {
namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// mkdir -p; returns whether the last part was made now.
bool makeFolders(const std::string& folder, std::string& error) {
    std::string path;
    bool made = false;
    std::size_t start = 0;
    while (start <= folder.size()) {
        std::size_t slash = folder.find('/', start);
        if (slash == std::string::npos) {
            slash = folder.size();
        }
        path = folder.substr(0, slash);
        start = slash + 1;
        if (path.empty()) {
            continue;
        }
        made = false;
        if (::mkdir(path.c_str(), 0755) == 0) {
            made = true;
        } else if (errno != EEXIST) {
            error = "Cannot make the folder " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = folder + " is not a folder";
    }
    return made;
}

bool folderIsEmpty(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return false;
    }
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

} // namespace

std::string DefaultDataFolder() {
    std::string data = environment("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is to be ignored, as the base directory rules say.
    if (data.empty() || data.front() != '/') {
        data = HomeFolder() + "/.local/share";
    }
    return data + "/granolux";
}

std::string EnterDataFolder(const std::string& folder, FirstStart firstStart,
                            std::string* note) {
    std::string error;
    const bool made = makeFolders(folder, error);
    if (!error.empty()) {
        return error;
    }
    const std::string log = folder + "/LOG.DBF";
    struct stat st {};
    // Only a log that is not there at all: anything else in its place (a dangling link, a
    // file that cannot be read) is the user's and is told when it is opened.
    const bool logMissing = ::lstat(log.c_str(), &st) != 0 && errno == ENOENT;
    if (made || (firstStart == FirstStart::FolderEmpty && folderIsEmpty(folder)) ||
        (firstStart == FirstStart::LogMissing && logMissing)) {
        try {
            dbf::CreateTable(log, dbf::LogTableFields());
        } catch (const std::exception& e) {
            return e.what();
        }
        if (!made && firstStart == FirstStart::LogMissing && note) {
            *note = "The log table LOG.DBF was missing in " + folder +
                    ": an empty one has been made. The weights logged before are not in it.";
        }
    }
    if (::chdir(folder.c_str()) != 0) {
        return "Cannot enter the folder " + folder + ": " + std::strerror(errno);
    }
    return {};
}

} // namespace granolux
