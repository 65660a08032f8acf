# Service client: the HTTPS transport and its browser profile, the Web API
# call with its wrappers, and the users cache.
find_package(ZLIB REQUIRED)
if(TIDEWICK_DEVICE)
  # Static there, as the device program has it: nothing but glibc and the
  # allowed libraries.
  find_library(TW_ZLIB_STATIC libz.a REQUIRED)
  tw_add_test(http_test SOURCES http_test.cpp LIBS ${TW_ZLIB_STATIC})
else()
  tw_add_test(http_test SOURCES http_test.cpp LIBS ZLIB::ZLIB)
endif()
tw_add_test(impersonate_test SOURCES impersonate_test.cpp)
tw_add_test(slack_test SOURCES slack_test.cpp)
tw_add_test(users_cache_test SOURCES users_cache_test.cpp)
# The Web API tests run against the loopback fake workspace.
if(TARGET fake_slack)
  add_dependencies(slack_test fake_slack)
endif()
