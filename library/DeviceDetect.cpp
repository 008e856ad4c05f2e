// Device detection, attach and detach. iOS devices come through the
// device-event subscription, whose events run on the multiplexer client's
// own thread one at a time; disk-mode iPods through a once-a-second poll.
// Every attach and detach passes a gate that the shutdown closes, so the
// shutdown can wait for the last one before it unsubscribes.
#include "DeviceDetect.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <wx/app.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>

#include <usbmuxd.h>

#include "AmdConnection.h"
#include "CiDevice.h"
#include "CiFuse.h"
#include "DeviceAppHooks.h"
#include "LibraryGlobals.h"
#include "PostCodes.h"
#include "SystemLog.h"
#include "XiPod.h"

namespace {

constexpr long kMessageStyle = wxOK | wxCENTRE;
const char kTryingText[] = "Trying to connect to device...";
const char kLoadingText[] = "Loading database from device, please wait...";

// The gate of attaches and detaches.
std::mutex g_gateLock;
std::condition_variable g_gateChanged;
bool g_gateOpen = true;
int g_inFlight = 0;
bool g_diskLoopRunning = false;

// The device-event subscription: made once, ended once.
std::mutex g_subscriptionLock;
bool g_subscribed = false;
bool g_subscriptionEnded = false;

const char kNoMultiplexerText[] =
    "The USB multiplexer (usbmuxd) cannot be reached: iOS devices appear once it runs.";
std::atomic<bool> g_multiplexerReported{false};

// The subscription waits for the multiplexer without a word, so a missing
// daemon is said once, in the log.
void ReportMissingMultiplexer() {
    idevice_info_t* devices = nullptr;
    int count = 0;
    const idevice_error_t listed = idevice_get_device_list_extended(&devices, &count);
    if (devices)
        idevice_device_list_extended_free(devices);
    if (listed == IDEVICE_E_NO_DEVICE && !g_multiplexerReported.exchange(true))
        harbex::io::LogToSystem(kNoMultiplexerText);
}

// When the multiplexer is not there yet, the client library waits for its
// socket to appear in /var/run; an address given in USBMUXD_SOCKET_ADDRESS
// is never looked for again that way, so that one is polled instead.
void ChooseMultiplexerWait() {
    const char* address = std::getenv("USBMUXD_SOCKET_ADDRESS");
    if (address && *address)
        libusbmuxd_set_use_inotify(0);
}

class GatePass {
public:
    GatePass() {
        std::lock_guard<std::mutex> lock(g_gateLock);
        m_bOpen = g_gateOpen;
        if (m_bOpen)
            g_inFlight++;
    }
    ~GatePass() {
        if (!m_bOpen)
            return;
        std::lock_guard<std::mutex> lock(g_gateLock);
        g_inFlight--;
        g_gateChanged.notify_all();
    }
    GatePass(const GatePass&) = delete;
    GatePass& operator=(const GatePass&) = delete;
    bool Open() const { return m_bOpen; }

private:
    bool m_bOpen = false;
};

bool GateOpen() {
    std::lock_guard<std::mutex> lock(g_gateLock);
    return g_gateOpen;
}

void DeleteConnection(CAmdConnection* connection, CiFuse* fuse, CiDevice* device) {
    delete connection;
    delete fuse;
    delete device;
}

// A library whose database could not be read never registered: it goes at
// once, and with it its connection (sessions and mirror).
void ForgetFailedLibrary(CXiPod* pod) {
    delete pod;
}

}  // namespace

CiPodDetectThread::CiPodDetectThread() : wxThread(wxTHREAD_DETACHED) {}

CiPodDetectThread::CiPodDetectThread(const CiPodsMac::Sources& sources, int intervalMs)
    : wxThread(wxTHREAD_DETACHED), m_sources(sources), m_nIntervalMs(intervalMs) {}

wxThread::ExitCode CiPodDetectThread::Entry() {
    DeviceAppHooks& app = DeviceHost();
    while (!g_bExit && GateOpen()) {
        iPodsMac.Refresh(m_sources);

        // Only this thread adds entries, so the count read here stays valid.
        size_t count;
        {
            DeviceList::Hold hold(g_devices);
            count = iPodsMac.m_Pods.size();
        }
        for (size_t i = 0; i < count; i++) {
            GatePass pass;
            if (!pass.Open())
                break;
            DeviceList::Hold hold(g_devices);
            C_ItemList* pods = hold.Items();
            SiPodMac& entry = iPodsMac.m_Pods[i];
            if (entry.m_nPresent && !entry.m_nAttached) {
                app.OnWaiting(WAIT_SHOW, kTryingText);
                app.OnWaiting(WAIT_UPDATE, kLoadingText);
                const std::string root(entry.m_strVolume.utf8_str());
                const wxString name = entry.m_strUid;
                auto* pod = new CXiPod(root.c_str(), nullptr, name.wc_str());
                if (!pod->m_pItdb)
                    ForgetFailedLibrary(pod);
                // Also after a failed load: it is not tried again this run.
                entry.m_nAttached = 1;
                app.OnWaiting(WAIT_HIDE, wxEmptyString);
            } else if (!entry.m_nPresent && entry.m_nAttached) {
                for (long k = 0; pods && k < pods->count; k++) {
                    auto* pod = static_cast<CXiPod*>(pods->Get(k));
                    if (pod->m_strName == entry.m_strUid) {
                        pods->Del(k);
                        delete pod;
                        entry.m_nAttached = 0;
                        break;
                    }
                }
            }
        }
        // The pause between passes, cut short by the shutdown.
        for (int slept = 0; slept < m_nIntervalMs && !g_bExit && GateOpen(); slept += 10)
            wxThread::Sleep(10);
    }
    std::lock_guard<std::mutex> lock(g_gateLock);
    g_diskLoopRunning = false;
    g_gateChanged.notify_all();
    return 0;
}

