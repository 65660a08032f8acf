# The Kindle package's load-time gate (scripts/device-gate), on a table of
# tiny armhf programs and packages built by the test with the cross
# compiler; registered where the cross compiler is installed
# (scripts/deps armhf), in host builds only.
find_program(TW_ARMHF_CC arm-linux-gnueabihf-gcc)
if(TW_ARMHF_CC AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME device_gate_test
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/device_gate_test.sh ${PROJECT_SOURCE_DIR})
  set_tests_properties(device_gate_test PROPERTIES LABELS package TIMEOUT 600)
elseif(NOT CMAKE_CROSSCOMPILING)
  message(STATUS "device_gate_test left out: no arm-linux-gnueabihf-gcc (scripts/deps armhf)")
endif()
