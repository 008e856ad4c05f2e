// The registered transfer state, and what holds without one.
#include "TransferState.h"

#include <atomic>

namespace {

// Returned by DeviceTransfer while g_state is null, so its callers need no null check.
TransferState g_none;
std::atomic<TransferState*> g_state{nullptr};

}  // namespace

bool TransferState::Cancelled() {
    return false;
}

bool TransferState::IsTransferring() {
    return false;
}

void TransferState::SetCancel() {}

TransferState* SetTransferState(TransferState* state) {
    return g_state.exchange(state);
}

TransferState& DeviceTransfer() {
    // Loaded once, so the null test and the dereference see the same pointer even if
    // SetTransferState swaps it meanwhile.
    TransferState* state = g_state.load();
    return state ? *state : g_none;
}

bool DeviceCancelled() {
    return DeviceTransfer().Cancelled();
}