CiPhoneDetectThread::CiPhoneDetectThread(wxWindow* frame)
    : wxThread(wxTHREAD_DETACHED), m_pFrame(frame) {}

wxThread::ExitCode CiPhoneDetectThread::Entry() {
    signal(SIGPIPE, SIG_IGN);
    // Outside the subscription's lock: the shutdown never waits on it.
    ReportMissingMultiplexer();
    idevice_error_t result;
    {
        std::lock_guard<std::mutex> lock(g_subscriptionLock);
        if (g_subscriptionEnded)
            return 0;
        ChooseMultiplexerWait();
        result = idevice_event_subscribe(onDeviceEvent, nullptr);
        g_subscribed = result == IDEVICE_E_SUCCESS;
    }
    if (result != IDEVICE_E_SUCCESS) {
        DeviceNotifyMessage(_("Cannot subscribe to mobile device service."), "Message", kMessageStyle);
        return 0;
    }
    // The run loop of the original has nothing attached and returns at
    // once: the events arrive on the multiplexer client's own thread.
    return 0;
}

extern "C" void onDeviceEvent(const idevice_event_t* event, void* /*user_data*/) {
    if (!event || !event->udid)
        return;
    if (event->event == IDEVICE_DEVICE_REMOVE) {
        wxThread::Sleep(10);
        detachDevice(event->udid);
    } else if (event->event == IDEVICE_DEVICE_ADD) {
        wxThread::Sleep(10);
        attachDevice(event->udid);
    }
}

void attachDevice(const char* udid) {
    GatePass pass;
    if (!pass.Open() || !udid)
        return;
    DeviceAppHooks& app = DeviceHost();

    DeviceList::Hold hold(g_devices);
    app.OnWaiting(WAIT_SHOW, kTryingText);
    C_ItemList* pods = hold.Items();
    for (long i = 0; pods && i < pods->count; i++) {
        if (strcmp(static_cast<CXiPod*>(pods->Get(i))->m_szName, udid) == 0) {
            app.OnWaiting(WAIT_HIDE, wxEmptyString);
            return;
        }
    }

    auto* connection = new CAmdConnection();
    auto* fuse = new CiFuse();
    connection->m_pFuse = fuse;
    auto* device = new CiDevice();

    while (!device->InitByID(udid)) {
        const wxString question = wxString::FromUTF8(device->m_szError) + _("\nDo you want to retry?");
        app.OnWaiting(WAIT_HIDE, wxEmptyString);
        hold.Release();
        // Once the shutdown has closed the gate nobody is asked: the
        // attach gives up as No would. So it does once the window closes:
        // the close cuts the device calls in flight, and their failure is
        // no question.
        if (!GateOpen() || g_bExit) {
            DeleteConnection(connection, fuse, device);
            return;
        }
        // Only Yes retries; a shutdown under way gives up as well.
        const int answer = app.NotifyMessage(question, _("Error"), wxYES_NO);
        if (answer != wxYES || !GateOpen()) {
            DeleteConnection(connection, fuse, device);
            return;
        }
        hold.Take();
        app.OnWaiting(WAIT_SHOW, kTryingText);
    }

    fuse->m_pDevice = device;
    // Without the file service nothing below works: its reason goes with
    // the notice of the failed set-up.
    wxString reason;
    if (fuse->BindApp(nullptr, false) != 0)
        reason = wxString::FromUTF8(fuse->m_szError).Trim();
    connection->m_sh.connected = true;
    connection->init();
    if (connection->GetErrorCode() != 0) {
        app.OnWaiting(WAIT_HIDE, wxEmptyString);
        DeleteConnection(connection, fuse, device);
        if (g_bExit)
            return;
        wxString text = "Could not initialize connection!";
        if (!reason.empty())
            text << "\n" << reason;
        app.NotifyMessage(text, "Error!", kMessageStyle);
        return;
    }

    app.OnWaiting(WAIT_UPDATE, kLoadingText);
    connection->Attach(nullptr);
    if (connection->GetErrorCode() != 0) {
        app.OnWaiting(WAIT_HIDE, wxEmptyString);
        DeleteConnection(connection, fuse, device);
        // Stopped by the shutdown, the attach has nothing to tell.
        if (!g_bDetectionEnding && !g_bExit)
            app.NotifyMessage("Could not load database from device!", "Error!", kMessageStyle);
        return;
    }

    wxString mirror = connection->m_strMirror;
    mirror.Replace("\\", "/");
    const std::string root(mirror.utf8_str());
    const wxString name = wxString::FromUTF8(udid);
    auto* pod = new CXiPod(root.c_str(), connection, name.wc_str());
    if (!pod->m_pItdb)
        ForgetFailedLibrary(pod);
    else
        connection->m_bLoaded = true;

    app.OnWaiting(WAIT_HIDE, wxEmptyString);
}

