#include "platform/registry/RegWriter.h"

#include "platform/base/CodePage.h"

#include <cstdio>

namespace granolux::reg {
namespace {

const char* const lineEnd = "\r\n";
// The registry editor keeps hex lines within 80 columns.
const std::size_t hexLineWidth = 77;

// The text in the file's code page; text it cannot hold keeps its bytes (the caller refuses
// such values where it can, see isAnsiText).
std::string ansi(const std::string& text) {
    std::string out;
    return Utf8ToCp1252(text, out) ? out : text;
}

std::string quotedText(const std::string& text) {
    std::string out = "\"";
    for (char c : ansi(text)) {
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

void appendHex(std::string& out, std::string line, const std::string& data) {
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::string item = hexByte(static_cast<unsigned char>(data[i]));
        if (i + 1 < data.size()) {
            item += ',';
        }
        if (line.size() + item.size() > hexLineWidth) {
            out += line + "\\" + lineEnd;
            line = "  ";
        }
        line += item;
    }
    out += line + lineEnd;
}

bool quotable(const Value& value) {
    std::string unused;
    return value.kind == REG_SZ &&
           value.data.find_first_of(std::string("\r\n\0", 3)) == std::string::npos &&
           Utf8ToCp1252(value.data, unused);
}

void appendValue(std::string& out, const RegistryStore::Entry& entry) {
    std::string line = entry.name.empty() ? "@=" : quotedText(entry.name) + "=";
    const Value& value = entry.value;
    if (quotable(value)) {
        out += line + quotedText(value.data) + lineEnd;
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
        appendHex(out, line + buffer, value.data);
    }
}

} // namespace

bool isAnsiText(const std::string& text) {
    std::string unused;
    return Utf8ToCp1252(text, unused);
}

std::string writeRegFile(const RegistryStore& store) {
    std::string out = std::string("REGEDIT4") + lineEnd + lineEnd;
    for (const RegistryStore::Key& key : store.keys()) {
        out += "[" + ansi(key.path) + "]" + lineEnd;
        for (const RegistryStore::Entry& entry : key.values) {
            appendValue(out, entry);
        }
        out += lineEnd;
    }
    return out;
}

} // namespace granolux::reg
