// What the iTunes bridge asks of iTunes' scripting interface. iTunes does not
// exist here: the library stand-in keeps iTunes' own library file up to date,
// and tests hand in a stand-in that records every request.
#pragma once


namespace harbex::platform {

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
};

// Tracks and playlists come back as opaque handles, valid until Disconnect.
class ITunesScripting {
public:
    virtual ~ITunesScripting() = default;

    // False when iTunes cannot be reached.
    virtual bool Connect() = 0;
    // Ends the session (the library stand-in writes its file here).
    virtual void Disconnect() = 0;
    // Reuses the first user playlist of that name, or makes one; moved into
    // parent when parent is not null. Null on failure.
    virtual void* AddPlaylist(const char* name, void* parent, bool folder) = 0;
    // Updates the track at props.location, or adds the file as a new track.
    virtual void* AddMedia(const char* path, const ITunesMediaProperties& props) = 0;
    // No track is added twice to one playlist.
    virtual void AddTrackToPlaylist(void* track, void* playlist) = 0;
    virtual void SubscribeToPodcast(const char* url) = 0;
    virtual void SetTrackArtwork(void* track, const char* imagePath) = 0;
    // The pause after a request that lets iTunes catch up.
    virtual void Pause(unsigned milliseconds) = 0;
};

// The system log stand-in of the bridge's failure texts: syslog and stderr.
void LogITunesFailure(const char* text);

}  // namespace harbex::platform
