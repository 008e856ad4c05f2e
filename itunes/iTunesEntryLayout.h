// Where iTunes puts each key of a track and of a playlist. Its library files
// have had two layouts: up to iTunes 10 a track's texts come first; from
// iTunes 12 its numbers and dates come first and its texts last.
#pragma once

#include <string>

#include "PlistValue.h"

namespace harbex::itunes {

enum class ITunesLayout { kITunes10, kITunes12 };

// The layout of a library written by the given "Application Version".
ITunesLayout LayoutOfVersion(const std::string& applicationVersion);

// Sets key in a track's or a playlist's dictionary: the value of an existing
// key is replaced in place; a new key goes where iTunes writes it (after the
// keys that come before it, before those that follow).
void SetTrackKey(plist::PlistNode& track, const std::string& key, plist::PlistNode value, ITunesLayout layout);
void SetPlaylistKey(plist::PlistNode& list, const std::string& key, plist::PlistNode value, ITunesLayout layout);

}  // namespace harbex::itunes
