# The directory of the user's conversations (no files, no network).
tw_add_test(directory_test SOURCES directory_test.cpp)
