# The data directory's store: the line reader and the row tables, on real
# files in temporary directories.
tw_add_test(data_store_test SOURCES data_store_test.cpp)
