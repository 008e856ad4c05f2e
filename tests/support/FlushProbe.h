// Records, in order, the calls that write a file's bytes, flush them, name
// a file or a folder, and flush a folder's entries, as the program makes
// them: the test executable defines those system calls itself (so every
// library in the process calls these) and passes each on to the C library.
// Only calls while the probe is armed are kept.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace harbex::test {

struct FlushEvent {
    enum Kind {
        Write,      // bytes written into file (dev, ino)
        FlushFile,  // fsync / fdatasync of file or folder (dev, ino)
        FlushAll,   // syncfs of the file system dev
        Name,       // a file (dev, ino) got the name path in folder (pdev, pino)
        MakeFolder, // the folder path (dev, ino) was made in (pdev, pino)
        Summary     // the run's summary was shown
    };
    explicit FlushEvent(Kind k, dev_t d = 0, ino_t i = 0, dev_t pd = 0, ino_t pi = 0, std::string p = {})
        : kind(k), dev(d), ino(i), pdev(pd), pino(pi), path(std::move(p)) {}

    Kind kind;
    dev_t dev = 0;
    ino_t ino = 0;
    dev_t pdev = 0;
    ino_t pino = 0;
    std::string path;
};

void ArmFlushProbe(bool armed);
// The events so far; clears them.
std::vector<FlushEvent> TakeFlushEvents();
void RecordSummary();

// Every rule broken by the events, for names below root: a name made
// before the last write of its bytes was flushed, a name or a folder whose
// entry was not flushed before the summary, a name made after it, or no
// summary. Empty when all hold.
std::vector<std::string> FlushOrderFaults(const std::vector<FlushEvent>& events, const std::string& root);

}  // namespace harbex::test
