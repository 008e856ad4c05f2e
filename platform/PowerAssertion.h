// The display-sleep assertion a transfer holds on the desktop platform. This
// platform has no such service: creation reports "not created" and release
// does nothing, so a transfer runs exactly as without it.
#pragma once

#include <cstdint>

namespace harbex::platform {

typedef std::uint32_t IOPMAssertionID;
constexpr int kIOPMAssertionNotCreated = -1;

// Returns 0 when an assertion was created; here always
// kIOPMAssertionNotCreated, with id set to 0.
int IOPMAssertionCreateWithName(const char* type, int level, const char* name,
                                IOPMAssertionID* id);
int IOPMAssertionRelease(IOPMAssertionID id);

}  // namespace harbex::platform
