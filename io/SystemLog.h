// The system log (NSLog's stand-in): syslog and standard error.
#pragma once

namespace harbex::io {

// One line to the system log and to the terminal.
void LogToSystem(const char* text);

}  // namespace harbex::io
