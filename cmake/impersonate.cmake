# Which libcurl the program links: libcurl-impersonate when
# TIDEWICK_IMPERSONATE_PREFIX names a prefix that scripts/third-party built
# (the real chrome131 profile: BoringSSL, nghttp2, brotli, zstd and zlib,
# all static and private to one object), else Debian's libcurl with our own
# stand-in profile (client/impersonate.cpp, on OpenSSL).
# Sets TIDEWICK_CURL_LIBS (what tidewick_core links) and
# TIDEWICK_HAVE_IMPERSONATE (1 or 0).
set(TIDEWICK_IMPERSONATE_PREFIX "" CACHE PATH
  "libcurl-impersonate prefix from scripts/third-party (empty: stock libcurl)")

if(TIDEWICK_IMPERSONATE_PREFIX)
  set(tw_imp_lib ${TIDEWICK_IMPERSONATE_PREFIX}/lib/libcurl-impersonate-all.a)
  if(NOT EXISTS ${tw_imp_lib} OR NOT EXISTS ${TIDEWICK_IMPERSONATE_PREFIX}/include/curl/curl.h)
    message(FATAL_ERROR "TIDEWICK_IMPERSONATE_PREFIX=${TIDEWICK_IMPERSONATE_PREFIX} holds no "
      "libcurl-impersonate build (run scripts/third-party)")
  endif()
  find_package(Threads REQUIRED)
  add_library(tw_curl_impersonate STATIC IMPORTED)
  # The headers come before Debian's libcurl headers: they declare
  # curl_easy_impersonate. BoringSSL's C++ parts need libstdc++, which every
  # program here links anyway.
  set_target_properties(tw_curl_impersonate PROPERTIES
    IMPORTED_LOCATION ${tw_imp_lib}
    INTERFACE_INCLUDE_DIRECTORIES ${TIDEWICK_IMPERSONATE_PREFIX}/include
    INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
    INTERFACE_LINK_LIBRARIES "Threads::Threads;${CMAKE_DL_LIBS}")
  message(STATUS "libcurl-impersonate (static): ${TIDEWICK_IMPERSONATE_PREFIX}")
  set(TIDEWICK_CURL_LIBS tw_curl_impersonate)
  set(TIDEWICK_HAVE_IMPERSONATE 1)
else()
  find_package(CURL REQUIRED)
  message(STATUS "stock libcurl with our chrome131 stand-in: ${CURL_LIBRARIES}")
  # The stand-in shapes the TLS handshake through OpenSSL's context.
  set(TIDEWICK_CURL_LIBS CURL::libcurl OpenSSL::SSL OpenSSL::Crypto)
  set(TIDEWICK_HAVE_IMPERSONATE 0)
endif()
