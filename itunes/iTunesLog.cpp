// The system log of the iTunes bridge's failure texts (NSLog's stand-in).
#include "SystemLog.h"
#include "iTunesScripting.h"

namespace harbex::itunes {

void LogITunesFailure(const char* text) {
    io::LogToSystem(text);
}

}  // namespace harbex::itunes
