# The JSON reader: tables of answers, well-formed and broken.
tw_add_test(json_test SOURCES json_test.cpp)
