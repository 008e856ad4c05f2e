// The iTunes bridge: no exception of the scripting side reaches a caller;
// every entry point catches what is left and returns null or nothing.
#include "iTunes.h"

#include <sys/stat.h>

#include <mutex>
#include <string>

#include <wx/utils.h>

#include "CiTunesXml.h"
#include "LibraryGlobals.h"
#include "iTunesLibrary.h"

using harbex::itunes::ITunesMediaProperties;
using harbex::itunes::ITunesScripting;

namespace {

// Guards g_factory. InitiTunes holds it while the factory runs, so a factory must not call
// SetITunesScriptingFactory or InitiTunes: this mutex cannot be locked twice by one thread.
std::mutex g_factoryLock;
ITunesScriptingFactory g_factory;

// iTunes' folder where no setting names another: made, private to the
// user, when the transfer first writes there (never at start-up).
void MakeOwnFolder(const wxString& folder) {
    wxString own = wxGetHomeDir() + "/Music/iTunes";
    // Only this exact path, with or without its last slash, is created here; a folder that a
    // setting names is left as it is.
    if (folder != own && folder != own + "/")
        return;
    const std::string path(own.utf8_str());
    // Makes the path from the top down, since mkdir creates one level at a time. The search starts
    // at 1 to pass over the root slash: "/home/u/Music/iTunes" gives "/home", "/home/u",
    // "/home/u/Music", then find returns npos, substr takes the whole path, and the loop ends
    // after that last part.
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        struct stat st;
        // An existing part keeps its mode, and a link to a folder counts as existing because stat
        // follows it. The result of mkdir is not looked at.
        if (stat(part.c_str(), &st) != 0)
            mkdir(part.c_str(), 0700);
        if (at == std::string::npos)
            break;
    }
}

std::unique_ptr<ITunesScripting> DefaultScripting() {
    wxString folder, media;
    if (const CiTunesXml* app = ITunesLibrary()) {
        folder = app->m_strITunesFolder;
        media = app->m_strMediaFolder;
    } else {
        // Without the application's library, a reader of its own looks the folders up; InitDir has
        // to run before they are read.
        CiTunesXml reader;
        reader.InitDir();
        folder = reader.m_strITunesFolder;
        media = reader.m_strMediaFolder;
    }
    MakeOwnFolder(folder);
    return std::make_unique<harbex::itunes::ITunesLibraryFile>(
        std::string(folder.utf8_str()), std::string(media.utf8_str()));
}

// The cast is unchecked: app must be the pointer InitiTunes stored, which was an ITunesScripting*
// when it became void*.
ITunesScripting* Scripting(void* app) {
    return static_cast<ITunesScripting*>(app);
}

// Empty texts are passed on as absent.
const char* Given(const char* text) {
    // Returns the caller's own pointer, not a copy, so it is good only as long as that text lives.
    return text && *text ? text : nullptr;
}

std::string Utf8(const wxString& text) {
    return std::string(text.utf8_str());
}

}  // namespace

void SetITunesScriptingFactory(ITunesScriptingFactory factory) {
    std::lock_guard<std::mutex> guard(g_factoryLock);
    g_factory = std::move(factory);
}

void* InitiTunes(void** app, std::string* error) {
    if (!app)
        return nullptr;
    *app = nullptr;
    try {
        std::unique_ptr<ITunesScripting> scripting;
        {
            // The lock covers the making only; Connect runs after it is released.
            std::lock_guard<std::mutex> guard(g_factoryLock);
            scripting = g_factory ? g_factory() : DefaultScripting();
        }
        if (scripting && scripting->Connect())
            *app = scripting.release();
        else if (scripting && error)
            *error = scripting->Error();
    } catch (...) {
        *app = nullptr;
    }
    return *app;
}

// Ending no session counts as kept. Otherwise the handle is dead afterwards, whatever the result,
// and the caller must drop it.
bool DeinitiTunes(void* app, std::string* error) {
    if (!app)
        return true;
    bool kept = false;
    try {
        kept = Scripting(app)->Disconnect();
        if (!kept && error)
            *error = Scripting(app)->Error();
    } catch (...) {
        kept = false;
    }
    delete Scripting(app);
    return kept;
}

void* AddPlaylist(void* app, const char* name, void* parent, bool* made) {
    // Cleared before the checks, so an early return reads as not new.
    if (made)
        *made = false;
    if (!app || !name)
        return nullptr;
    try {
        return Scripting(app)->AddPlaylist(name, parent, false, made);
    } catch (...) {
        return nullptr;
    }
}

void* AddFolderPlaylist(void* app, const char* name, void* parent) {
    if (!app || !name)
        return nullptr;
    try {
        return Scripting(app)->AddPlaylist(name, parent, true, nullptr);
    } catch (...) {
        return nullptr;
    }
}

