// The web view's user commands on their own, for the whole-program case of the web view run
// through granolux: the same function granolux-monitor's --set-web-password calls.
// Usage: granolux-web-user --set-web-password NAME | --remove-web-user NAME | --list-web-users
#include "web/WebUsers.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto code =
        granolux::web::WebUserCommand(args, stdin, stdout, stderr, "granolux-web-user");
    if (!code) {
        std::fprintf(stderr, "usage: granolux-web-user --set-web-password NAME\n");
        return 2;
    }
    return *code;
}
