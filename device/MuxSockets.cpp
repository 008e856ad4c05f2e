// Keeps the open multiplexer sockets by device: usbmuxd_connect and
// usbmuxd_disconnect defined here take the place of libusbmuxd's for
// libimobiledevice, and call them.
#include "MuxSockets.h"

#include <dlfcn.h>
#include <sys/socket.h>

#include <map>
#include <mutex>

namespace {

using ConnectCall = int (*)(uint32_t, unsigned short);
using DisconnectCall = int (*)(int);

// Both never destroyed: libimobiledevice may disconnect while the process
// ends.
std::mutex& SocketsLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

// Open socket -> device handle. A socket leaves the map before it is
// closed, under the lock a cut holds: a cut never reaches a reused number.
std::map<int, uint32_t>& Sockets() {
    static auto* sockets = new std::map<int, uint32_t>;
    return *sockets;
}

template <typename Call>
Call Next(const char* name) {
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int usbmuxd_connect(const uint32_t handle, const unsigned short tcp_port) {
    static const ConnectCall next = Next<ConnectCall>("usbmuxd_connect");
    if (!next)
        return -1;
    const int fd = next(handle, tcp_port);
    if (fd >= 0) {
        std::lock_guard<std::mutex> lock(SocketsLock());
        Sockets()[fd] = handle;
    }
    return fd;
}

extern "C" int usbmuxd_disconnect(int sfd) {
    static const DisconnectCall next = Next<DisconnectCall>("usbmuxd_disconnect");
    std::lock_guard<std::mutex> lock(SocketsLock());
    Sockets().erase(sfd);
    return next ? next(sfd) : -1;
}

void CutMuxSockets(uint32_t deviceHandle) {
    std::lock_guard<std::mutex> lock(SocketsLock());
    for (const auto& [fd, handle] : Sockets())
        if (handle == deviceHandle)
            shutdown(fd, SHUT_RDWR);
}

void CutAllMuxSockets() {
    std::lock_guard<std::mutex> lock(SocketsLock());
    for (const auto& entry : Sockets())
        shutdown(entry.first, SHUT_RDWR);
}

std::function<void()> CutDevice(idevice_t device) {
    uint32_t handle = 0;
    if (!device || idevice_get_handle(device, &handle) != IDEVICE_E_SUCCESS)
        return [] { CutAllMuxSockets(); };
    return [handle] { CutMuxSockets(handle); };
}

int OpenMuxSockets(uint32_t deviceHandle) {
    std::lock_guard<std::mutex> lock(SocketsLock());
    int count = 0;
    for (const auto& entry : Sockets())
        count += entry.second == deviceHandle;
    return count;
}