void detachDevice(const char* udid) {
    GatePass pass;
    if (!pass.Open() || !udid)
        return;
    DeviceList::Hold hold(g_devices);
    C_ItemList* pods = hold.Items();
    for (long i = 0; pods && i < pods->count; i++) {
        auto* pod = static_cast<CXiPod*>(pods->Get(i));
        if (strcmp(pod->m_szName, udid) == 0) {
            pods->Del(i);
            delete pod;
            return;
        }
    }
}

void KillItunesHelper(const wxString& /*unused*/) {}

namespace {

void WaitWhile(const std::function<bool()>& busy, const std::function<void()>& pump) {
    while (busy()) {
        if (pump) {
            pump();
        } else {
            std::unique_lock<std::mutex> lock(g_gateLock);
            g_gateChanged.wait_for(lock, std::chrono::milliseconds(5));
        }
    }
}

class CDeviceDetection : public CDetection {
public:
    CDeviceDetection(const CiPodsMac::Sources& sources, int intervalMs)
        : m_sources(sources), m_nIntervalMs(intervalMs) {}

    ~CDeviceDetection() override {
        // Never leaves a running thread or subscription behind.
        if (m_bPodStarted)
            g_bExit = true;
        EndPhone(nullptr);
        WaitPod(nullptr);
    }

    bool StartPhone(wxWindow* frame) override {
        {
            std::lock_guard<std::mutex> lock(g_gateLock);
            g_gateOpen = true;
        }
        g_bDetectionEnding = false;
        {
            std::lock_guard<std::mutex> lock(g_subscriptionLock);
            g_subscriptionEnded = false;
        }
        auto* thread = new CiPhoneDetectThread(frame);
        if (thread->Create() != wxTHREAD_NO_ERROR) {
            delete thread;
            return false;
        }
        m_bPhoneStarted = true;
        if (thread->Run() != wxTHREAD_NO_ERROR) {
            // Created but never started: Delete lets it end without Entry,
            // and a detached thread then frees itself.
            thread->Delete();
            return false;
        }
        return true;
    }

    bool StartPod() override {
        auto* thread = new CiPodDetectThread(m_sources, m_nIntervalMs);
        if (thread->Create() != wxTHREAD_NO_ERROR) {
            delete thread;
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(g_gateLock);
            g_diskLoopRunning = true;
        }
        m_bPodStarted = true;
        if (thread->Run() != wxTHREAD_NO_ERROR) {
            thread->Delete();
            std::lock_guard<std::mutex> lock(g_gateLock);
            g_diskLoopRunning = false;
            return false;
        }
        return true;
    }

    void EndPhone(const std::function<void()>& pump) override {
        if (!m_bPhoneStarted)
            return;
        m_bPhoneStarted = false;
        {
            std::lock_guard<std::mutex> lock(g_gateLock);
            g_gateOpen = false;
        }
        g_bDetectionEnding = true;
        // An attach may wait for the main thread (its retry question, the
        // window dropping a library's views): pump keeps handling requests.
        WaitWhile([] {
            std::lock_guard<std::mutex> lock(g_gateLock);
            return g_inFlight > 0;
        }, pump);
        std::lock_guard<std::mutex> lock(g_subscriptionLock);
        if (g_subscribed && !g_subscriptionEnded)
            idevice_event_unsubscribe();
        g_subscribed = false;
        g_subscriptionEnded = true;
    }

    void WaitPod(const std::function<void()>& pump) override {
        if (!m_bPodStarted)
            return;
        WaitWhile([] {
            std::lock_guard<std::mutex> lock(g_gateLock);
            return g_diskLoopRunning;
        }, pump);
        m_bPodStarted = false;
    }

private:
    CiPodsMac::Sources m_sources;
    int m_nIntervalMs;
    bool m_bPhoneStarted = false;
    bool m_bPodStarted = false;
};

}  // namespace

std::unique_ptr<CDetection> MakeDeviceDetection(const CiPodsMac::Sources& sources, int intervalMs) {
    return std::make_unique<CDeviceDetection>(sources, intervalMs);
}

std::unique_ptr<CDetection> MakeDefaultDetection(const CiPodsMac::Sources& sources, int intervalMs) {
    return MakeDeviceDetection(sources, intervalMs);
}
