#include "platform/registry/RegWriter.h"

#include "platform/base/CodePage.h"

#include <QString>

#include <cstdio>

namespace granolux::reg {
namespace {

const char* const lineEnd = "\r\n";
// The registry editor keeps hex lines within 80 columns.
const std::size_t hexLineWidth = 77;

// The text in the file's code page; text it cannot hold keeps its bytes (such texts make the
// file a version 5 one, so only bytes that are no UTF-8 text get here).
std::string ansi(const std::string& text) {
    std::string out;
    return Utf8ToCp1252(text, out) ? out : text;
}

// Texts are UTF-8 here, UTF-16 in a version 5 file.
bool validUtf8(const std::string& text) {
    return QString::fromUtf8(text).toUtf8() == QByteArray::fromStdString(text);
}

std::string utf16Bytes(const std::string& utf8) {
    const QString text = QString::fromUtf8(utf8);
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()) * 2);
    for (QChar c : text) {
        out += static_cast<char>(c.unicode() & 0xFF);
        out += static_cast<char>(c.unicode() >> 8);
    }
    return out;
}

std::string quotedText(const std::string& text, bool unicode) {
    std::string out = "\"";
    for (char c : unicode ? text : ansi(text)) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
    return out;
}

std::string hexByte(unsigned char byte) {
    char buffer[3];
    std::snprintf(buffer, sizeof buffer, "%02x", byte);
    return buffer;
}

// Characters, not bytes, count towards the width (the line is UTF-8 here).
std::size_t width(const std::string& line) {
    std::size_t n = 0;
    for (char c : line) {
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return n;
}

// As regedit wraps: a line is continued once a byte and its comma take it to the width.
void appendHex(std::string& out, std::string line, const std::string& data) {
    std::size_t used = width(line);
    for (std::size_t i = 0; i < data.size(); ++i) {
        line += hexByte(static_cast<unsigned char>(data[i]));
        if (i + 1 == data.size()) {
            break;
        }
        line += ',';
        used += 3;
        if (used >= hexLineWidth) {
            out += line + "\\" + lineEnd;
            line = "  ";
            used = 2;
        }
    }
    out += line + lineEnd;
}

bool isTextKind(std::uint32_t kind) {
    return kind == REG_SZ || kind == REG_EXPAND_SZ || kind == REG_MULTI_SZ;
}

bool quotable(const Value& value, bool unicode) {
    std::string unused;
    return value.kind == REG_SZ && !value.asHex &&
           value.data.find_first_of(std::string("\r\n\0", 3)) == std::string::npos &&
           (unicode ? validUtf8(value.data) : Utf8ToCp1252(value.data, unused));
}

void appendValue(std::string& out, const RegistryStore::Entry& entry, bool unicode) {
    std::string line = entry.name.empty() ? "@=" : quotedText(entry.name, unicode) + "=";
    const Value& value = entry.value;
    if (quotable(value, unicode)) {
        out += line + quotedText(value.data, unicode) + lineEnd;
    } else if (value.kind == REG_DWORD && value.data.size() == 4) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "dword:%08x",
                      static_cast<unsigned>(littleEndian(value.data)));
        out += line + buffer + lineEnd;
    } else if (value.kind == REG_BINARY) {
        appendHex(out, line + "hex:", value.data);
    } else {
        char buffer[24];
        std::snprintf(buffer, sizeof buffer, "hex(%x):", static_cast<unsigned>(value.kind));
        // The hex of a text kind is its UTF-16 in a version 5 file and its ANSI bytes in a
        // REGEDIT4 file; bytes that are no text stay as they are, as the reader leaves them.
        std::string bytes = value.data;
        if (isTextKind(value.kind) && validUtf8(value.data)) {
            bytes = unicode ? utf16Bytes(value.data) : ansi(value.data);
        }
        appendHex(out, line + buffer, bytes);
    }
}

} // namespace

bool isAnsiText(const std::string& text) {
    std::string unused;
    return Utf8ToCp1252(text, unused);
}

std::string writeRegFile(const RegistryStore& store) {
    // A version 5 file stays one; a REGEDIT4 file becomes one only when it must hold a text
    // that the ANSI code page has no characters for (regedit would read other characters).
    bool unicode = store.unicode;
    for (const RegistryStore::Key& key : store.keys()) {
        unicode = unicode || !isAnsiText(key.path);
        for (const RegistryStore::Entry& entry : key.values) {
            unicode = unicode || !isAnsiText(entry.name) ||
                      (isTextKind(entry.value.kind) && validUtf8(entry.value.data) &&
                       !isAnsiText(entry.value.data));
        }
    }
    std::string out = std::string(unicode ? "Windows Registry Editor Version 5.00" : "REGEDIT4") +
                      lineEnd + lineEnd;
    for (const RegistryStore::Key& key : store.keys()) {
        out += "[" + (unicode ? key.path : ansi(key.path)) + "]" + lineEnd;
        for (const RegistryStore::Entry& entry : key.values) {
            appendValue(out, entry, unicode);
        }
        out += lineEnd;
    }
    return unicode ? "\xFF\xFE" + utf16Bytes(out) : out;
}

} // namespace granolux::reg
