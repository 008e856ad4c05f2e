// Journal lines: "Connect", "AddPlaylist <name> parent=<#n|null>[ folder] -> #n",
// "AddMedia <path> location=<..> rating=.. ... -> #n", "AddTrackToPlaylist #t #p",
// "Subscribe <url>", "SetArtwork #t <path>", "Pause <ms>", "Disconnect".
#include "iTunesRecorder.h"

#include <utility>

namespace harbex::itunes {

namespace {

// Turns each iTunes request into one text line in the shared journal and answers with the failure
// that the journal's switches ask for. The lines go in through Record, which takes the journal's
// lock; the switches and error texts are read without it, so set them before another thread uses
// the recorder. NewHandle makes the handles and Name turns them back into "#n" for the lines. A
// null text is written as "(absent)", which keeps it apart from an empty one.
std::string Text(const char* text) {
    return text ? std::string(text) : std::string("(absent)");
}

}  // namespace

ITunesRecorder::ITunesRecorder(std::shared_ptr<ITunesJournal> journal)
    : m_journal(std::move(journal)) {}

void ITunesRecorder::Record(std::string entry) {
    std::lock_guard<std::mutex> guard(m_journal->lock);
    m_journal->entries.push_back(std::move(entry));
}

void* ITunesRecorder::NewHandle() {
    // The value is the new count: the first handle holds 1, the next 2. No lock guards this deque,
    // so handles must be made by one thread at a time.
    m_handles.push_back(int(m_handles.size()) + 1);
    return &m_handles.back();
}

std::string ITunesRecorder::Name(void* handle) const {
    // Reads the handle as an int, so it must be null or come from this recorder's NewHandle.
    return handle ? "#" + std::to_string(*static_cast<int*>(handle)) : std::string("null");
}

bool ITunesRecorder::Connect() {
    Record("Connect");
    // failConnect alone adds no error text; connectError both fails the call and supplies the text
    // for Error.
    return !m_journal->failConnect && m_journal->connectError.empty();
}

bool ITunesRecorder::Disconnect() {
    Record("Disconnect");
    return m_journal->failDisconnect.empty();
}

std::string ITunesRecorder::Error() const {
    // connectError wins when both texts are set.
    return m_journal->connectError.empty() ? m_journal->failDisconnect : m_journal->connectError;
}

void* ITunesRecorder::AddPlaylist(const char* name, void* parent, bool folder, bool* made) {
    // Made before the line is recorded, because the line ends with it. A failed call uses up no
    // number, and playlists and media share one sequence.
    void* handle = m_journal->failAddPlaylist ? nullptr : NewHandle();
    if (made)
        *made = handle != nullptr;
    Record("AddPlaylist " + Text(name) + " parent=" + Name(parent) + (folder ? " folder" : "") +
           " -> " + Name(handle));
    return handle;
}

void* ITunesRecorder::AddMedia(const char* path, const ITunesMediaProperties& p) {
    void* handle = m_journal->failAddMedia ? nullptr : NewHandle();
    Record("AddMedia " + Text(path) + " location=" + Text(p.location) +
           " rating=" + std::to_string(p.rating) + " category=" + Text(p.category) +
           " comment=" + Text(p.comment) + " played=" + std::to_string(p.playedCount) +
           " volume=" + std::to_string(p.volumeAdjustment) +
           " compilation=" + std::to_string(int(p.compilation)) +
           " episode=" + std::to_string(p.episodeNumber) + " genre=" + Text(p.genre) +
           " season=" + std::to_string(p.seasonNumber) + " -> " + Name(handle));
    return handle;
}

bool ITunesRecorder::AddTrackToPlaylist(void* track, void* playlist) {
    Record("AddTrackToPlaylist " + Name(track) + " " + Name(playlist));
    return true;
}

void ITunesRecorder::SubscribeToPodcast(const char* url) {
    Record("Subscribe " + Text(url));
}

void ITunesRecorder::SetTrackArtwork(void* track, const char* imagePath) {
    Record("SetArtwork " + Name(track) + " " + Text(imagePath));
}

void ITunesRecorder::Pause(unsigned milliseconds) {
    Record("Pause " + std::to_string(milliseconds));
}

}  // namespace harbex::itunes
