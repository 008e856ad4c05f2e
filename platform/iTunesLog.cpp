// The system log of the iTunes bridge's failure texts (NSLog's stand-in).
#include "SystemLog.h"
#include "iTunesScripting.h"

namespace harbex::platform {

void LogITunesFailure(const char* text) {
    LogToSystem(text);
}

}  // namespace harbex::platform
