# The database write path: writer, sort indexes, SQLite and shuffle
# databases, copying to a device; checked by the independent reader of
# tests/peers, Python's sqlite3 and the openssl command line.
harbex_add_test(test_itdb_write
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_itdb_write.cpp
  LIBS ipoddb
  TIMEOUT 540)
