# Property-list value tree and SysInfoExtended.
harbex_add_test(test_itdb_plist SOURCES test_itdb_plist.cpp LIBS ipoddb TIMEOUT 60)
harbex_add_test(test_itdb_sysinfo_extended SOURCES test_itdb_sysinfo_extended.cpp LIBS ipoddb TIMEOUT 60)
# The platform's reader and writer of whole property lists.
harbex_add_test(test_plist_read SOURCES test_plist_read.cpp LIBS harbex_plist_internal TIMEOUT 60)
# Both readers of property lists, and libplist's XML reader, on every list
# of the real fixtures and the fuzz corpora.
harbex_add_test(test_plist_agree SOURCES test_plist_agree.cpp LIBS harbex_plist ipoddb TIMEOUT 120)
