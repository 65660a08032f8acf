# Device integration: the power watchdog and the first-run setup flow.
tw_add_test(power_test SOURCES power_test.cpp)

# The setup flow's tests seal blobs with the fake backend's OpenSSL code.
# The loopback program also starts the fake backend and the fake workspace.
tw_add_test(setup_flow_test
  SOURCES setup_flow_test.cpp ../../tools/fake_backend/seal.cpp
  LIBS OpenSSL::Crypto)
tw_add_test(setup_flow_loopback_test
  SOURCES setup_flow_loopback_test.cpp ../../tools/fake_backend/seal.cpp
  LIBS OpenSSL::Crypto)
foreach(t setup_flow_test setup_flow_loopback_test)
  target_compile_definitions(${t} PRIVATE TW_EXPECTED_BACKEND_URL="${TIDEWICK_BACKEND_URL}")
endforeach()
foreach(tool fake_backend fake_slack)
  if(TARGET ${tool})
    add_dependencies(setup_flow_loopback_test ${tool})
  endif()
endforeach()
