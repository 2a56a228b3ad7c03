#include "core/Settings.h"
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

std::string siloValue(int silo, const char* suffix) {
    return "Silo" + std::to_string(silo) + suffix;
}

} // namespace

void LoadSettings(TAppSettings& s, RootKey root) {
    TRegistry registry;
    registry.setRootKey(root);
    registry.OpenKey("Granolux", true);

    s.ScaleMakeModel = registry.ReadString("ScaleMakeModel");
    s.ScalePort = registry.ReadString("ScalePort");
    s.ScaleBaudRate = registry.ReadString("ScaleBaudRate");
    s.ScaleParity = registry.ReadString("ScaleParity");
    s.ScaleDataBits = registry.ReadString("ScaleDataBits");
    s.RemoteDialInPhoneNumber = registry.ReadString("RemoteDialInPhoneNumber");
    keepOnFailure([&] { s.RemoteDialIn = registry.ReadBool("RemoteDialIn"); });
    for (int n = 1; n <= 8; ++n) {
        keepOnFailure([&] { s.Silo(n).Enabled = registry.ReadBool(siloValue(n, "Enabled")); });
    }
    for (int n = 1; n <= 8; ++n) {
        s.Silo(n).ID = registry.ReadString(siloValue(n, "ID"));
    }
    for (int n = 1; n <= 8; ++n) {
        s.Silo(n).Capacity = registry.ReadString(siloValue(n, "Capacity"));
    }
    keepOnFailure(
        [&] { s.ScaleInterval = Real48::fromDouble(registry.ReadFloat("ScaleInterval")); });
    keepOnFailure([&] { s.LoggingInterval = registry.ReadInteger("LoggingInterval"); });
    for (int n = 1; n <= 8; ++n) {
        keepOnFailure(
            [&] { s.Silo(n).AlarmEnabled = registry.ReadBool(siloValue(n, "AlarmEnabled")); });
    }
    for (int n = 1; n <= 8; ++n) {
        s.Silo(n).LowLevel = registry.ReadString(siloValue(n, "LowLevel"));
    }
    for (int n = 1; n <= 8; ++n) {
        s.Silo(n).Name = registry.ReadString(siloValue(n, "Name"));
    }
    s.LoggingEnabled = registry.ReadString("LoggingEnabled") == "TRUE";
}

} // namespace granolux
