// The system log (NSLog's stand-in).
#include "SystemLog.h"

#include <syslog.h>

#include <cstdio>

namespace harbex::io {

void LogToSystem(const char* text) {
    syslog(LOG_USER | LOG_WARNING, "%s", text);
    std::fprintf(stderr, "%s\n", text);
}

}  // namespace harbex::io
