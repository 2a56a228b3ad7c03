#pragma once
// Failures of the table layer: a file that cannot be opened or is not a dBase table, a field
// that is missing or cannot take a text, a write the disk refused.
#include "platform/base/Exception.h"

namespace granolux {

class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

} // namespace granolux
