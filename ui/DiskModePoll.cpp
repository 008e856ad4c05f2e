// The default detection: a disk-mode thread that searches for iPods once an
// interval, attaches each newly found one (a device library on its mount
// point, under g_cs, with the wait box) and detaches one that has gone.
// The iOS subscription is not part of it yet: StartPhone starts nothing.
#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

#include <wx/utils.h>

#include "Detection.h"
#include "HarbexApp.h"
#include "LibraryGlobals.h"
#include "XiPod.h"

namespace {

class DefaultDetection : public CDetection {
public:
    DefaultDetection(CiPodsMac::Sources sources, int intervalMs)
        : m_sources(std::move(sources)), m_intervalMs(intervalMs) {}

    ~DefaultDetection() override {
        // Never leaves a running thread behind; it sees g_bExit within one step.
        if (m_pod.joinable()) {
            g_bExit = true;
            m_pod.join();
        }
    }

    bool StartPhone(HarbexFrame*) override { return true; }

    bool StartPod() override {
        try {
            m_pod = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    void EndPhone(const std::function<void()>&) override {}

    void WaitPod(const std::function<void()>& pump) override {
        if (!m_pod.joinable())
            return;
        while (!m_ended) {
            if (pump)
                pump();
            else
                wxMilliSleep(5);
        }
        m_pod.join();
    }

private:
    void Run() {
        while (!g_bExit) {
            Search();
            for (int waited = 0; waited < m_intervalMs && !g_bExit; waited += 10)
                wxMilliSleep(10);
        }
        m_ended = true;
    }

    void Search() {
        iPodsMac.Refresh(m_sources);
        wxCriticalSectionLocker lock(g_cs);
        for (SiPodMac& pod : iPodsMac.m_Pods) {
            if (g_bExit)
                return;
            if (pod.m_nPresent && !pod.m_nAttached)
                Attach(pod);
            else if (!pod.m_nPresent && pod.m_nAttached)
                Detach(pod);
        }
    }

    // Both run with g_cs held.
    static void Attach(SiPodMac& pod) {
        HarbexApp& app = wxGetApp();
        pod.m_nAttached = 1;
        app.OnWaiting(WAIT_SHOW, "Trying to connect to device...");
        app.OnWaiting(WAIT_UPDATE, "Loading database from device, please wait...");
        auto* library = new CXiPod(pod.m_strVolume.utf8_str(), nullptr, pod.m_strUid.wc_str());
        if (!library->m_pItdb)
            delete library;  // never registered
        app.OnWaiting(WAIT_HIDE, wxEmptyString);
    }

    static void Detach(SiPodMac& pod) {
        pod.m_nAttached = 0;
        if (!iPods)
            return;
        for (long i = 0; i < iPods->count; ++i) {
            auto* library = static_cast<CXiPod*>(iPods->Get(i));
            if (library && library->m_strName == pod.m_strUid) {
                iPods->Del(i);
                delete library;
                return;
            }
        }
    }

    CiPodsMac::Sources m_sources;
    int m_intervalMs;
    std::thread m_pod;
    std::atomic<bool> m_ended{false};
};

}  // namespace

std::unique_ptr<CDetection> MakeDefaultDetection(const CiPodsMac::Sources& sources,
                                                 int intervalMs) {
    return std::make_unique<DefaultDetection>(sources, intervalMs);
}
