# The error sentences of the banner: the table and its formatting.
tw_add_test(error_text_test SOURCES error_text_test.cpp)
