# scripts/third-party on bad input (not in the source index, the registry
# unreachable, a corrupt tarball, a build failing half-way), with stand-ins
# for apt-cache and apt-get: no network, no real build.
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME third_party_test
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/third_party_test.sh ${PROJECT_SOURCE_DIR})
  set_tests_properties(third_party_test PROPERTIES LABELS package TIMEOUT 300)
endif()
