// The command event of every posting call, and the main-loop call of the
// window's deferred closes. Both report the thread category, so the
// toolkit's partial yields (the progress dialog's, which run only
// user-interface and input events) leave them queued until the main loop or
// a modal dialog's loop takes them. A request that must not run nested in a
// partial yield asks PartialYieldActive() and, when it answers true, goes
// back to the queue as a MainLoopCall (the window's close and Quit do so).
#pragma once

#include <functional>
#include <utility>

#include <wx/event.h>
#include <wx/evtloop.h>

class ThreadCategoryEvent : public wxCommandEvent {
public:
    ThreadCategoryEvent(wxEventType type, int id) : wxCommandEvent(type, id) {}
    wxEvent* Clone() const override { return new ThreadCategoryEvent(*this); }
    wxEventCategory GetEventCategory() const override { return wxEVT_CATEGORY_THREAD; }
};

// A call queued like CallAfter, but held back by partial yields.
class MainLoopCall : public wxAsyncMethodCallEvent {
public:
    MainLoopCall(wxObject* owner, std::function<void()> call)
        : wxAsyncMethodCallEvent(owner), m_call(std::move(call)) {}
    wxEvent* Clone() const override { return new MainLoopCall(*this); }
    wxEventCategory GetEventCategory() const override { return wxEVT_CATEGORY_THREAD; }
    void Execute() override { m_call(); }

private:
    std::function<void()> m_call;
};

// True inside a yield that holds back thread events (wxGenericProgressDialog's
// update, any YieldFor without wxEVT_CATEGORY_THREAD): a wait for another
// thread's posted request would never end there.
inline bool PartialYieldActive() {
    const wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    return loop && loop->IsYielding() && !loop->IsEventAllowedInsideYield(wxEVT_CATEGORY_THREAD);
}
