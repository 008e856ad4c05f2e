// Registration of the program's callbacks with the database library.
#include "DatabaseCallbacks.h"

#include "CiPodsMac.h"
#include "itdb_device.h"

void InstallDatabaseCallbacks() {
    itdb_set_ext_sysinfo_func(&GetExtSysInfo);
}

void RemoveDatabaseCallbacks() {
    itdb_set_ext_sysinfo_func(nullptr);
}
