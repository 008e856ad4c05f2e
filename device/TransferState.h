// The running transfer as the device link and the model see it: whether one
// runs, and its cancel flag. The application registers the one it owns
// (its transfer session, HarbexApp) while it exists; until then (and in
// programs without it) nothing runs and nothing is cancelled.
//
// The waits on the transfer and their stops (the rule of DeviceAppHooks.h):
// - the transfer's handshake (replace, copy-error and sync waits): given up
//   as a cancel once the window closes or is gone;
// - a detaching library's wait for the running transfer (~CXiPod): ends
//   with the transfer, which the detach and the close both cancel.
#pragma once

class TransferState {
public:
    virtual ~TransferState() = default;

    // True when the running transfer is to stop (the user cancelled, a
    // device went, the window closes). Any thread.
    virtual bool Cancelled();
    // Whether a transfer runs, and its cancel.
    virtual bool IsTransferring();
    virtual void SetCancel();
};

// Replaces the registered transfer state (null: none) and returns the one
// before; a state outlives its registration.
TransferState* SetTransferState(TransferState* state);
// The registered transfer state, or the one where nothing runs.
TransferState& DeviceTransfer();

// Cancelled of the registered transfer state.
bool DeviceCancelled();
