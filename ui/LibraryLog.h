// The database library's GLib messages in the running application. Real
// devices carry many conditions the library warns about (an artwork record
// of a format the model does not list comes once per image: hundreds per
// load); they are notes for whoever looks into a device, not faults for the
// user who started the program, so they go to the debug log. Tests do not
// install this: there every warning stays a failure unless the test expects
// it.
#pragma once

#include <cstdio>

// Routes the library's messages below critical (warnings, messages, info,
// debug) to a handler that writes each kind of message once to `out` when
// the debug log is on for the library's domain (G_MESSAGES_DEBUG names
// "ipoddb" or says "all"), and drops them otherwise: two messages are of
// one kind when they differ only in their numbers. Criticals keep GLib's
// default handling. Returns the handler id.
unsigned InstallLibraryLogHandler(std::FILE* out = stderr);
// Takes the handler out again and forgets the kinds seen.
void RemoveLibraryLogHandler(unsigned id);
