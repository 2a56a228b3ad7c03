#include "core/Settings.h"

#include "core/SettingsSchema.h"
#include "platform/registry/Registry.h"

#include <functional>

namespace granolux {
namespace {

// A flag, number or real that cannot be read keeps the value it had.
void keepOnFailure(const std::function<void()>& read) {
    try {
        read();
    } catch (const Exception&) {
    }
}

// A text of the wrong kind keeps the value it had too, but is told (after the rest has
// loaded): a value stopped half-way would leave every later setting empty for a save to blank.
class TextReads {
public:
    explicit TextReads(TRegistry& registry) : registry_(registry) {}
    void read(std::string& field, const std::string& name) {
        try {
            field = registry_.ReadString(name);
        } catch (const Exception& e) {
            if (!failures_.empty()) {
                failures_ += "\n";
            }
            failures_ += e.what();
        }
    }
    void raiseFailures() const {
        if (!failures_.empty()) {
            throw ERegistryException(failures_);
        }
    }

private:
    TRegistry& registry_;
    std::string failures_;
};

} // namespace

void LoadSettings(TAppSettings& s, RootKey root) {
    using namespace schema;
    TRegistry registry;
    // Read only: a file that may be read but not written still loads. A missing key is
    // created where the store may be written.
    if (!OpenForReading(registry, root)) {
        OpenForWriting(registry, root);
    }

    TextReads text(registry);
    text.read(s.ScaleMakeModel, ScaleMakeModel);
    text.read(s.ScalePort, ScalePort);
    text.read(s.ScaleBaudRate, ScaleBaudRate);
    text.read(s.ScaleParity, ScaleParity);
    text.read(s.ScaleDataBits, ScaleDataBits);
    text.read(s.RemoteDialInPhoneNumber, RemoteDialInPhoneNumber);
    keepOnFailure([&] { s.RemoteDialIn = registry.ReadBool(RemoteDialIn); });
    for (int n = 1; n <= 8; ++n) {
        keepOnFailure([&] { s.Silo(n).Enabled = registry.ReadBool(SiloValue(n, SiloField::Enabled)); });
    }
    for (int n = 1; n <= 8; ++n) {
        text.read(s.Silo(n).ID, SiloValue(n, SiloField::ID));
    }
    for (int n = 1; n <= 8; ++n) {
        text.read(s.Silo(n).Capacity, SiloValue(n, SiloField::Capacity));
    }
    keepOnFailure(
        [&] { s.ScaleInterval = Real48::fromDouble(registry.ReadFloat(ScaleInterval)); });
    keepOnFailure([&] { s.LoggingInterval = registry.ReadInteger(LoggingInterval); });
    for (int n = 1; n <= 8; ++n) {
        keepOnFailure(
            [&] { s.Silo(n).AlarmEnabled = registry.ReadBool(SiloValue(n, SiloField::AlarmEnabled)); });
    }
    for (int n = 1; n <= 8; ++n) {
        text.read(s.Silo(n).LowLevel, SiloValue(n, SiloField::LowLevel));
    }
    for (int n = 1; n <= 8; ++n) {
        text.read(s.Silo(n).Name, SiloValue(n, SiloField::Name));
    }
    std::string logging;
    text.read(logging, LoggingEnabled);
    s.LoggingEnabled = logging == "TRUE";
    text.raiseFailures();
}

} // namespace granolux
