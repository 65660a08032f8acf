# The small client utilities: cookie jar, retry backoff, log redaction.
tw_add_test(cookiejar_test SOURCES cookiejar_test.cpp)
tw_add_test(backoff_test SOURCES backoff_test.cpp)
tw_add_test(redact_test SOURCES redact_test.cpp)
