# The draft file on real files (no display needed).
tw_add_test(draft_test SOURCES draft_test.cpp)
