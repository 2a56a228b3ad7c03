#include "platform/base/Wait.h"

#include <chrono>
#include <thread>

namespace granolux {

void WaitMilliseconds(std::uint16_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(count);
    // sleep_until may wake early on a signal; the loop makes the wait whole.
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_until(deadline);
    }
}

} // namespace granolux
