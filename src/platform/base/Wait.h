#pragma once
// The program's blocking wait, usable from any thread and any layer.
#include <cstdint>

namespace granolux {

// Blocks the calling thread for count milliseconds on a monotonic clock, sleeping; serves no
// messages.
void WaitMilliseconds(std::uint16_t count);

} // namespace granolux
