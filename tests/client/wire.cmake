# What the transport sends on the wire, read by a loopback TLS server in the
# test (OpenSSL, tests only): JA4 and the HTTP/2 fingerprint, certificate
# verification, and the fingerprint calculator's own tests.
tw_add_test(wire_test SOURCES wire_test.cpp fingerprint.cpp
  LIBS OpenSSL::SSL OpenSSL::Crypto)
tw_add_test(fingerprint_test SOURCES fingerprint_test.cpp fingerprint.cpp
  LIBS OpenSSL::Crypto)
