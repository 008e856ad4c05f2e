// Hands the database library the program's functions it calls back: the
// disk-mode iPod description reader. Called once at start-up, before any
// database is opened.
#pragma once

void InstallDatabaseCallbacks();
// Takes them back (tests; at shutdown after the last open has ended).
void RemoveDatabaseCallbacks();
