# The application's handler of the database library's messages.
harbex_add_test(test_library_log SOURCES test_library_log.cpp LIBS harbex_ui ipoddb TIMEOUT 60)
