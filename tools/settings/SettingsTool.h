#pragma once
// granolux-settings: the settings file from a shell, for a site without a desktop (where
// granolux-monitor runs and no Setup screen can be opened) and for scripts such as the demo.
// Every name and kind comes from the settings schema, so a misspelt name is refused instead
// of being stored where nothing reads it.
#include <cstdio>

namespace granolux::settingstool {

inline constexpr const char* ProgramName = "granolux-settings";

int Main(int argc, char** argv, std::FILE* out, std::FILE* err);

} // namespace granolux::settingstool
