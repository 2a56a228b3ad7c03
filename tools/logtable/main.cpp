// granolux-logtable: make, check and export the weight log table LOG.DBF.
#include "LogTableTool.h"

#include "platform/base/CommandLine.h"

int main(int argc, char** argv) {
    granolux::cli::EndQuietlyOnClosedPipe();
    return granolux::logtable::Main(argc, argv, stdout, stderr);
}
