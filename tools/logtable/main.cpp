// granolux-logtable: make, check and export the weight log table LOG.DBF.
#include "LogTableTool.h"

#include <csignal>

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN); // a closed pipe is a write error, reported as such
    return granolux::logtable::Main(argc, argv, stdout, stderr);
}
