# Property-list value tree and SysInfoExtended.
harbex_add_test(test_itdb_plist SOURCES test_itdb_plist.cpp LIBS ipoddb TIMEOUT 60)
harbex_add_test(test_itdb_sysinfo_extended SOURCES test_itdb_sysinfo_extended.cpp LIBS ipoddb TIMEOUT 60)
