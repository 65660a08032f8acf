# The threads kept and their file, on real files (no display needed).
tw_add_test(thread_cache_test SOURCES thread_cache_test.cpp)
