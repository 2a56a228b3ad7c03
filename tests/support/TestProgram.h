#pragma once
// A fresh program context for one test: every box recorded, the system's own facts (or the
// test's), the caption the installed program would have.
#include "core/ProgramContext.h"
#include "support/RecordingDialogs.h"

namespace granolux::test {

struct TestProgram {
    TestProgram() : context(dialogs, systemFacts, "granolux") {}
    explicit TestProgram(const SystemFacts& facts) : context(dialogs, facts, "granolux") {}

    RecordingDialogs dialogs;
    SystemFacts systemFacts;
    ProgramContext context;
    // The exception box over the recorded dialogs.
    const ExceptionBox& box() const { return context.Errors; }
};

} // namespace granolux::test
