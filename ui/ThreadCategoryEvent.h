// The command event of every posting call, and the main-loop call of the
// window's deferred closes. Both report the thread category, so the
// toolkit's partial yields (the progress dialog's update, which runs
// user-interface and input events, and timers) leave them queued for the
// next loop that is not in such a yield: the main loop, a modal dialog's
// loop, or the close's own pumping (HarbexFrame::PumpEvents). A posted
// request is therefore handled inside a dialog's update only if an input
// or timer handler that runs there opens a modal dialog; none does. The
// window's close and Quit ask PartialYieldActive() and, when it answers
// true, go back to the queue as a MainLoopCall; a held "Transfer to
// iTunes" waits while a transfer's progress dialog is up; the progress
// dialog's own redraw timer only draws.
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
