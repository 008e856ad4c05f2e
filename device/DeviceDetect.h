// Device detection: the hot-plug subscription of iOS devices (attach and
// detach on the multiplexer client's event thread) and the once-a-second
// search for disk-mode iPods, with the start-up and shutdown steps that
// create and end them.
#pragma once

#include <libimobiledevice/libimobiledevice.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "CiPodsMac.h"

class HarbexFrame;

// The disk-mode detection loop: refreshes iPodsMac once a second and makes
// or deletes the library of every iPod that came or went.
class CiPodDetectThread : public wxThread {
public:
    CiPodDetectThread();
    // Where the refresh looks (tests hand a fake system).
    explicit CiPodDetectThread(const CiPodsMac::Sources& sources);

protected:
    ExitCode Entry() override;
    void OnExit() override {}

private:
    CiPodsMac::Sources m_sources;
    bool m_bSystem = true;
};

// Subscribes onDeviceEvent to the device-event service and ends; the
// subscription lasts until StopDeviceDetection.
class CiPhoneDetectThread : public wxThread {
public:
    explicit CiPhoneDetectThread(HarbexFrame* frame);

    HarbexFrame* m_pFrame;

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

// The start-up step (main thread): creates and starts the iOS detection
// thread, then the disk-mode one. False after showing "Can't create
// thread!" when a thread cannot be created. sources, when given, replaces
// the running system for the disk-mode search.
bool StartDeviceDetection(HarbexFrame* frame, const CiPodsMac::Sources* sources = nullptr);
// The shutdown step: sets g_bExit, closes the gate that attaches and
// detaches pass, waits until none is in flight and the disk-mode loop has
// ended (on the main thread handling posted requests meanwhile), then ends
// the device-event subscription once. Call before deleting the libraries.
void StopDeviceDetection();
// True while an attach or detach runs or the disk-mode loop lives.
bool DeviceDetectionBusy();