void* AddMediaToiTunes(void* app, const char* path, const char* location, long rating,
                       const char* category, const char* comment, long playedCount,
                       long volumeAdjustment, char compilation, long episodeNumber,
                       const char* genre, long seasonNumber,
                       const harbex::itunes::ITunesTrackFacts* facts, bool* changed) {
    // An early return leaves *changed untouched, so a caller that reads it sets it beforehand.
    if (!app || !path)
        return nullptr;
    ITunesMediaProperties props;
    props.location = Given(location);
    props.rating = rating;
    props.category = Given(category);
    props.comment = Given(comment);
    props.playedCount = playedCount;
    props.volumeAdjustment = volumeAdjustment;
    props.compilation = compilation;
    props.episodeNumber = episodeNumber;
    props.genre = Given(genre);
    props.seasonNumber = seasonNumber;
    props.facts = facts;
    props.changed = changed;
    try {
        return Scripting(app)->AddMedia(path, props);
    } catch (...) {
        return nullptr;
    }
}

// False also stands for a null handle or an exception, so it does not tell a failure from an
// unchanged playlist.
bool AddTrackToPlaylist(void* app, void* track, void* playlist) {
    if (!app || !track || !playlist)
        return false;
    try {
        return Scripting(app)->AddTrackToPlaylist(track, playlist);
    } catch (...) {
        return false;
    }
}

void SubscribeToPodcast(void* app, const char* url) {
    if (!app || !url)
        return;
    try {
        Scripting(app)->SubscribeToPodcast(url);
    } catch (...) {
    }
}

void SetTrackArtwork(void* app, void* track, const char* imagePath) {
    if (!app || !track || !imagePath)
        return;
    try {
        Scripting(app)->SetTrackArtwork(track, imagePath);
    } catch (...) {
    }
}

void PauseiTunes(void* app, unsigned milliseconds) {
    if (!app)
        return;
    try {
        Scripting(app)->Pause(milliseconds);
    } catch (...) {
    }
}

void EnterMultiThreadMode() {}

// After Finish the handle is null and this does nothing. Otherwise the session ends here and its
// result is lost, so a caller that needs it calls Finish first.
CiTunes::~CiTunes() {
    DeinitiTunes(m_pApp);
    m_pApp = nullptr;
}

// A second call keeps the open session; after a failure the handle is still null, so Init can be
// tried again.
bool CiTunes::Init() {
    if (m_pApp)
        return true;
    std::string error;
    InitiTunes(&m_pApp, &error);
    m_strError = wxString::FromUTF8(error.c_str());
    return m_pApp != nullptr;
}

bool CiTunes::Finish() {
    std::string error;
    const bool kept = DeinitiTunes(m_pApp, &error);
    m_pApp = nullptr;
    m_strError = wxString::FromUTF8(error.c_str());
    return kept;
}

void* CiTunes::AddPlaylist(void* parent, const wxString& name, bool* made) {
    // The leading :: is needed: inside the class the plain name finds the member, which hides the
    // entry point.
    return ::AddPlaylist(m_pApp, Utf8(name).c_str(), parent, made);
}

void* CiTunes::AddFolderPlaylist(void* parent, const wxString& name) {
    return ::AddFolderPlaylist(m_pApp, Utf8(name).c_str(), parent);
}

void* CiTunes::AddFileToLibrary(const wxString& path, const wxString& location, long rating,
                                const wxString& category, const wxString& comment,
                                long playedCount, long volumeAdjustment, char compilation,
                                long episodeNumber, const wxString& genre, long seasonNumber,
                                const harbex::itunes::ITunesTrackFacts* facts,
                                bool* changed) {
    // The temporary UTF-8 strings live until the whole call returns, which keeps their c_str
    // pointers valid throughout it.
    return AddMediaToiTunes(m_pApp, Utf8(path).c_str(), Utf8(location).c_str(), rating,
                            Utf8(category).c_str(), Utf8(comment).c_str(), playedCount,
                            volumeAdjustment, compilation, episodeNumber, Utf8(genre).c_str(),
                            seasonNumber, facts, changed);
}

bool CiTunes::AddTrackToPlaylist(void* track, void* playlist) {
    return ::AddTrackToPlaylist(m_pApp, track, playlist);
}

void CiTunes::SubscribeToPodcast(const wxString& url) {
    ::SubscribeToPodcast(m_pApp, Utf8(url).c_str());
}

void CiTunes::SetTrackArtwork(void* track, const wxString& imagePath) {
    ::SetTrackArtwork(m_pApp, track, Utf8(imagePath).c_str());
}

void CiTunes::Pause(unsigned milliseconds) {
    PauseiTunes(m_pApp, milliseconds);
}
