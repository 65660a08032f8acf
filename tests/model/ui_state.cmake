# The UI state file on real files (no display needed).
tw_add_test(ui_state_test SOURCES ui_state_test.cpp)
