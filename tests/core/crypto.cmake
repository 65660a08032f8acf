# Crypto primitives: published vectors and edge cases, and differential
# checks against OpenSSL (used by the tests only, never by the product).
tw_add_test(crypto_test SOURCES crypto_test.cpp crypto_openssl_test.cpp LIBS OpenSSL::Crypto)
