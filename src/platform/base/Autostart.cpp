/*
 * Builds the text of a desktop entry and installs or deletes it in the user's configuration
 * folder. SetAutostart is the step that touches the disk: it takes the location from
 * AutostartEntryPath and, when enabling, the content from AutostartEntryText. That text is checked
 * for control characters first and escaped second, since the escaping passes them through
 * unchanged. Nothing is kept between calls, and failures leave as Exception.
 */
#include "platform/base/Autostart.h"

#include "platform/base/Exception.h"
#include "platform/base/HomeFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdlib>

namespace granolux {
namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void refuseControlCharacters(const std::string& text, const char* what) {
    for (const char c : text) {
        // The cast matters where char is signed: bytes of 0x80 and above, as in UTF-8 names, would
        // be negative there and be refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            throw Exception(std::string("The autostart entry cannot hold the ") + what + " '" +
                            text + "': it contains a control character");
        }
    }
}

// A value of the string type: the backslash is the one character to escape here (control
// characters are refused before).
std::string stringValue(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else {
            out += c;
        }
    }
    return out;
}

// One argument of Exec: always in double quotes, with the four characters that stay special
// inside them escaped, "%" doubled (it starts a field code), then as a string value.
std::string execArgument(const std::string& argument) {
    // Two rounds of escaping apply, quoting first and the string value last, so a$b becomes "a\$b"
    // and then "a\\$b", and one backslash ends up as four.
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        if (c == '%') {
            quoted += '%';
        }
        quoted += c;
    }
    quoted += '"';
    return stringValue(quoted);
}

} // namespace

std::string AutostartEntryPath() {
    std::string config = environment("XDG_CONFIG_HOME");
    // empty() is tested first because front() on an empty string is undefined.
    if (config.empty() || config.front() != '/') {
        config = HomeFolder() + "/.config";
    }
    return config + "/autostart/granolux.desktop";
}

std::string AutostartEntryText(const std::string& program, const std::string& folder) {
    refuseControlCharacters(program, "program path");
    refuseControlCharacters(folder, "folder");
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Granolux\n"
           "Comment=Remote Silo Monitoring, started with the session\n"
           "Exec=" +
           execArgument(program) +
           "\n"
           "Path=" +
           stringValue(folder) +
           "\n"
           "Icon=granolux\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

void SetAutostart(bool enabled, const std::string& program, const std::string& folder) {
    const QString path = QString::fromLocal8Bit(AutostartEntryPath());
    if (!enabled) {
        QFile entry(path);
        // An entry that is already gone counts as success; only a failed removal of an existing
        // one throws.
        if (entry.exists() && !entry.remove()) {
            throw Exception("Cannot remove the autostart entry " + path.toStdString() + ": " +
                            entry.errorString().toStdString());
        }
        return;
    }
    const std::string text = AutostartEntryText(program, folder);
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) {
        throw Exception("Cannot make the folder " + dir.toStdString() +
                        " for the autostart entry");
    }
    QSaveFile entry(path);
    // Nothing appears at path until commit() succeeds; when open, write or commit fails, the
    // exception leaves an earlier entry as it was.
    if (!entry.open(QIODevice::WriteOnly) ||
        entry.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !entry.commit()) {
        throw Exception("Cannot write the autostart entry " + path.toStdString() + ": " +
                        entry.errorString().toStdString());
    }
}

} // namespace granolux
