# The loopback fake workspace (tools/fake_slack) and the FakeSlack support
# class: every test that links tw_test_support may start the fake, so the
# support library gets cpp-httplib and a build dependency on the binary.
if(NOT TARGET PkgConfig::HTTPLIB)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
endif()
target_link_libraries(tw_test_support PUBLIC PkgConfig::HTTPLIB)
if(TARGET fake_slack)
  add_dependencies(tw_test_support fake_slack)
  tw_add_test(fake_slack_test SOURCES fake_slack_test.cpp)
endif()
