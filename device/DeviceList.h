// The device list: the registered device libraries and the lock that guards
// them and the disk-mode iPod registry. Only the detection threads (an
// attach, a detach, the disk-mode search and what they call) block on it,
// through Hold; every other thread visits it with TryVisit, which never
// waits for an attach that may itself be waiting for that thread. Its
// stop follows the rule of every wait on another thread (DeviceAppHooks.h):
// a visitor's stop is the transfer's cancel or, in the window's
// destructor, a time limit.
#pragma once

#include <wx/thread.h>

#include <functional>

class C_ItemList;

class DeviceList {
public:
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
    // not run and the result is false.
    bool TryVisit(const std::function<bool()>& stop, const std::function<void(C_ItemList*&)>& visit);

private:
    // For the two names below (constant, so bound before any code runs).
    friend constexpr wxCriticalSection& DeviceListLock(DeviceList& list) { return list.m_lock; }
    friend constexpr C_ItemList*& DeviceListItems(DeviceList& list) { return list.m_pItems; }

    wxCriticalSection m_lock;
    C_ItemList* m_pItems = nullptr;
};

// The one device list of the program.
extern DeviceList g_devices;

// Its lock and its list under their old names, for the detection threads'
// own code and for tests that stand in for a detection thread.
extern wxCriticalSection& g_cs;
extern C_ItemList*& iPods;
