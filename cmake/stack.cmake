# The HTTPS stack every build links: libcurl with BoringSSL, nghttp2,
# brotli, zstd and zlib, all static in one object that scripts/third-party
# builds from Debian's source packages (third_party/) into its cache outside
# the clone. TIDEWICK_STACK_PREFIX names a prefix it made; left empty, the
# configure step runs scripts/third-party for this build's architecture
# (a cache hit after the first time; the first time needs the package
# registry and a few minutes).
# Sets TIDEWICK_STACK_LIB (the imported library tidewick_core links) and
# TIDEWICK_STACK_TLS_INCLUDE (BoringSSL's headers, for client/tls_profile.cpp
# only: the tests include OpenSSL's under the same names).
set(TIDEWICK_STACK_PREFIX "" CACHE PATH
  "HTTPS stack prefix made by scripts/third-party (empty: run it at configure time)")

if(NOT TIDEWICK_STACK_PREFIX)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    set(tw_stack_target armhf)
  else()
    set(tw_stack_target x86-64)
  endif()
  message(STATUS "HTTPS stack: scripts/third-party ${tw_stack_target}")
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/third-party ${tw_stack_target}
    OUTPUT_VARIABLE tw_stack_out ERROR_VARIABLE tw_stack_err RESULT_VARIABLE tw_stack_rc
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT tw_stack_rc EQUAL 0)
    string(REGEX REPLACE ".*\n([^\n]+)\n?$" "\\1" tw_stack_last "\n${tw_stack_err}")
    message(FATAL_ERROR "${tw_stack_last}")
  endif()
  string(REGEX REPLACE ".*\n" "" tw_stack_out "${tw_stack_out}")
  set(TIDEWICK_STACK_PREFIX ${tw_stack_out} CACHE PATH "" FORCE)
endif()

set(tw_stack_archive ${TIDEWICK_STACK_PREFIX}/lib/libtidewick-stack.a)
if(NOT EXISTS ${tw_stack_archive} OR NOT EXISTS ${TIDEWICK_STACK_PREFIX}/include/curl/curl.h)
  message(FATAL_ERROR "TIDEWICK_STACK_PREFIX=${TIDEWICK_STACK_PREFIX} holds no HTTPS stack "
    "(run scripts/third-party)")
endif()
find_package(Threads REQUIRED)
add_library(tw_https_stack STATIC IMPORTED)
# curl's headers come before any of Debian's. libcurl's resolver threads
# need pthreads.
set_target_properties(tw_https_stack PROPERTIES
  IMPORTED_LOCATION ${tw_stack_archive}
  INTERFACE_INCLUDE_DIRECTORIES ${TIDEWICK_STACK_PREFIX}/include
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES Threads::Threads)
set(TIDEWICK_STACK_LIB tw_https_stack)
set(TIDEWICK_STACK_TLS_INCLUDE ${TIDEWICK_STACK_PREFIX}/include/tls)
message(STATUS "HTTPS stack (static): ${TIDEWICK_STACK_PREFIX}")
