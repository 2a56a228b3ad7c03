#pragma once
// What the Setup screen's controls hold, and the two things done with it: filling it from the
// settings in memory, and saving it to the settings store and to the settings in memory.
// No widgets here: the form reads its controls into TSetupEntries and shows one.
#include "core/Settings.h"

#include <array>
#include <functional>
#include <string>

namespace granolux {

struct TSetupSiloEntries {
    bool Enabled = false;
    bool AlarmEnabled = false;
    std::string ID;
    std::string Capacity;
    std::string LowLevel;
    std::string Name;
    bool operator==(const TSetupSiloEntries&) const = default;
};

// A radio group is held as the value of its selected button; empty when none is selected.
struct TSetupEntries {
    std::string ScaleMakeModel;
    std::string Port;     // one of SetupPortValues
    std::string BaudRate; // one of SetupBaudRateValues
    std::string Parity;   // one of SetupParityValues
    std::string DataBits; // one of SetupDataBitsValues
    bool RemoteDialIn = false;
    std::string RemoteDialInPhoneNumber;
    std::string ScaleInterval;
    bool LoggingEnabled = false;
    std::string LoggingInterval;
    std::array<TSetupSiloEntries, 8> Silos;
    bool operator==(const TSetupEntries&) const = default;

    // Silo n, 1 to 8.
    TSetupSiloEntries& Silo(int n) { return Silos.at(static_cast<std::size_t>(n - 1)); }
    const TSetupSiloEntries& Silo(int n) const { return Silos.at(static_cast<std::size_t>(n - 1)); }
};

// The models the combo box lists, and the values of the radio buttons of each group in the
// order the save visits them.
inline constexpr std::array<const char*, 2> SetupScaleModels{"GEDGE GS1650", "KUBOTA KL-D1000"};
inline constexpr std::array<const char*, 4> SetupPortValues{"1", "2", "3", "4"};
inline constexpr std::array<const char*, 5> SetupBaudRateValues{"1200", "2400", "4800", "9600",
                                                                "19200"};
inline constexpr std::array<const char*, 3> SetupParityValues{"NONE", "EVEN", "ODD"};
inline constexpr std::array<const char*, 2> SetupDataBitsValues{"7", "8"};

// What activation shows: the model as it is held, a selection
// only where the setting equals a button's value exactly, the logging interval in decimal and
// the poll interval in the general floating-point text.
TSetupEntries SetupEntriesFromSettings(const TAppSettings& settings);

// The save, value by value into the key Granolux below root and into settings, in the
// order the rest of the program relies on, stored in one replacement of the settings file;
// then initscale. Raises at the first failure (a refused write, an interval that is no
// number, a file that cannot be replaced) with nothing done, in the store or in settings.
// Returns what the user should still hear of a save that went through (its folder could not
// be synced), else "".
std::string SaveSetup(const TSetupEntries& entries, TAppSettings& settings, RootKey root,
                      const std::function<void()>& initscale);

} // namespace granolux
