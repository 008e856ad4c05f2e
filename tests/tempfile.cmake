# Temporary files of the writers: private folder, exclusive creation,
# complete writes and the finishing rename.
harbex_add_test(test_temp_file SOURCES test_temp_file.cpp LIBS harbex_platform TIMEOUT 60)
