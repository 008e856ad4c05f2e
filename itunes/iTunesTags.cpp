// Tags of an added file through TagLib. A number pair "5/12" (track or disc)
// gives the count as well.
#include "iTunesTags.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include <glib.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

namespace harbex::itunes {

namespace {

// Goes by the extension alone, in any case of letters. The dot has to stand after the last slash:
// in "/music.old/song" it belongs to the folder, so the kind is empty.
std::string KindOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    // The ASCII version ignores the locale, so "I" becomes "i" everywhere.
    gchar* lower = g_ascii_strdown(path.c_str() + dot + 1, -1);
    const std::string e = lower;
    g_free(lower);
    if (e == "mp3") return "MPEG audio file";
    if (e == "m4a") return "AAC audio file";
    if (e == "m4b") return "Protected AAC audio file";
    if (e == "m4v" || e == "mp4") return "MPEG-4 video file";
    if (e == "mov") return "QuickTime movie file";
    if (e == "wav") return "WAV audio file";
    if (e == "aif" || e == "aiff") return "AIFF audio file";
    return std::string();
}

// "n" or "n/count" of a track or disc property.
void NumberPair(const TagLib::PropertyMap& properties, const char* name, long long& number,
                long long& count) {
    const auto found = properties.find(name);
    if (found == properties.end() || found->second.isEmpty())
        return;
    // strtoll stops at the first character that is no part of the number, and end points there.
    // "5/12" gives number 5 and, from behind the slash, count 12; "/12" gives the count alone.
    // Missing, zero or negative values leave what the caller already had.
    const std::string text = found->second.front().to8Bit(true);
    char* end = nullptr;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    if (n > 0)
        number = n;
    if (end && *end == '/') {
        const long long c = std::strtoll(end + 1, nullptr, 10);
        if (c > 0)
            count = c;
    }
}

}  // namespace

std::string ITunesDate(long long seconds) {
    // A year of four digits takes 20 characters and the NUL.
    char buf[32];
    const time_t t = time_t(seconds);
    struct tm tm;
    // Fails for a time whose year does not fit struct tm; the start of the epoch is given instead.
    if (!gmtime_r(&t, &tm))
        return "1970-01-01T00:00:00Z";
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// False means no regular file, with out left untouched. A file that TagLib cannot read still gives
// true, with its size, date, kind and a name made from the path.
bool ReadFileTags(const std::string& path, ITunesFileTags& out) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // Clears whatever an earlier file left in a reused struct.
    out = ITunesFileTags();
    out.size = st.st_size;
    out.modified = ITunesDate(st.st_mtime);
    out.kind = KindOf(path);
    {
        TagLib::FileRef file(path.c_str());
        if (!file.isNull() && file.tag()) {
            TagLib::Tag* tag = file.tag();
            // The true asks TagLib for UTF-8 instead of Latin-1.
            out.name = tag->title().to8Bit(true);
            out.artist = tag->artist().to8Bit(true);
            out.album = tag->album().to8Bit(true);
            out.genre = tag->genre().to8Bit(true);
            out.trackNumber = tag->track();
            out.year = tag->year();
            // The basic tag has neither counts nor a disc number, so those come from the
            // properties. A positive track number found there replaces the one from the tag.
            const TagLib::PropertyMap properties = file.file()->properties();
            NumberPair(properties, "TRACKNUMBER", out.trackNumber, out.trackCount);
            NumberPair(properties, "DISCNUMBER", out.discNumber, out.discCount);
        }
        // Tested apart from the tag, since a file may have one without the other.
        if (!file.isNull() && file.audioProperties()) {
            out.bitRate = file.audioProperties()->bitrate();
            out.lengthMs = file.audioProperties()->lengthInMilliseconds();
            out.sampleRate = file.audioProperties()->sampleRate();
        }
    }
    if (out.name.empty()) {
        // iTunes names an untagged file after the file.
        const size_t slash = path.rfind('/');
        out.name = path.substr(slash == std::string::npos ? 0 : slash + 1);
        const size_t dot = out.name.rfind('.');
        // Only the last extension goes: "01. Intro.mp3" becomes "01. Intro". A dot in first place
        // is kept, or ".mp3" would leave an empty name.
        if (dot != std::string::npos && dot > 0)
            out.name.erase(dot);
    }
    return true;
}

}  // namespace harbex::itunes
