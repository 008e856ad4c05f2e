# Database signatures: HashInfo derivation and the signers over any bytes.
harbex_add_fuzzer(fuzz_itdb_hash
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_itdb_hash.c
  LIBS ipoddb
  SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/hash_builder.py seeds)
