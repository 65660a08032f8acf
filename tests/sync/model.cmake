# The conversation model: store, cache file, JSON scanning and merging.
tw_add_test(model_test SOURCES model_test.cpp)
tw_add_test(cache_test SOURCES cache_test.cpp)
