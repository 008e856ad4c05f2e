// Device detection: the hot-plug subscription of iOS devices (attach and
// detach on the multiplexer client's event thread) and the once-a-second
// search for disk-mode iPods, with the start-up and shutdown steps that
// create and end them.
#pragma once

#include <libimobiledevice/libimobiledevice.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <memory>

#include "CiPodsMac.h"
#include "Detection.h"

// The disk-mode detection loop: refreshes iPodsMac once a second and makes
// or deletes the library of every iPod that came or went.
class CiPodDetectThread : public wxThread {
public:
    CiPodDetectThread();
    // Where the refresh looks and how long it sleeps between passes (tests
    // hand a fake system and a short interval).
    CiPodDetectThread(const CiPodsMac::Sources& sources, int intervalMs);

protected:
    ExitCode Entry() override;
    void OnExit() override {}

private:
    CiPodsMac::Sources m_sources;
    int m_nIntervalMs = 1000;
};

// Subscribes onDeviceEvent to the device-event service and ends; the
// subscription lasts until the window's close ends it (EndPhone).
class CiPhoneDetectThread : public wxThread {
public:
    explicit CiPhoneDetectThread(wxWindow* frame);

    wxWindow* m_pFrame;  // the main window; nothing reads it

protected:
    ExitCode Entry() override;
    void OnExit() override {}
};

// Called on the multiplexer client's event thread: after 10 ms, attaches
// (kind 1) or detaches (kind 2) the event's device; other kinds do nothing.
extern "C" void onDeviceEvent(const idevice_event_t* event, void* user_data);
// Connects, mirrors and loads the device with this UDID (one at a time
// under g_cs); a device already listed is skipped.
void attachDevice(const char* udid);
// Removes and deletes the library of the device with this UDID.
void detachDevice(const char* udid);
// There is no helper process to end here: does nothing.
void KillItunesHelper(const wxString& unused);

// The detection behind the window's seam (Detection.h): StartPhone
// subscribes, StartPod starts the disk-mode loop over `sources` with
// `intervalMs` between searches; EndPhone closes the gate that attaches and
// detaches pass, waits (calling pump) until none is in flight and ends the
// subscription once; WaitPod waits (calling pump) for the disk-mode loop,
// which ends on g_bExit or a closed gate.
std::unique_ptr<CDetection> MakeDeviceDetection(const CiPodsMac::Sources& sources = {},
                                                int intervalMs = 1000);
