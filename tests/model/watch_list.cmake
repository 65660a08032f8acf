# The watch list and its file, on real files in temporary directories.
tw_add_test(watch_list_test SOURCES watch_list_test.cpp)
