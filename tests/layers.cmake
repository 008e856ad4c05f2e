# scripts/check-layers itself, run against small trees it is handed.
add_test(NAME test_check_layers
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/test_check_layers.py
    ${CMAKE_SOURCE_DIR}/scripts/check-layers)
set_tests_properties(test_check_layers PROPERTIES ENVIRONMENT "${HARBEX_TEST_ENV}")
harbex_scaled_timeout(test_check_layers SECONDS 120)
# The same file run bare under unittest, as a developer runs it.
add_test(NAME test_check_layers_bare
  COMMAND ${Python3_EXECUTABLE} -m unittest test_check_layers
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(test_check_layers_bare PROPERTIES ENVIRONMENT "${HARBEX_TEST_ENV};PYTHONDONTWRITEBYTECODE=1")
harbex_scaled_timeout(test_check_layers_bare SECONDS 120)
