// The store file parser on any bytes: it never crashes, and whatever it accepts, the writer
// writes so that it reads back the same.
#include "platform/registry/RegParser.h"
#include "platform/registry/RegWriter.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    granolux::RegistryStore store;
    granolux::reg::ParseProblem problem;
    if (!granolux::reg::parseRegFile(bytes, store, problem)) {
        if (problem.line < 1 || problem.reason.empty() || !store.keys().empty()) {
            std::abort();
        }
        return 0;
    }
    const std::string written = granolux::reg::writeRegFile(store);
    granolux::RegistryStore back;
    if (!granolux::reg::parseRegFile(written, back, problem) || !(back == store) ||
        granolux::reg::writeRegFile(back) != written) {
        std::abort();
    }
    return 0;
}
