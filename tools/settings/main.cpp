// granolux-settings: read and write the settings file from a shell.
#include "SettingsTool.h"

#include "platform/base/CommandLine.h"

int main(int argc, char** argv) {
    granolux::cli::EndQuietlyOnClosedPipe();
    return granolux::settingstool::Main(argc, argv, stdout, stderr);
}
