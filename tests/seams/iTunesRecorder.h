// The recording stand-in for iTunes: every request with its arguments, in
// order, into a journal the test keeps. Handles are numbered ("#1", "#2"...).
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "iTunesScripting.h"

namespace harbex::itunes {

struct ITunesJournal {
    std::mutex lock;
    std::vector<std::string> entries;
    bool failConnect = false;     // Connect fails: "Can't connect to iTunes."
    bool failAddMedia = false;    // AddMedia returns null
    bool failAddPlaylist = false; // AddPlaylist returns null
    std::string connectError;     // Connect fails with this error
    std::string failDisconnect;   // Disconnect fails with this error

    std::vector<std::string> Entries() {
        std::lock_guard<std::mutex> guard(lock);
        return entries;
    }
};

class ITunesRecorder : public ITunesScripting {
public:
    explicit ITunesRecorder(std::shared_ptr<ITunesJournal> journal);

    bool Connect() override;
    bool Disconnect() override;
    std::string Error() const override;
    void* AddPlaylist(const char* name, void* parent, bool folder, bool* made) override;
    void* AddMedia(const char* path, const ITunesMediaProperties& props) override;
    bool AddTrackToPlaylist(void* track, void* playlist) override;
    void SubscribeToPodcast(const char* url) override;
    void SetTrackArtwork(void* track, const char* imagePath) override;
    void Pause(unsigned milliseconds) override;

private:
    void Record(std::string entry);
    void* NewHandle();
    std::string Name(void* handle) const;

    std::shared_ptr<ITunesJournal> m_journal;
    std::deque<int> m_handles;  // stable addresses
};

}  // namespace harbex::itunes
