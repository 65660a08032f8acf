# Device integration: the power watchdog and the first-run setup flow.
tw_add_test(power_test SOURCES power_test.cpp)

# The setup flow's tests seal blobs with the fake backend's OpenSSL code and
# start the fake backend itself.
tw_add_test(setup_flow_test
  SOURCES setup_flow_test.cpp ../../tools/fake_backend/seal.cpp
  LIBS OpenSSL::Crypto)
target_compile_definitions(setup_flow_test PRIVATE
  TW_EXPECTED_BACKEND_URL="${TIDEWICK_BACKEND_URL}")
if(TARGET fake_backend)
  add_dependencies(setup_flow_test fake_backend)
endif()
