# UI state file, quote cache and the regrab test (no display needed).
tw_add_test(ui_state_test SOURCES ui_state_test.cpp)
