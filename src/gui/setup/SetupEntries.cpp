#include "gui/setup/SetupEntries.h"

#include "core/SettingsSchema.h"
#include "core/UDF.h"
#include "platform/registry/Registry.h"

namespace granolux {
namespace {

using namespace schema;

template <std::size_t N>
bool isOneOf(const std::string& text, const std::array<const char*, N>& values) {
    for (const char* v : values) {
        if (text == v) {
            return true;
        }
    }
    return false;
}

template <std::size_t N>
std::string matching(const std::string& text, const std::array<const char*, N>& values) {
    return isOneOf(text, values) ? text : std::string();
}

// A group's setting is written only when one of its buttons is selected.
template <std::size_t N>
void saveSelection(TRegistry& registry, const std::string& selected,
                   const std::array<const char*, N>& values, std::string& field,
                   const char* valueName) {
    for (const char* v : values) {
        if (selected == v) {
            field = v;
            registry.WriteString(valueName, field);
        }
    }
}

} // namespace

TSetupEntries SetupEntriesFromSettings(const TAppSettings& settings) {
    TSetupEntries e;
    // A model that is not in the list (typed, or another program's) is shown as it is: the
    // next save would otherwise store "" over it.
    e.ScaleMakeModel = settings.ScaleMakeModel;
    e.Port = matching(settings.ScalePort, SetupPortValues);
    e.BaudRate = matching(settings.ScaleBaudRate, SetupBaudRateValues);
    e.Parity = matching(settings.ScaleParity, SetupParityValues);
    e.DataBits = matching(settings.ScaleDataBits, SetupDataBitsValues);
    e.RemoteDialIn = settings.RemoteDialIn;
    e.RemoteDialInPhoneNumber = settings.RemoteDialInPhoneNumber;
    e.ScaleInterval = FloatToStrGeneral(settings.ScaleInterval.toDouble());
    e.LoggingEnabled = settings.LoggingEnabled;
    e.LoggingInterval = std::to_string(settings.LoggingInterval);
    for (int n = 1; n <= 8; ++n) {
        const TSiloSettings& s = settings.Silo(n);
        TSetupSiloEntries& out = e.Silo(n);
        out.Enabled = s.Enabled;
        out.AlarmEnabled = s.AlarmEnabled;
        out.ID = s.ID;
        out.Capacity = s.Capacity;
        out.LowLevel = s.LowLevel;
        out.Name = s.Name;
    }
    return e;
}

namespace {

void saveValues(const TSetupEntries& e, TAppSettings& settings, TRegistry& registry) {
    settings.ScaleMakeModel = e.ScaleMakeModel;
    registry.WriteString(ScaleMakeModel, settings.ScaleMakeModel);

    saveSelection(registry, e.Port, SetupPortValues, settings.ScalePort, ScalePortAsSaved);
    saveSelection(registry, e.BaudRate, SetupBaudRateValues, settings.ScaleBaudRate,
                  ScaleBaudRate);
    saveSelection(registry, e.Parity, SetupParityValues, settings.ScaleParity, ScaleParity);
    saveSelection(registry, e.DataBits, SetupDataBitsValues, settings.ScaleDataBits,
                  ScaleDataBits);

    for (int n = 1; n <= 8; ++n) {
        registry.WriteBool(SiloValue(n, SiloField::Enabled), e.Silo(n).Enabled);
        settings.Silo(n).Enabled = e.Silo(n).Enabled;
    }
    for (int n = 1; n <= 8; ++n) {
        registry.WriteString(SiloValue(n, SiloField::Name), e.Silo(n).Name);
        settings.Silo(n).Name = e.Silo(n).Name;
    }
    for (int n = 1; n <= 8; ++n) {
        registry.WriteString(SiloValue(n, SiloField::LowLevel), e.Silo(n).LowLevel);
    }

    registry.WriteBool(RemoteDialIn, e.RemoteDialIn);
    settings.RemoteDialIn = e.RemoteDialIn;
    registry.WriteString(RemoteDialInPhoneNumber, e.RemoteDialInPhoneNumber);
    settings.RemoteDialInPhoneNumber = e.RemoteDialInPhoneNumber;

    for (int n = 1; n <= 8; ++n) {
        settings.Silo(n).LowLevel = e.Silo(n).LowLevel;
    }

    registry.WriteString(LoggingEnabled, e.LoggingEnabled ? "TRUE" : "FALSE");
    settings.LoggingEnabled = e.LoggingEnabled;

    for (int n = 1; n <= 8; ++n) {
        settings.Silo(n).AlarmEnabled = e.Silo(n).AlarmEnabled;
        registry.WriteBool(SiloValue(n, SiloField::AlarmEnabled), settings.Silo(n).AlarmEnabled);
    }

    for (int n = 1; n <= 8; ++n) {
        registry.WriteString(SiloValue(n, SiloField::ID), e.Silo(n).ID);
    }
    for (int n = 1; n <= 8; ++n) {
        settings.Silo(n).ID = e.Silo(n).ID;
    }
    for (int n = 1; n <= 8; ++n) {
        registry.WriteString(SiloValue(n, SiloField::Capacity), e.Silo(n).Capacity);
    }
    for (int n = 1; n <= 8; ++n) {
        settings.Silo(n).Capacity = e.Silo(n).Capacity;
    }

    // The intervals go to the store first and into memory only once both have converted.
    registry.WriteInteger(LoggingInterval, StrToInt(e.LoggingInterval));
    registry.WriteFloat(ScaleInterval, StrToFloat(e.ScaleInterval));
    settings.LoggingInterval = StrToInt(e.LoggingInterval);
    settings.ScaleInterval = Real48::fromDouble(StrToFloat(e.ScaleInterval));
}

} // namespace

std::string SaveSetup(const TSetupEntries& e, TAppSettings& settings, RootKey root,
                      const std::function<void()>& initscale) {
    TRegistry registry;
    schema::OpenForWriting(registry, root);
    // One replacement of the file for the whole save: a kill leaves the old settings or the
    // new ones. A save that fails at any step, its replacement of the file included, changes
    // nothing: neither the file nor the settings the program runs on.
    TAppSettings saved = settings;
    registry.BeginUpdate();
    try {
        saveValues(e, saved, registry);
        registry.EndUpdate();
    } catch (...) {
        registry.CancelUpdate();
        throw;
    }
    settings = std::move(saved);

    if (initscale) {
        initscale();
    }
    return registry.SyncProblem();
}

} // namespace granolux
