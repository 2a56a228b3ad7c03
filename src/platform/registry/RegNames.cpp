/*
 * Brings key and value names into the forms the store compares and the file spells. foldName gives
 * the comparison form, while normaliseKeyPath checks a full path and rewrites just its root,
 * leaving the case of the rest alone. Root names are looked up in both directions in one table.
 */
#include "platform/registry/RegNames.h"

#include "platform/base/Ascii.h"
#include <QByteArray>
#include <QChar>
#include <QList>
#include <QString>

#include <array>
#include <utility>

namespace granolux::reg {
namespace {

// The texts must stay in upper case, because rootKeyFromName compares them with an upper-cased
// name.
constexpr std::array<std::pair<RootKey, const char*>, 5> roots{{
    {RootKey::HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT"},
    {RootKey::HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
    {RootKey::HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},
    {RootKey::HKEY_USERS, "HKEY_USERS"},
    {RootKey::HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG"},
}};

std::string foldAscii(const std::string& name) {
    return AsciiUpper(name);
}

} // namespace

std::string foldName(const std::string& name) {
    bool ascii = true;
    for (char c : name) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        return foldAscii(name);
    }
    const QByteArray bytes(name.data(), static_cast<qsizetype>(name.size()));
    const QString text = QString::fromLocal8Bit(bytes);
    // Decoding replaces invalid bytes, so a round trip that changes the bytes shows that the name
    // is not valid locale text. Folding it further could make different names equal.
    if (text.toLocal8Bit() != bytes) {
        // Not text of the locale: only the ASCII letters can be compared safely.
        return foldAscii(name);
    }
    // One code point to one code point, as the registry compares (no "ß" to "SS").
    QList<uint> codePoints = text.toUcs4();
    for (uint& c : codePoints) {
        c = QChar::toUpper(static_cast<char32_t>(c));
    }
    const QByteArray folded =
        QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()),
                          codePoints.size())
            .toLocal8Bit();
    return std::string(folded.constData(), static_cast<std::size_t>(folded.size()));
}

const char* rootKeyName(RootKey root) {
    for (const auto& [key, text] : roots) {
        if (key == root) {
            return text;
        }
    }
    // Reached only for a value outside the table.
    return "HKEY_CURRENT_USER";
}

bool rootKeyFromName(const std::string& name, RootKey& root) {
    const std::string folded = foldAscii(name);
    for (const auto& [key, text] : roots) {
        if (folded == text) {
            root = key;
            return true;
        }
    }
    return false;
}

// The length 3 is given because the NUL would otherwise end the set after "\r\n".
bool isStorableName(const std::string& name) {
    return name.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool normaliseKeyPath(const std::string& path, std::string& out) {
    const std::size_t split = path.find('\\');
    RootKey root{};
    // Without a backslash split is npos, and substr then takes the whole path as the root name.
    if (!rootKeyFromName(path.substr(0, split), root) || !isStorableName(path)) {
        return false;
    }
    out = rootKeyName(root);
    if (split == std::string::npos) {
        return true;
    }
    const std::string rest = path.substr(split + 1);
    // "HKEY_USERS\", "HKEY_USERS\\A" and "HKEY_USERS\A\" each hold an empty part and are refused;
    // "HKEY_USERS" alone passed above.
    if (rest.empty() || rest.front() == '\\' || rest.back() == '\\' ||
        rest.find("\\\\") != std::string::npos) {
        return false;
    }
    out += '\\';
    out += rest;
    return true;
}

} // namespace granolux::reg
