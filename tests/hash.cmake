# Database signatures: AES, hash72 and the HashInfo file, hash58, hashAB.
harbex_add_test(test_itdb_hash
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_itdb_hash.cpp
  LIBS ipoddb_internal
  TIMEOUT 120)
