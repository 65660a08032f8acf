# The glibc shim of the device build, exercised through the calls it
# redirects; built in the device build only, where it runs under qemu-arm
# on Debian's armhf root and on the glibc 2.20 root (scripts/cross-armhf).
if(TIDEWICK_DEVICE)
  tw_add_test(glibc_compat_test SOURCES glibc_compat_test.cpp)
endif()
