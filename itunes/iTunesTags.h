// What iTunes reads from a media file when it adds one: its tags and audio
// properties (through TagLib), its kind, size and modification time.
#pragma once

#include <string>

namespace harbex::itunes {

struct ITunesFileTags {
    std::string name;  // the title, or the file name without its extension
    std::string artist;
    std::string album;
    std::string genre;
    std::string kind;  // iTunes' "Kind" text; empty for an unknown type
    long long trackNumber = 0, trackCount = 0;
    long long discNumber = 0, discCount = 0;
    long long year = 0;
    long long bitRate = 0;  // kbit/s
    long long lengthMs = 0;
    long long sampleRate = 0;
    long long size = 0;
    std::string modified;  // modification time, "YYYY-MM-DDTHH:MM:SSZ"
};

// The tags of the regular file at path; false when it is none.
bool ReadFileTags(const std::string& path, ITunesFileTags& out);

// A time as iTunes writes dates (UTC).
std::string ITunesDate(long long seconds);

}  // namespace harbex::itunes
