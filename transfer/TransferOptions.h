// The timings and the copy step of a transfer run. The application runs
// with these values; tests and benchmarks hand in their own when they make
// the thread.
#pragma once

#include <cstddef>

#include "CopyLoop.h"

struct TransferOptions {
    // The pause before the iTunes summary (ms).
    unsigned summaryPauseMs = 1000;
    // How long a failed copy from an iOS device waits for the device's
    // detach before it stops the run itself (ms).
    int detachWaitMs = 30000;
    // Bytes per copy step of a local file; the file progress moves by these
    // steps.
    size_t copyStep = harbex::io::kLocalCopyStep;
    // How long the window may leave the run's progress unhandled before the
    // song loop waits for it, and how often at most the loop looks (ms);
    // meanwhile, progress is coalesced.
    int paceMs = 20;
    // The least time between two progress posts (ms): values that come
    // faster wait, and a later one replaces them; a file the window shows
    // short of its end gets its 100 at once all the same.
    int progressGapMs = 10;
    // How long the run's first finished file may wait for its name before
    // the batch is due (ms); the batch's own when negative.
    int batchAgeMs = -1;
};
