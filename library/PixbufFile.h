// A decoded photo or cover written to a file: JPEG at quality 95, PNG where
// JPEG cannot be written, through a temporary file created exclusively
// beside the target and renamed into place when complete.
#pragma once

#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

// Where a failed save stopped.
enum class PixbufFailure {
    None,
    Open,    // the temporary file beside the target could not be made
    Save,    // neither format could be written
    Commit,  // the finished file could not be put in place
};

// True when the image was written; otherwise *error (when given) holds the
// saver's error of the last format tried, or why the temporary file could
// not be made or put in place, and *where (when given) says which.
bool SavePixbufToFile(GdkPixbuf* pixbuf, const std::string& target, GError** error,
                      PixbufFailure* where = nullptr);
