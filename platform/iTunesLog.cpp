// The system log of the iTunes bridge's failure texts (NSLog's stand-in).
#include <syslog.h>

#include <cstdio>

#include "iTunesScripting.h"

namespace harbex::platform {

void LogITunesFailure(const char* text) {
    syslog(LOG_USER | LOG_WARNING, "%s", text);
    std::fprintf(stderr, "%s\n", text);
}

}  // namespace harbex::platform
