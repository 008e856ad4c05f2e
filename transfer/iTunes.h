// The iTunes bridge of one iTunes transfer: CiTunes converts the toolkit's
// texts to UTF-8 and forwards to the entry points, which hand every request
// to the scripting stand-in. Playlists and tracks are opaque handles.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <wx/string.h>

#include "iTunesScripting.h"

class CiTunes {
public:
    CiTunes() = default;
    // Ends the session (DeinitiTunes): the library stand-in writes its file.
    virtual ~CiTunes();
    CiTunes(const CiTunes&) = delete;
    CiTunes& operator=(const CiTunes&) = delete;

    bool Init();
    // Ends the session now (the library stand-in writes its file); false
    // when what it changed could not be kept. Error() then says why.
    bool Finish();
    // Why Init or Finish failed, for the user; empty when unknown.
    const wxString& Error() const { return m_strError; }
    // *made, when given, tells whether the playlist is new.
    void* AddPlaylist(void* parent, const wxString& name, bool* made = nullptr);
    void* AddFolderPlaylist(void* parent, const wxString& name);
    void* AddFileToLibrary(const wxString& path, const wxString& location, long rating,
                           const wxString& category, const wxString& comment, long playedCount,
                           long volumeAdjustment, char compilation, long episodeNumber,
                           const wxString& genre, long seasonNumber,
                           const harbex::itunes::ITunesTrackFacts* facts = nullptr,
                           bool* changed = nullptr);
    // True when the playlist changed.
    bool AddTrackToPlaylist(void* track, void* playlist);
    void SubscribeToPodcast(const wxString& url);
    void SetTrackArtwork(void* track, const wxString& imagePath);
    // The pause after a request, as long as the stand-in needs.
    void Pause(unsigned milliseconds);

    void* m_pApp = nullptr;

private:
    wxString m_strError;
};

// Entry points. The application handle is the scripting stand-in made by
// InitiTunes; DeinitiTunes ends its session and frees it, false when the
// session's changes could not be kept. *error, when given, receives why a
// connection or its end failed.
void* InitiTunes(void** app, std::string* error = nullptr);
bool DeinitiTunes(void* app, std::string* error = nullptr);
void* AddPlaylist(void* app, const char* name, void* parent, bool* made = nullptr);
void* AddFolderPlaylist(void* app, const char* name, void* parent);
void* AddMediaToiTunes(void* app, const char* path, const char* location, long rating,
                       const char* category, const char* comment, long playedCount,
                       long volumeAdjustment, char compilation, long episodeNumber,
                       const char* genre, long seasonNumber,
                       const harbex::itunes::ITunesTrackFacts* facts = nullptr,
                       bool* changed = nullptr);
bool AddTrackToPlaylist(void* app, void* track, void* playlist);
void SubscribeToPodcast(void* app, const char* url);
void SetTrackArtwork(void* app, void* track, const char* imagePath);
void PauseiTunes(void* app, unsigned milliseconds);
// Cocoa's multi-threaded mode: nothing to enter here.
void EnterMultiThreadMode();

using ITunesScriptingFactory =
    std::function<std::unique_ptr<harbex::itunes::ITunesScripting>()>;
// The stand-in InitiTunes makes; an empty factory restores the default, the
// library stand-in over the iTunes folder the library reader found.
void SetITunesScriptingFactory(ITunesScriptingFactory factory);
