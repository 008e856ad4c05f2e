// The seam in front of the two device-detection threads: start-up starts
// them, the window's close ends the iOS subscription and waits for the
// disk-mode thread. Tests hand in their own through HarbexApp's start
// options.
#pragma once

#include <functional>
#include <memory>

#include "CiPodsMac.h"

class wxWindow;

class CDetection {
public:
    virtual ~CDetection() = default;

    // Each returns false when its thread cannot be created; nothing runs then.
    // The main window is only kept by the iOS thread: detection never
    // touches a window.
    virtual bool StartPhone(wxWindow* frame) = 0;
    virtual bool StartPod() = 0;
    // Ends the device-event subscription at a moment when no iOS attach or
    // detach runs, calling pump while it waits; afterwards none starts.
    // Returns at once when the subscription never started or has ended.
    virtual void EndPhone(const std::function<void()>& pump) = 0;
    // Waits until the disk-mode thread has ended (g_bExit is set by then),
    // calling pump while it waits when one is given. At once when it never
    // started.
    virtual void WaitPod(const std::function<void()>& pump) = 0;
};

// What the running program uses (library/DeviceDetect.cpp): the iOS
// device-event subscription and a disk-mode search of `sources` every
// `intervalMs`.
std::unique_ptr<CDetection> MakeDefaultDetection(const CiPodsMac::Sources& sources = {},
                                                 int intervalMs = 1000);
