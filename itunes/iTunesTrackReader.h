// The one streaming reader of the track records of iTunes' library file.
// The file is outside input: it streams through the parser (only from a
// regular file, without network access, entity expansion or DTD loading)
// and only the fields a record keeps reach the caller.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <string_view>

namespace harbex::itunes {

// The largest library file that is read (the real ones are a few MB).
constexpr off_t kMaxITunesLibraryFile = off_t(1) << 31;
// The library file's later name, which iTunes reads when the first,
// "iTunes Music Library.xml", is not there.
extern const char kITunesLibraryLaterName[];

// The library file of iTunes' folder (which ends in "/"): "iTunes Music
// Library.xml" when it is a regular file, else "iTunes Library.xml" when
// that is one; empty when neither is.
std::string FindITunesLibraryFile(const std::string& folder);

// The fields of the records, in the order the reader finds them. Texts are
// the parser's UTF-8 and last only for the call.
class ITunesTrackSink {
public:
    enum Text { NAME, ARTIST, ALBUM, GENRE, KIND, PERSISTENT_ID, LOCATION, LOCAL_PATH };
    enum Number { SIZE, TOTAL_TIME, DISC_NUMBER, TRACK_NUMBER, YEAR, BIT_RATE };

    virtual ~ITunesTrackSink() = default;
    // A "Track ID" integer: the record before it, if any, is complete.
    virtual void TrackStarts(long long trackId) = 0;
    // A field of the record last started. LOCATION is the "Location"
    // without its blanks, followed by its LOCAL_PATH (empty when it names
    // no safe local path).
    virtual void TextField(Text field, std::string_view utf8) = 0;
    // A decimal with optional sign, leading blanks skipped; no digits give 0.
    virtual void NumberField(Number field, long long value) = 0;
};

// Reads the records of the library file at path: the children of every
// dictionary at the third level below "plist" (those of the "Tracks"
// dictionary's tracks), taken in document order as a run of nodes. A "key"
// node names the value that is the next node of the run, even when that
// node opens the next track; a "Track ID" integer starts a record, fields
// met before the first are dropped. True when the file is well-formed.
// stop, when given, ends the read as a failure at the next element.
bool ReadITunesTracks(const std::string& path, ITunesTrackSink& sink,
                      const std::atomic<bool>* stop = nullptr);
// The same read of a library file held in memory.
bool ReadITunesTracksFromMemory(std::string_view data, ITunesTrackSink& sink);

}  // namespace harbex::itunes
