#pragma once
// All settings in memory, held by the program context and loaded once at start-up; texts are
// 8-bit strings in the locale's encoding.
#include "core/Real48.h"
#include "platform/registry/Registry.h"

#include <array>
#include <cstdint>
#include <string>

namespace granolux {

struct TSiloSettings {
    bool Enabled = false;
    std::string ID;
    std::string Capacity; // decimal text, converted where used
    std::string LowLevel; // decimal text, converted where used
    std::string Name;
    bool AlarmEnabled = false;
};

struct TAppSettings {
    std::string ScaleMakeModel;
    std::string ScalePort;
    std::string ScaleBaudRate;
    std::string ScaleParity;
    std::string ScaleDataBits;
    bool RemoteDialIn = false;
    std::string RemoteDialInPhoneNumber;
    Real48 ScaleInterval;
    std::int32_t LoggingInterval = 0;
    bool LoggingEnabled = false;
    std::array<TSiloSettings, 8> Silos;

    // Silo n, 1 to 8.
    TSiloSettings& Silo(int n) { return Silos.at(static_cast<std::size_t>(n - 1)); }
    const TSiloSettings& Silo(int n) const { return Silos.at(static_cast<std::size_t>(n - 1)); }
};

// Reads the settings key Granolux below root into settings (the value table, in its order,
// with its guards). A text value of another kind keeps the field's value and the load goes on;
// then the store's failure ("Invalid data type for '%s'", one line per such value) is raised.
void LoadSettings(TAppSettings& settings, RootKey root);

} // namespace granolux
