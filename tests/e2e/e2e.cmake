# End-to-end tests of the real tidewick executable. They need a build whose
# Web API base is the loopback fake workspace on its fixed port (scripts/test
# configures that) and take that port under a resource lock.
if(TIDEWICK_API_BASE STREQUAL "http://127.0.0.1:47811/api/" AND TARGET tidewick)
  foreach(t run setup touch workspace sizes panels)
    tw_add_test(e2e_${t}_test SOURCES ${t}_test.cpp app.cpp LABELS "display;e2e"
      PROPERTIES RESOURCE_LOCK loopback_47811 TIMEOUT 900)
    add_dependencies(e2e_${t}_test tidewick fake_slack fake_backend xshot xclose)
  endforeach()
  # The setup test derives lookup ids with the fake backend's OpenSSL code.
  target_sources(e2e_setup_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../tools/fake_backend/seal.cpp)
  # Its own link of OpenSSL: the program's HTTPS stack (BoringSSL) has none.
  target_link_libraries(e2e_setup_test PRIVATE OpenSSL::Crypto)
else()
  message(STATUS "End-to-end tests need -DTIDEWICK_API_BASE=http://127.0.0.1:47811/api/")
endif()
