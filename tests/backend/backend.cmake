# The provisioning backend (backend/): its logic and its server on loopback
# ports in GoogleTest; the helper page in Debian's Chromium driven by
# playwright-core; and first-run setup end to end with the real device
# program under Xvfb.
if(NOT TARGET tidewick_backend)
  return()
endif()

# The compressed-body probes build their bombs with brotli and zlib, which
# cpp-httplib's package brings.
pkg_check_modules(TW_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
find_package(ZLIB REQUIRED)
tw_add_test(backend_test
  SOURCES backend_test.cpp backend_support.cpp ../../tools/fake_backend/seal.cpp
  LIBS tidewick_backend OpenSSL::Crypto PkgConfig::TW_BROTLIENC ZLIB::ZLIB)
target_compile_definitions(backend_test PRIVATE TW_BACKEND_EXE="$<TARGET_FILE:tidewick-backend>")
add_dependencies(backend_test tidewick-backend)

# The browser tests need Debian's chromium, node and the npm packages of
# tests/backend/browser (npm ci there); without them they are left out.
set(TW_BROWSER_DIR ${CMAKE_CURRENT_LIST_DIR}/browser)
find_program(TW_NODE node)
find_program(TW_CHROMIUM chromium PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT TW_NODE OR NOT TW_CHROMIUM OR NOT EXISTS ${TW_BROWSER_DIR}/node_modules/playwright-core)
  message(STATUS "Browser tests of the helper page left out: they need chromium and node "
                 "(scripts/deps web) and `npm ci` in tests/backend/browser")
  return()
endif()

add_test(NAME backend_page_test
  COMMAND ${TW_NODE} --test ${TW_BROWSER_DIR}/page.test.mjs
  WORKING_DIRECTORY ${TW_BROWSER_DIR})
set_tests_properties(backend_page_test PROPERTIES
  ENVIRONMENT "TIDEWICK_BACKEND=$<TARGET_FILE:tidewick-backend>;TIDEWICK_CHROMIUM=${TW_CHROMIUM}"
  LABELS "browser" TIMEOUT 300)

# First-run setup end to end: the page in Chromium, the test build of the
# backend (it tells the test which code the device polls with) and the
# real program under Xvfb against the loopback fake workspace.
if(TIDEWICK_API_BASE STREQUAL "http://127.0.0.1:47811/api/" AND TARGET tidewick
   AND TARGET tidewick-backend-testhooks)
  tw_add_test(backend_e2e_test
    SOURCES backend_e2e_test.cpp backend_support.cpp ../e2e/app.cpp
            ../../tools/fake_backend/seal.cpp
    LIBS OpenSSL::Crypto
    LABELS "display;e2e;browser"
    PROPERTIES RESOURCE_LOCK loopback_47811 TIMEOUT 600)
  target_compile_definitions(backend_e2e_test PRIVATE
    TW_BACKEND_TESTHOOKS_EXE="$<TARGET_FILE:tidewick-backend-testhooks>"
    TW_NODE="${TW_NODE}"
    TW_CHROMIUM="${TW_CHROMIUM}"
    TW_BROWSER_DIR="${TW_BROWSER_DIR}")
  add_dependencies(backend_e2e_test tidewick tidewick-backend-testhooks fake_slack xshot xclose)
else()
  message(STATUS "Setup end-to-end test needs -DTIDEWICK_API_BASE=http://127.0.0.1:47811/api/")
endif()
