#pragma once
// All settings in memory, owned by the main window's module (Granolux_Main) and loaded once
// at start-up; texts are 8-bit strings in the locale's encoding.
#include "core/Real48.h"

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

extern TAppSettings AppSettings;

// The raw weight field of the last accepted reply per silo (index 0 is silo 1); read by the
// weight log.
extern std::array<std::string, 8> LastWeightText;

// Reads the settings key into AppSettings (the value table, in its order, with its guards).
// A text value of another kind keeps the field's value and the load goes on; then the store's
// failure ("Invalid data type for '%s'", one line per such value) is raised.
void LoadSettings();

// Resets AppSettings and LastWeightText to their start-up values (tests, and a fresh start).
void ResetSettings();

} // namespace granolux
