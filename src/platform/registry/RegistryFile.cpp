#include "platform/registry/RegistryFile.h"

#include "platform/registry/AtomicFile.h"
#include "platform/registry/RegParser.h"
#include "platform/registry/RegWriter.h"
#include "platform/registry/Registry.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <pwd.h>
#include <unistd.h>

namespace granolux {
namespace {

std::mutex problemLock;
std::string lastProblem;

void setProblem(const std::string& problem) {
    std::lock_guard<std::mutex> lock(problemLock);
    lastProblem = problem;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string homeFolder() {
    std::string home = environment("HOME");
    if (home.empty()) {
        if (const passwd* user = ::getpwuid(::getuid())) {
            home = user->pw_dir;
        }
    }
    return home;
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
        config = homeFolder() + "/.config";
    }
    return config + "/granolux/registry.reg";
}

std::string RegistryLoadProblem() {
    RegistryStore store;
    regfile::load(RegistryFilePath(), store);
    std::lock_guard<std::mutex> lock(problemLock);
    return lastProblem;
}

namespace regfile {

bool load(const std::string& path, RegistryStore& store) {
    store = RegistryStore{};
    std::string bytes;
    int error = 0;
    switch (fileio::readWholeFile(path, bytes, error)) {
    case fileio::ReadResult::Missing:
        setProblem({});
        return true;
    case fileio::ReadResult::Failed:
        setProblem("The settings file '" + path + "' cannot be read: " + std::strerror(error) +
                   ". No settings are loaded from it.");
        return false;
    case fileio::ReadResult::Read:
        break;
    }
    reg::ParseProblem problem;
    if (!reg::parseRegFile(bytes, store, problem)) {
        setProblem("The settings file '" + path + "' cannot be read: line " +
                   std::to_string(problem.line) + ": " + problem.reason +
                   ". The file is left as it is and no settings are loaded from it.");
        return false;
    }
    setProblem({});
    return true;
}

bool save(const std::string& path, const RegistryStore& store) {
    int error = 0;
    return fileio::mayWrite(path) && fileio::replaceFile(path, reg::writeRegFile(store), error);
}

} // namespace regfile
} // namespace granolux
