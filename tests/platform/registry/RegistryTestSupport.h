#pragma once
// Helpers for tests of the settings store: a store file of its own in a temporary folder, the
// fixture files, and running a piece of a test without root's power over file permissions.
#include "platform/registry/Registry.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace granolux::test {

inline std::string readFileBytes(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

inline bool writeFileBytes(const std::string& path, const std::string& bytes) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    return file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
           static_cast<qint64>(bytes.size());
}

// A fixture file from tests/platform/registry/fixtures.
inline std::string fixturePath(const char* name) {
    const char* source = std::getenv("GRANOLUX_SOURCE_DIR");
    return std::string(source ? source : ".") + "/tests/platform/registry/fixtures/" + name;
}

inline std::string fixture(const char* name) {
    return readFileBytes(fixturePath(name));
}

// Points GRANOLUX_REGISTRY at registry.reg in a fresh temporary folder while it lives.
class TemporaryRegistry {
public:
    TemporaryRegistry() {
        hadPrevious_ = qEnvironmentVariableIsSet("GRANOLUX_REGISTRY");
        previous_ = qgetenv("GRANOLUX_REGISTRY");
        qputenv("GRANOLUX_REGISTRY", QByteArray::fromStdString(path()));
    }
    ~TemporaryRegistry() {
        if (hadPrevious_) {
            qputenv("GRANOLUX_REGISTRY", previous_);
        } else {
            qunsetenv("GRANOLUX_REGISTRY");
        }
    }
    TemporaryRegistry(const TemporaryRegistry&) = delete;
    TemporaryRegistry& operator=(const TemporaryRegistry&) = delete;

    bool valid() const { return dir_.isValid(); }
    std::string folder() const { return dir_.path().toStdString(); }
    std::string path() const { return folder() + "/registry.reg"; }
    bool write(const std::string& bytes) const { return writeFileBytes(path(), bytes); }
    std::string read() const { return readFileBytes(path()); }
    bool exists() const { return QFile::exists(QString::fromStdString(path())); }

private:
    QTemporaryDir dir_;
    bool hadPrevious_ = false;
    QByteArray previous_;
};

// Root may write where the permission bits forbid it. When the tests run as root, fn runs in
// a child process that has become the user "nobody" (the folder is handed over to that user
// first); otherwise it runs here. Returns fn's failure text, empty when all went well.
inline std::string runWithoutPrivileges(const std::string& folder,
                                        const std::function<std::string()>& fn) {
    if (::geteuid() != 0) {
        return fn();
    }
    const uid_t nobody = 65534;
    std::error_code ec;
    if (::chown(folder.c_str(), nobody, nobody) != 0) {
        return "cannot hand the folder over";
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec)) {
        if (::lchown(entry.path().c_str(), nobody, nobody) != 0) {
            return "cannot hand " + entry.path().string() + " over";
        }
    }
    int channel[2];
    if (::pipe(channel) != 0) {
        return "no pipe";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string failure;
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
            failure = "could not become an unprivileged user";
        } else {
            failure = fn();
        }
        ssize_t written = ::write(channel[1], failure.data(), failure.size());
        ::_exit(written == static_cast<ssize_t>(failure.size()) ? 0 : 1);
    }
    ::close(channel[1]);
    std::string failure;
    char buffer[512];
    ssize_t n = 0;
    while ((n = ::read(channel[0], buffer, sizeof buffer)) > 0) {
        failure.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        failure += " (the unprivileged child ended abnormally)";
    }
    return failure;
}

// The message of the store failure fn raises, or "" when it raises none.
inline std::string failureOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const ERegistryException& e) {
        return e.what();
    }
    return {};
}

// A write refused as the store refuses it: "Failed to set data for '<name>': <reason>", with
// the reason given (or any reason when none is given).
inline bool refusedWrite(const std::string& message, const std::string& name,
                         const std::string& reason = {}) {
    const std::string prefix = "Failed to set data for '" + name + "': ";
    if (!reason.empty()) {
        return message == prefix + reason;
    }
    return message.size() > prefix.size() && message.compare(0, prefix.size(), prefix) == 0;
}

} // namespace granolux::test
