// Test harness of the device file link: a simulated device serving a local
// folder, the connection and AFC service bound to it, a CAmdConnection on
// top, the application hooks replaced by a cancel flag and a message log,
// and the temporary folder pointed at a folder of the test.
#pragma once

#include "AmdConnection.h"
#include "CiDevice.h"
#include "CiFuse.h"
#include "DeviceAppHooks.h"
#include "TransferState.h"
#include "SimulatedDevice.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <cstdlib>
#include <unistd.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace harbex::test {

inline std::atomic<bool>& TestCancelFlag() {
    static std::atomic<bool> flag{false};
    return flag;
}

struct ShownMessage {
    std::string text;
    std::string caption;
    long style;
};

inline std::mutex& MessageLock() {
    static std::mutex lock;
    return lock;
}

inline std::vector<ShownMessage>& ShownMessages() {
    static std::vector<ShownMessage> messages;
    return messages;
}

inline void InstallTestHooks() {
    struct TestCancel : TransferState {
        bool Cancelled() override { return TestCancelFlag().load(); }
    };
    struct TestHooks : DeviceAppHooks {
        int NotifyMessage(const wxString& text, const wxString& caption, long style) override {
            std::lock_guard<std::mutex> lock(MessageLock());
            ShownMessages().push_back({std::string(text.utf8_str()), std::string(caption.utf8_str()), style});
            return static_cast<int>(wxOK);
        }
    };
    static TestHooks hooks;
    static TestCancel cancel;
    SetDeviceAppHooks(&hooks);
    SetTransferState(&cancel);
}

inline std::vector<ShownMessage> TakeMessages() {
    std::lock_guard<std::mutex> lock(MessageLock());
    std::vector<ShownMessage> out;
    out.swap(ShownMessages());
    return out;
}

inline std::string Utf8(const wxString& s) {
    return std::string(s.utf8_str());
}

inline std::string Sha256(const std::string& bytes) {
    gchar* sum = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()),
                                             bytes.size());
    std::string out(sum);
    g_free(sum);
    return out;
}

// Bytes that show a shifted or repeated chunk: a position-dependent pattern.
inline std::string Pattern(size_t size, unsigned seed = 1) {
    std::string out(size, '\0');
    uint32_t x = 2463534242u ^ seed;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x);
    }
    return out;
}

// One connected simulated device with its CAmdConnection.
class LinkedDevice {
public:
    LinkedDevice(SimulatedDevice& sim, const std::string& udid, const std::string& root) : sim_(sim), udid_(udid) {
        ok_ = sim_.Attach(udid, root, R"("values": {"ProductType": "iPhone5,2", "ProductVersion": "9.3.5",)"
                                      R"( "SerialNumber": "C39SIM0001", "DeviceClass": "iPhone",)"
                                      R"( "ModelNumber": "MD297", "FirmwareVersion": "iBoot-1940"})");
        if (!ok_)
            return;
        device_ = std::make_unique<CiDevice>();
        ok_ = device_->InitByID(udid.c_str());
        if (!ok_) {
            ADD_FAILURE() << device_->m_szError;
            return;
        }
        fuse_ = std::make_unique<CiFuse>();
        fuse_->m_pDevice = device_.get();
        ok_ = fuse_->BindApp(nullptr, false) == 0;
        if (!ok_) {
            ADD_FAILURE() << fuse_->m_szError;
            return;
        }
        link_ = std::make_unique<CAmdConnection>();
        link_->m_pFuse = fuse_.get();
        link_->m_sh.connected = true;
    }
    ~LinkedDevice() {
        link_.reset();
        device_.reset();
        fuse_.reset();
        sim_.Request(R"({"op": "detach", "udid": ")" + udid_ + "\"}");
    }
    LinkedDevice(const LinkedDevice&) = delete;
    LinkedDevice& operator=(const LinkedDevice&) = delete;

    bool ok() const { return ok_; }
    CAmdConnection& link() { return *link_; }
    bool Do(const std::string& op, const std::string& fields) { return sim_.Do(op, udid_, fields); }
    // The connection objects go as at detach; the mirror with the link.
    void Drop() {
        link_.reset();
        device_.reset();
        fuse_.reset();
    }

private:
    SimulatedDevice& sim_;
    std::string udid_;
    bool ok_ = false;
    std::unique_ptr<CiDevice> device_;
    std::unique_ptr<CiFuse> fuse_;
    std::unique_ptr<CAmdConnection> link_;
};

// Points the temporary folder at a fresh folder for the whole program.
inline const std::string& TestTempFolder() {
    static TempDir folder;
    static const bool pointed = setenv("TMPDIR", folder.path().c_str(), 1) == 0;
    EXPECT_TRUE(pointed);
    return folder.path();
}

// The user's private folder the device link works in.
inline std::string PrivateFolder() {
    return TestTempFolder() + "/harbex-" + std::to_string(getuid());
}

}  // namespace harbex::test
