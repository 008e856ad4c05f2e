# iTunes transfer: the library stand-in behind the bridge, and whole
# transfers to iTunes over the recording and library stand-ins.
harbex_add_test(test_itunes_library SOURCES test_itunes_library.cpp
  LIBS harbex_transfer harbex_ui harbex_library harbex_platform TIMEOUT 120)
