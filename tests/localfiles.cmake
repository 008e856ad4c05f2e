# Local files of the writers and readers: private folder, exclusive
# creation, complete writes, the finishing rename, bounded reads, the
# run's own names, the files made ahead for its folders.
harbex_add_test(test_temp_file SOURCES test_temp_file.cpp LIBS harbex_io TIMEOUT 60)
harbex_add_test(test_regular_file SOURCES test_regular_file.cpp LIBS harbex_io TIMEOUT 60)
harbex_add_test(test_made_names SOURCES test_made_names.cpp LIBS harbex_io TIMEOUT 60)
harbex_add_test(test_spare_files SOURCES test_spare_files.cpp LIBS harbex_io TIMEOUT 60)
harbex_add_test(test_copy_loop SOURCES test_copy_loop.cpp LIBS harbex_io TIMEOUT 60)
