# The model layer: the store, the cache file and the UI state file, on real
# files in temporary directories.
tw_add_test(model_test SOURCES model_test.cpp)
tw_add_test(cache_test SOURCES cache_test.cpp)
