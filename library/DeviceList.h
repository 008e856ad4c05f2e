// The device list: the registered device libraries, guarded by the lock
// that also guards the disk-mode iPod registry (g_cs, DeviceGlobals.h).
// Only the detection threads (an attach, a detach, the disk-mode search and
// what they call) block on that lock, through Hold or a plain locker; every
// other thread visits the list with TryVisit, which never blocks on it: it
// tries the lock, and between tries asks its stop, giving up once that
// answers true (without a stop it tries once). An attach or a detach may
// hold the list while it waits for that very thread, so the stop must be
// one that such a wait brings about: the transfer's cancel, which a detach
// sets before it waits, or, in the window's destructor, a time limit. This
// is the rule of every wait on another thread (DeviceAppHooks.h).
#pragma once

#include <wx/thread.h>

#include <functional>

class C_ItemList;

class DeviceList {
public:
    // The list guarded by lock, which outlives it.
    constexpr explicit DeviceList(wxCriticalSection& lock) : m_lock(lock) {}
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    // The scoped hold of a detection thread: takes the lock on
    // construction (recursive: an attach holds it for the whole database
    // load, during which GetExtSysInfo takes it again), gives it back on
    // destruction. Release and Take let go of it around a wait for the user.
    class Hold {
    public:
        explicit Hold(DeviceList& list);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        void Release();
        void Take();
        // The list (CXiPod*), null before start-up and after the close.
        C_ItemList*& Items() { return m_list.m_pItems; }

    private:
        DeviceList& m_list;
        bool m_bHeld = false;
    };

    // Runs visit on the list when the lock can be taken without waiting for
    // it: between tries stop is asked, and once it answers true visit does
    // not run and the result is false. A null stop allows one try.
    bool TryVisit(const std::function<bool()>& stop, const std::function<void(C_ItemList*&)>& visit);

private:
    // For iPods below (constant, so bound before any code runs).
    friend constexpr C_ItemList*& DeviceListItems(DeviceList& list) { return list.m_pItems; }

    wxCriticalSection& m_lock;
    C_ItemList* m_pItems = nullptr;
};

// The one device list of the program, guarded by g_cs.
extern DeviceList g_devices;

// Its list under its old name, for the detection threads' own code and for
// tests that stand in for a detection thread.
extern C_ItemList*& iPods;
