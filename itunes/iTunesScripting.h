// What the iTunes bridge asks of iTunes' scripting interface. iTunes does not
// exist here: the library stand-in keeps iTunes' own library file up to date,
// and tests hand in a stand-in that records every request.
#pragma once

#include <string>

namespace harbex::itunes {

// What the device's database holds of a song. iTunes reads the same values
// from the file when it adds it; handed on where a file cannot tell them
// (no tags, a length only a full scan finds), so that the track made for the
// song matches the song again. Null texts and zero numbers are not known.
struct ITunesTrackFacts {
    const char* name = nullptr;
    const char* artist = nullptr;
    const char* album = nullptr;
    long totalTime = 0;  // milliseconds
    long bitRate = 0;    // kbit/s
    long trackNumber = 0;
    long discNumber = 0;
};

// Properties handed with a file; a null text is absent.
struct ITunesMediaProperties {
    const char* location = nullptr;  // file URL of the track that holds the file
    long rating = 0;
    const char* category = nullptr;
    const char* comment = nullptr;
    long playedCount = 0;
    long volumeAdjustment = 0;
    char compilation = 0;
    long episodeNumber = 0;
    const char* genre = nullptr;
    long seasonNumber = 0;
    const ITunesTrackFacts* facts = nullptr;  // for a file added as a new track
    // Set, when given, to whether the library changed: a new track, or a
    // value of the track it held that differs from before.
    bool* changed = nullptr;
};

// Tracks and playlists come back as opaque handles, valid until Disconnect.
class ITunesScripting {
public:
    virtual ~ITunesScripting() = default;

    // False when iTunes cannot be reached.
    virtual bool Connect() = 0;
    // Ends the session (the library stand-in writes its file here); false
    // when what the session changed could not be kept.
    virtual bool Disconnect() = 0;
    // Why the last Connect or Disconnect failed, in words for the user
    // (naming the file and the reason); empty when there is nothing to say.
    virtual std::string Error() const { return std::string(); }
    // Reuses the first user playlist of that name, or makes one (*made, when
    // given, tells which); moved into parent when parent is not null. Null
    // on failure. Each call starts one source list: the tracks added to the
    // handle after it count against what the playlist already holds.
    virtual void* AddPlaylist(const char* name, void* parent, bool folder, bool* made) = 0;
    // Updates the track at props.location, or the track that already holds
    // the file at path; otherwise adds the file as a new track.
    virtual void* AddMedia(const char* path, const ITunesMediaProperties& props) = 0;
    // Appends the track unless the playlist holds it as often as the source
    // list has given it so far: a track stands in a playlist as often as in
    // the one source list holding it most (repeats of one list kept), in the
    // order of first arrival, however the sources are split over sessions.
    // True when the playlist changed.
    virtual bool AddTrackToPlaylist(void* track, void* playlist) = 0;
    virtual void SubscribeToPodcast(const char* url) = 0;
    virtual void SetTrackArtwork(void* track, const char* imagePath) = 0;
    // The pause after a request that lets iTunes catch up.
    virtual void Pause(unsigned milliseconds) = 0;
};

// The system log stand-in of the bridge's failure texts: syslog and stderr.
void LogITunesFailure(const char* text);

}  // namespace harbex::itunes
