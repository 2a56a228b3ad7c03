#pragma once
// One value of the store: its kind (the registry's type number) and its raw data bytes.
// Texts are held as 8-bit bytes in the locale's encoding, without a terminating NUL unless
// the data carried one.
#include <cstdint>
#include <string>

namespace granolux::reg {

enum Kind : std::uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_DWORD_BIG_ENDIAN = 5,
    REG_LINK = 6,
    REG_MULTI_SZ = 7,
    REG_QWORD = 11
};

struct Value {
    std::uint32_t kind = REG_NONE;
    std::string data;
    // A text read as hex(1): written as hex again, so another program's value keeps its form.
    bool asHex = false;
    bool operator==(const Value& other) const { return kind == other.kind && data == other.data; }
};

// The data of a REG_DWORD: four bytes, little-endian.
std::string dwordData(std::uint32_t number);
// Little-endian number from up to eight bytes (missing high bytes are 0).
std::uint64_t littleEndian(const std::string& data);

} // namespace granolux::reg
