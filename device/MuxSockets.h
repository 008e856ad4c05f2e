// The multiplexer sockets that libimobiledevice opens to each device. The
// program stands between libimobiledevice and libusbmuxd for the connect
// and the disconnect, so that it knows every open socket, and can cut
// (shut down) those of a silent device: libimobiledevice's blocked receive
// then returns at once instead of after its own 30 s.
#pragma once

#include <libimobiledevice/libimobiledevice.h>

#include <cstdint>
#include <functional>

// Shuts down every open socket to the device of this multiplexer handle.
// The sockets stay open (their owners close them); every later read or
// write on them fails at once. Any thread.
void CutMuxSockets(uint32_t deviceHandle);
// The same for every open socket, to any device: the program ends, and no
// device call may hold its shutdown.
void CutAllMuxSockets();
// The cut a device deadline runs for this device: CutMuxSockets of its
// handle, or CutAllMuxSockets when it has none.
std::function<void()> CutDevice(idevice_t device);
// Number of open sockets to that device (for the tests).
int OpenMuxSockets(uint32_t deviceHandle);
