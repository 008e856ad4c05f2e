// Connection seam until the iOS connection lands: no values, no files. The
// disk-mode road, which passes no connection, never reaches these.
#include "ConnectionSeam.h"

std::string ConnectionValue(CAmdConnection*, const char*) {
    return std::string();
}

bool ConnectionFileExists(CAmdConnection*, const std::string&) {
    return false;
}

bool ConnectionGetFile(CAmdConnection*, const std::string&, const wxString&) {
    return false;
}

void ConnectionRelease(CAmdConnection*) {}
