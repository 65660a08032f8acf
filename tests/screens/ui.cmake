# The e-ink UI: the pure layout, refresh and keyboard rules, then the real
# GTK window, each display test program on its own Xvfb (label "display"),
# tapped with xdotool.
tw_add_test(ui_refresh_test SOURCES refresh_test.cpp)
tw_add_test(ui_layout_test SOURCES layout_test.cpp)
tw_add_test(ui_keyboard_test SOURCES keyboard_test.cpp LABELS display)
tw_add_test(ui_screens_test SOURCES screens_test.cpp LABELS display)
tw_add_test(ui_taps_test SOURCES taps_test.cpp LABELS display)
tw_add_test(ui_sizes_test SOURCES sizes_test.cpp LABELS display)
