# The glibc shim of the device build, exercised through the calls it
# redirects; built in the device build only, where it runs under qemu-arm
# on Debian's armhf libraries (scripts/cross-armhf).
if(TIDEWICK_DEVICE)
  tw_add_test(glibc_compat_test SOURCES glibc_compat_test.cpp)
else()
  # The GLib calls the device build gives in older API, against GLib's own
  # (which the device build cannot call: its header renames them).
  tw_add_test(glib_compat_test SOURCES glib_compat_test.cpp)
endif()
