#pragma once
// What one run of the program shares between its windows and links. RunProgram makes it and
// hands it down; every form, link and writer that needs a part of it is given a reference, and
// each test builds a fresh one.
#include "core/Options.h"
#include "core/Settings.h"
#include "platform/base/Dialogs.h"
#include "platform/base/ErrorReport.h"
#include "platform/base/SystemFacts.h"
#include "platform/registry/Registry.h"
#include "platform/serialdevice/LinuxSerialDevice.h"

#include <QDateTime>

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace granolux {

struct ProgramContext {
    // dialogs and facts are not owned and outlive the context; title is the caption of the
    // exception box (applicationTitleFor the executable).
    ProgramContext(DialogSeam& dialogs, const SystemFacts& facts, std::string title);
    ProgramContext(const ProgramContext&) = delete;
    ProgramContext& operator=(const ProgramContext&) = delete;

    // The settings in memory (loaded once at start-up) and the options beyond them.
    TAppSettings AppSettings;
    TOptions Options;
    // The silo window's page on display; at most one is true, both false before its first
    // activation and after it is closed.
    bool ShowingSilos1to4 = false;
    bool ShowingSilos5to8 = false;

    // The current directory at start-up with "/" appended (so "//" at the root): the folder
    // of LOG.DBF. Set by InitProgram.
    std::string DataDirectory;
    // The root of the settings key: HKEY_CLASSES_ROOT on NT-family systems, else
    // HKEY_LOCAL_MACHINE. Set by InitProgram.
    RootKey RegistryRoot = RootKey::HKEY_LOCAL_MACHINE;

    // Every modal box goes here; failures that escape a handler go to Errors, over the same
    // seam.
    DialogSeam& Dialogs;
    ExceptionBox Errors;
    const SystemFacts& Facts;
    // The local clock (tests put in a fake one).
    std::function<QDateTime()> Clock = [] { return QDateTime::currentDateTime(); };
    // COM1 ... COM8 to a device path; the program's reads the settings file's port map at
    // each call.
    PortPathLookup PortMap;
    // Where the serial ports of the run get their devices: the Linux ttys PortMap names.
    std::shared_ptr<SerialDeviceProvider> Devices;

    // Sets DataDirectory and RegistryRoot from the system facts.
    void InitProgram();
    // Reads the settings key below RegistryRoot into Options and AppSettings.
    void LoadSettings();
};

} // namespace granolux
