#pragma once
// The run of the program, and the one place its parts are made: application object, program
// context, splash, the main and silo windows, the event loop. granolux's main() is nothing but
// a call of it; test drivers run the same program without the splash wait and act on it from
// inside the event loop.
#include <cstdint>
#include <functional>
#include <string>

namespace granolux {

class DialogSeam;
struct ProgramContext;
class ExceptionBox;
class SiteMonitor;
class TfmMain;
class TfmViewSilos;
class SiteServices;

// The parts of a run, for a test driver; they live until the event loop has ended.
struct ProgramRun {
    ProgramContext& context;
    SiteMonitor& monitor;
    TfmMain& mainWindow;
    TfmViewSilos& viewSilos;
    SiteServices* site = nullptr;
};

// What a test driver puts into a run; the program itself gives only startNote.
struct ProgramHooks {
    // The boxes go here instead of to Qt message boxes, from the very start.
    DialogSeam* dialogs = nullptr;
    // Runs once both windows exist, just before the event loop.
    std::function<void(ProgramRun&)> started;
    // Told in a box once the main window is up (the data folder's log made again).
    std::string startNote;
};

// "Start monitoring when Granolux starts": the silo window is opened as "&View Silos" opens
// it; when it has not been activated activationWaitMs later (a window manager that keeps the
// focus elsewhere), its activation steps run all the same, so polling and logging start with
// no input at all. The main window's start-up notes wait until the monitor has started.
void StartMonitoring(TfmMain& mainWindow, TfmViewSilos& viewSilos, SiteMonitor& monitor,
                     const ExceptionBox& errors, int activationWaitMs);
constexpr int StartActivationWaitMs = 1500;

// splashMs: how long the splash stays up (the program: 5000). Returns the event loop's exit
// code.
int RunProgram(int argc, char** argv, std::uint16_t splashMs, const ProgramHooks& hooks = {});

} // namespace granolux
