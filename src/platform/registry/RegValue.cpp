/*
 * Converts between numbers and the little-endian bytes of a value's data, whatever the machine's
 * own byte order.
 */
#include "platform/registry/RegValue.h"

namespace granolux::reg {

std::string dwordData(std::uint32_t number) {
    std::string data(4, '\0');
    for (std::size_t i = 0; i < 4; ++i) {
        data[i] = static_cast<char>((number >> (8 * i)) & 0xFF);
    }
    return data;
}

std::uint64_t littleEndian(const std::string& data) {
    std::uint64_t number = 0;
    for (std::size_t i = 0; i < data.size() && i < 8; ++i) {
        // Without the unsigned cast a byte such as 0x80 would sign-extend into the higher bytes.
        number |= std::uint64_t{static_cast<unsigned char>(data[i])} << (8 * i);
    }
    return number;
}

} // namespace granolux::reg
