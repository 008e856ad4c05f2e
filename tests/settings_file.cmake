# The settings file's folder and the move out of the home folder.
harbex_add_test(test_settings_file SOURCES test_settings_file.cpp LIBS harbex_ui TIMEOUT 60)
