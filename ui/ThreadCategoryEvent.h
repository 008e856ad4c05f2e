// The command event of every posting call. It reports the thread category,
// so the toolkit's partial yields (the progress dialog's, which run only
// user-interface and input events) leave it queued: a posted request is never
// handled inside a handler that is itself inside a dialog update.
#pragma once

#include <wx/event.h>

class ThreadCategoryEvent : public wxCommandEvent {
public:
    ThreadCategoryEvent(wxEventType type, int id) : wxCommandEvent(type, id) {}
    wxEvent* Clone() const override { return new ThreadCategoryEvent(*this); }
    wxEventCategory GetEventCategory() const override { return wxEVT_CATEGORY_THREAD; }
};
