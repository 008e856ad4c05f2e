// No-op display-sleep assertion (nothing to hold on this platform).
#include "PowerAssertion.h"

namespace harbex::platform {

int IOPMAssertionCreateWithName(const char*, int, const char*, IOPMAssertionID* id) {
    if (id)
        *id = 0;
    return kIOPMAssertionNotCreated;
}

int IOPMAssertionRelease(IOPMAssertionID) {
    return 0;
}

}  // namespace harbex::platform
