/*
 * Finds, loads and saves the settings file, keeping the parsed store of each path in memory. load
 * compares the file's stamp with the remembered one and reads and parses only when they differ;
 * save replaces the file and remembers what it wrote. Each load also sets or clears one problem
 * text shared by the whole process, which RegistryLoadProblem returns. The cache and the problem
 * text have a lock each, and the two are not held together.
 */
#include "platform/registry/RegistryFile.h"

#include "platform/base/AtomicFile.h"
#include "platform/base/HomeFolder.h"
#include "platform/registry/RegParser.h"
#include "platform/registry/RegWriter.h"
#include "platform/registry/Registry.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <unistd.h>

namespace granolux {
namespace {

// Far beyond any settings file (a 50 MB whole-hive export loads) and far below what reading,
// decoding and parsing it would take of the memory.
constexpr std::uint64_t MaxSettingsFileSize = std::uint64_t{256} << 20;

// Guards lastProblem, which describes the latest load of any path, not one per file.
std::mutex problemLock;
std::string lastProblem;

// Pairs a store with the stamp of the file it stands for. Stores are shared and const, so a reader
// keeps its own when the entry is replaced.
struct Parsed {
    fileio::FileStamp stamp;
    std::shared_ptr<const RegistryStore> store;
};
std::mutex cacheLock;
std::map<std::string, Parsed> parsedFiles;

// Gives nullptr both for an unknown path and for a file whose stamp has changed; load then reads
// the file.
std::shared_ptr<const RegistryStore> cached(const std::string& path,
                                            const fileio::FileStamp& stamp) {
    std::lock_guard<std::mutex> lock(cacheLock);
    auto it = parsedFiles.find(path);
    return it != parsedFiles.end() && it->second.stamp == stamp ? it->second.store : nullptr;
}

void remember(const std::string& path, std::shared_ptr<const RegistryStore> store) {
    fileio::FileStamp stamp;
    std::lock_guard<std::mutex> lock(cacheLock);
    if (fileio::stampOf(path, stamp)) {
        parsedFiles[path] = Parsed{stamp, std::move(store)};
    } else {
        // Without a stamp the entry could not be checked later, so it is forgotten and the next
        // load reads the file.
        parsedFiles.erase(path);
    }
}

void setProblem(const std::string& problem) {
    std::lock_guard<std::mutex> lock(problemLock);
    lastProblem = problem;
}

std::string environment(const char* name) {
    // getenv returns null for an unset variable, which a std::string cannot be built from. Unset
    // and empty therefore look the same to the callers.
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

std::string RegistryFilePath() {
    std::string path = environment("GRANOLUX_REGISTRY");
    if (!path.empty()) {
        return path;
    }
    std::string config = environment("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is to be ignored, as the base directory rules say.
    if (config.empty() || config.front() != '/') {
        config = HomeFolder() + "/.config";
    }
    return config + "/granolux/registry.reg";
}

std::string RegistryLoadProblem() {
    // Called for its effect on lastProblem. The lock is taken afterwards because load locks the
    // same mutex in setProblem, and std::mutex cannot be locked twice by one thread.
    regfile::load(RegistryFilePath());
    std::lock_guard<std::mutex> lock(problemLock);
    return lastProblem;
}

namespace regfile {

// A missing file gives an empty store and nullptr means failure. Callers need the difference: they
// may save over the first, but must not over the second.
std::shared_ptr<const RegistryStore> load(const std::string& path) {
    fileio::FileStamp stamp;
    if (fileio::stampOf(path, stamp)) {
        if (auto store = cached(path, stamp)) {
            // A cached store was parsed without error, so a problem left by an earlier load no
            // longer holds.
            setProblem({});
            return store;
        }
    }
    std::string bytes;
    int error = 0;
    switch (fileio::readWholeFile(path, bytes, error, io::fileOps(), MaxSettingsFileSize)) {
    case fileio::ReadResult::Missing:
        setProblem({});
        return std::make_shared<const RegistryStore>();
    case fileio::ReadResult::Failed:
        setProblem("The settings file '" + path + "' cannot be read: " + std::strerror(error) +
                   ". No settings are loaded from it.");
        return nullptr;
    case fileio::ReadResult::NotAFile:
        setProblem("The settings file '" + path +
                   "' is not a regular file (a folder, a pipe or a device). No settings are "
                   "loaded from it.");
        return nullptr;
    case fileio::ReadResult::TooLarge:
        // The shift turns the limit back into megabytes: 256 << 20 bytes is shown as 256.
        setProblem("The settings file '" + path + "' is larger than " +
                   std::to_string(MaxSettingsFileSize >> 20) +
                   " MB, far more than any settings hold (a whole registry export is a few tens "
                   "of MB). The file is left as it is and no settings are loaded from it.");
        return nullptr;
    case fileio::ReadResult::Read:
        break;
    }
    // Parsed into a fresh store, so a file that breaks off at a bad line never hands out the keys
    // read before it.
    auto store = std::make_shared<RegistryStore>();
    reg::ParseProblem problem;
    if (!reg::parseRegFile(bytes, *store, problem)) {
        setProblem("The settings file '" + path + "' cannot be read: line " +
                   std::to_string(problem.line) + ": " + problem.reason +
                   ". The file is left as it is and no settings are loaded from it.");
        return nullptr;
    }
    setProblem({});
    // Kept only when the file did not change while it was read.
    fileio::FileStamp after;
    // If another program writes during the read, the stamps differ and the store is returned but
    // not cached; the next load reads again.
    if (fileio::stampOf(path, after) && after == stamp) {
        std::lock_guard<std::mutex> lock(cacheLock);
        parsedFiles[path] = Parsed{stamp, store};
    }
    return store;
}

SaveResult save(const std::string& path, const RegistryStore& store) {
    SaveResult result;
    // Asked before anything is written, so a refused save leaves both the file and the cache as
    // they were.
    if (const int refusal = fileio::writeRefusal(path)) {
        result.failure = std::strerror(refusal);
        return result;
    }
    // The cache gets its own copy, as the caller's store may change or go away after the save.
    auto copy = std::make_shared<const RegistryStore>(store);
    const fileio::ReplaceResult replaced = fileio::replaceFile(path, reg::writeRegFile(*copy));
    if (!replaced.replaced) {
        result.failure = std::strerror(replaced.error);
        return result;
    }
    result.saved = true;
    remember(path, std::move(copy));
    // The new file is in place by now, so saved stays true and the folder's failure is passed on
    // only as a warning.
    if (replaced.folderSyncError != 0) {
        result.syncProblem = "The settings were saved to '" + path +
                             "', but its folder could not be synced (" +
                             std::strerror(replaced.folderSyncError) +
                             "): a power cut now may bring back the settings before the save.";
    }
    return result;
}

} // namespace regfile
} // namespace granolux
