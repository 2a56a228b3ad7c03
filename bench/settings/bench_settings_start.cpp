// The settings part of a start on a 50 MB whole-hive registry export (goal: within 2 s):
// the load of every setting, the start-up check of the file and the port map's look-up;
// then a Setup save (58 values in one replacement of the file) and a load after it.
#include "core/Settings.h"
#include "platform/registry/Registry.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

using namespace granolux;

namespace {

// A REGEDIT4 export of about megabytes MB: keys of twenty values each, with the program's
// key and its port map in the middle, as a whole-hive export holds them.
std::string hiveExport(int megabytes) {
    std::string out = "REGEDIT4\r\n\r\n";
    // Megabytes are counted as 1,000,000 bytes, the same unit main prints. The size is tested only
    // between keys, so the text ends a little past the target rather than in the middle of a key.
    const std::size_t target = static_cast<std::size_t>(megabytes) * 1000 * 1000;
    int key = 0;
    bool placed = false;
    while (out.size() < target) {
        // For 50 MB this block goes in at the first key boundary past 25,000,000 bytes; placed
        // keeps it from being added again on later passes.
        if (!placed && out.size() > target / 2) {
            out += "[HKEY_LOCAL_MACHINE\\Software\\Granolux\\Ports]\r\n\"COM1\"=\"/dev/ttyUSB0\"\r\n\r\n"
                   "[HKEY_CLASSES_ROOT\\Granolux]\r\n\"ScaleMakeModel\"=\"GEDGE GS1650\"\r\n"
                   "\"LoggingEnabled\"=\"TRUE\"\r\n\"LoggingInterval\"=dword:0000003c\r\n";
            for (int n = 1; n <= 8; ++n) {
                out += "\"Silo" + std::to_string(n) + "Name\"=\"Silo " + std::to_string(n) +
                       "\"\r\n\"Silo" + std::to_string(n) + "Enabled\"=dword:00000001\r\n";
            }
            out += "\r\n";
            placed = true;
        }
        // The running number gives each filler key its own name, so none of them repeats an
        // earlier one: key 0 becomes {100000-..., key 1 {100001-....
        out += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{" + std::to_string(100000 + key) +
               "-0000-0000-C000-000000000046}\\InprocServer32]\r\n";
        for (int v = 0; v < 20; ++v) {
            // Four backslashes here are two in the file, which the .reg format reads as one, so
            // the loader has escapes to undo in each of these values.
            out += "\"Value" + std::to_string(v) + "\"=\"C:\\\\Windows\\\\System32\\\\library" +
                   std::to_string(key) + "_" + std::to_string(v) + ".dll\"\r\n";
        }
        out += "\"Flags\"=hex:01,02,03,04,05,06,07,08\r\n\r\n";
        ++key;
    }
    return out;
}

// Returns the time since the timer was last started or restarted and restarts it, so calls in a
// row measure adjoining stretches. Whatever runs between two calls counts towards the second.
double seconds(QElapsedTimer& timer) {
    const double s = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    timer.restart();
    return s;
}

} // namespace

int main() {
    QTemporaryDir dir;
    const QString path = dir.filePath("registry.reg");
    const std::string text = hiveExport(50);
    {
        // The inner block closes the file, which writes out what QFile still buffers, before the
        // settings are read from it.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(text.data(), static_cast<qint64>(text.size())) !=
                static_cast<qint64>(text.size())) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    // Has to be set before the first use of the settings below, so that they come from the
    // generated file and not from the user's own.
    qputenv("GRANOLUX_REGISTRY", path.toLocal8Bit());
    std::printf("settings file: %.1f MB\n", static_cast<double>(text.size()) / 1e6);

    QElapsedTimer timer;
    timer.start();
    TAppSettings settings;
    LoadSettings(settings, RootKey::HKEY_CLASSES_ROOT);
    const double load = seconds(timer);
    const std::string problem = RegistryLoadProblem();
    const std::string port = PortDevicePath(1);
    const double rest = seconds(timer);
    std::printf("start: settings loaded in %.3f s, file check and port map %.3f s: %.3f s in all "
                "(goal: within 2 s)\n",
                load, rest, load + rest);
    // Times mean nothing if the load found nothing, so values from both planted keys are compared
    // first: the last silo's name and the port's device.
    if (settings.Silo(8).Name != "Silo 8" || port != "/dev/ttyUSB0" || !problem.empty()) {
        std::fprintf(stderr, "the export did not load as written (%s)\n", problem.c_str());
        return 1;
    }

    {
        TRegistry registry;
        registry.setRootKey(RootKey::HKEY_CLASSES_ROOT);
        registry.OpenKey("Granolux", true);
        registry.BeginUpdate();
        for (int n = 1; n <= 8; ++n) {
            const std::string silo = "Silo" + std::to_string(n);
            for (const char* field : {"Name", "LowLevel", "ID", "Capacity"}) {
                registry.WriteString(silo + field, "saved " + std::to_string(n));
            }
            registry.WriteBool(silo + "Enabled", true);
            registry.WriteBool(silo + "AlarmEnabled", false);
        }
        for (const char* name : {"ScaleMakeModel", "RemoteDialInPhoneNumber", "LoggingEnabled"}) {
            registry.WriteString(name, "saved");
        }
        // Belongs inside the timed stretch: the timer is read only after this block, so the save's
        // figure includes the end of the update.
        registry.EndUpdate();
    }
    const double save = seconds(timer);
    LoadSettings(settings, RootKey::HKEY_CLASSES_ROOT);
    const double again = seconds(timer);
    std::printf("Setup save (58 values, one replacement of the file): %.3f s; load after it "
                "%.3f s\n",
                save, again);
    // The status tells whether the saved name came back through the second load. The time goal is
    // only printed and does not affect it.
    return settings.Silo(8).Name == "saved 8" ? 0 : 1;
}
