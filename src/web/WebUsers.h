#pragma once
// The web view's users in the settings file: values WebUserCount, WebUser1, WebUser1Hash,
// ... of the settings key, each hash an Argon2id string; no password is ever stored. And the
// command-line options that manage them, for granolux-monitor.
#include "platform/registry/Registry.h"
#include "web/WebAuth.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace granolux::web {

// Never raises: a file that cannot be read gives no users (and so no server).
std::vector<WebUser> LoadWebUsers(RootKey root = RootKey::HKEY_CLASSES_ROOT);
// Raises ERegistryException when the file cannot be written.
void SaveWebUsers(const std::vector<WebUser>& users, RootKey root = RootKey::HKEY_CLASSES_ROOT);

// Handles --set-web-password NAME (the password from in: on a terminal asked twice without
// echo, else its first line), --remove-web-user NAME and --list-web-users. Nothing when args
// hold none of them; else the exit status (0, 1 when the store cannot be written, 2 for a
// usage error). Messages start with the program's name.
std::optional<int> WebUserCommand(const std::vector<std::string>& args, std::FILE* in,
                                  std::FILE* out, std::FILE* err, const char* program);

// The lines the programs' --help adds for these options.
const char* WebUserOptionsHelp();

} // namespace granolux::web
