// Hands the database library the program's functions it calls back: the
// disk-mode iPod description reader and the file readers with the device
// deadline. Called once at start-up, before any database is opened.
#pragma once

#include <functional>

// stop, asked while a read waits on a silent volume, gives that read up
// (the program's close).
void InstallDatabaseCallbacks(std::function<bool()> stop = {});
// A read of this thread that met the deadline makes its later reads fail
// at once; this starts them afresh (at the start of each attach).
void BeginDatabaseReads();
// Takes them back (tests; at shutdown after the last open has ended).
void RemoveDatabaseCallbacks();
