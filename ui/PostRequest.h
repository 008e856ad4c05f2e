// The completion record of a posted request whose caller waits: the waiting
// thread holds the request; the queued event holds a notifier that posts the
// request's semaphore when the event goes away, whether the window handled
// it or dropped it with itself, so a waiter is never left behind.
#pragma once

#include <atomic>
#include <memory>

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

struct PostRequest {
    wxSemaphore done;            // posted once when the event is gone
    std::atomic<int> answer{0};  // set by the handler before it returns
    // The asker stopped waiting: the handler drops the request unshown.
    std::atomic<bool> abandoned{false};
    // A message of the transfer run itself (its summary): dropped unshown
    // once the run has been stopped.
    bool ofRun = false;
    wxString caption;            // of a message box
    long style = 0;
};

// Posts the request's semaphore when the last copy of the event goes.
class PostNotifier {
public:
    explicit PostNotifier(std::shared_ptr<PostRequest> request) : m_request(std::move(request)) {}
    ~PostNotifier() { m_request->done.Post(); }
    PostRequest& request() { return *m_request; }

private:
    std::shared_ptr<PostRequest> m_request;
};

// A command event that carries a notifier; clones share it.
class PostedEvent : public wxCommandEvent {
public:
    PostedEvent(wxEventType type, std::shared_ptr<PostNotifier> notifier)
        : wxCommandEvent(type, 0), m_notifier(std::move(notifier)) {}
    wxEvent* Clone() const override { return new PostedEvent(*this); }
    PostRequest* request() const { return m_notifier ? &m_notifier->request() : nullptr; }
    // Left queued by partial yields, like every posted request (ThreadCategoryEvent.h).
    wxEventCategory GetEventCategory() const override { return wxEVT_CATEGORY_THREAD; }

private:
    std::shared_ptr<PostNotifier> m_notifier;
};
