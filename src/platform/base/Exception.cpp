/*
 * Replaces each %s or %d in a pattern with the same arg; other characters are copied unchanged.
 */
#include "platform/base/Exception.h"

namespace granolux {

std::string formatMessage(const char* pattern, const std::string& arg) {
    std::string out;
    for (const char* p = pattern; *p; ++p) {
        if (p[0] == '%' && (p[1] == 's' || p[1] == 'd')) {
            out += arg;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

} // namespace granolux
