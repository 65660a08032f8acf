# The users file: the users cache across restarts, on real files.
tw_add_test(users_file_test SOURCES users_file_test.cpp)
