# The settings file on real files, and the text size it gives the screens
# (no display needed).
tw_add_test(settings_test SOURCES settings_test.cpp)
