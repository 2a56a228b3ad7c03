// granolux-settings: read and write the settings file from a shell.
#include "SettingsTool.h"

int main(int argc, char** argv) {
    return granolux::settingstool::Main(argc, argv, stdout, stderr);
}
