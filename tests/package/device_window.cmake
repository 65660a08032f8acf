# The Kindle build's program started under qemu-arm on Xvfb: it must open
# its window under the device window manager's key-value title. Device
# builds only (scripts/cross-armhf runs it with the emulated tests); the
# screenshot helper comes from the native tools build.
if(TIDEWICK_DEVICE AND TARGET tidewick AND TARGET xshot)
  add_test(NAME device_window_test
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/device_window_test.sh $<TARGET_FILE:tidewick>
      ${PROJECT_BINARY_DIR}/tools/xshot/xshot ${PROJECT_BINARY_DIR}/device-window.png)
  set_tests_properties(device_window_test PROPERTIES LABELS package TIMEOUT 300)
endif()
