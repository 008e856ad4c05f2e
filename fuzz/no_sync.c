/* Linked into every fuzz target. What the code under test writes is
 * scratch that goes with the run, yet its writers sync each file they
 * finish: a disk flush a run, the larger part of a run's time. */
#include <unistd.h>

int
fsync (int fd)
{
    (void) fd;
    return 0;
}

int
fdatasync (int fd)
{
    (void) fd;
    return 0;
}
