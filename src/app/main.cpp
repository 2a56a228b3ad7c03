// Granolux: remote silo monitoring.
#include "app/ProgramEntry.h"

int main(int argc, char** argv) {
    return granolux::RunProgram(argc, argv, 5000);
}
