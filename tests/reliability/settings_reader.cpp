// The program's own reader of the settings file, for the crash test: exits 1 with the reason
// when the file cannot be read, else loads the settings as the program does at start-up and
// prints them, one "name=value" a line, for the test to compare with its own parser.
#include "core/ProgramContext.h"
#include "platform/base/Dialogs.h"
#include "platform/base/SystemFacts.h"
#include "platform/registry/Registry.h"

#include <cstdio>
#include <exception>
#include <string>

int main() {
    using namespace granolux;
    const std::string problem = RegistryLoadProblem();
    if (!problem.empty()) {
        std::printf("problem=%s\n", problem.c_str());
        return 1;
    }
    StderrDialogs dialogs;
    const SystemFacts facts;
    ProgramContext program(dialogs, facts, "granolux");
    try {
        program.InitProgram();
        program.LoadSettings();
    } catch (const std::exception& e) {
        std::printf("problem=%s\n", e.what());
        return 1;
    }
    const TAppSettings& s = program.AppSettings;
    std::printf("ScaleMakeModel=%s\n", s.ScaleMakeModel.c_str());
    std::printf("ScalePort=%s\n", s.ScalePort.c_str());
    std::printf("ScaleBaudRate=%s\n", s.ScaleBaudRate.c_str());
    std::printf("RemoteDialInPhoneNumber=%s\n", s.RemoteDialInPhoneNumber.c_str());
    std::printf("LoggingInterval=%d\n", s.LoggingInterval);
    std::printf("ScaleInterval=%g\n", s.ScaleInterval.toDouble());
    std::printf("LoggingEnabled=%d\n", s.LoggingEnabled ? 1 : 0);
    for (int n = 1; n <= 8; ++n) {
        const TSiloSettings& silo = s.Silo(n);
        std::printf("Silo%dEnabled=%d\n", n, silo.Enabled ? 1 : 0);
        std::printf("Silo%dID=%s\n", n, silo.ID.c_str());
        std::printf("Silo%dName=%s\n", n, silo.Name.c_str());
        std::printf("Silo%dCapacity=%s\n", n, silo.Capacity.c_str());
    }
    std::printf("COM1=%s\n", program.PortMap(1).c_str());
    return 0;
}
