# The program and its folder libraries hold no code that only tests use.
set(harbex_shipped $<TARGET_FILE:harbex>)
foreach(layer ${HARBEX_LAYERS})
  list(APPEND harbex_shipped $<TARGET_FILE:${layer}>)
endforeach()
add_test(NAME test_shipped_symbols
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/test_shipped_symbols.py ${harbex_shipped})
set_tests_properties(test_shipped_symbols PROPERTIES ENVIRONMENT "${HARBEX_TEST_ENV}")
harbex_scaled_timeout(test_shipped_symbols SECONDS 120)
