# The KUAL extension zip: scripts/package run on this build's own tidewick,
# then the unpacked files checked (needs zip, unzip, readelf and sh). Device
# builds only (the armhf test build, under qemu-arm): the package takes
# nothing but a program its load-time gate passes.
if(TARGET tidewick AND TIDEWICK_DEVICE)
  tw_add_test(package_test SOURCES package_test.cpp LABELS package)
  add_dependencies(package_test tidewick)
  target_compile_definitions(package_test PRIVATE
    TW_TIDEWICK_BINARY="$<TARGET_FILE:tidewick>"
    TW_STACK_PREFIX="${TIDEWICK_STACK_PREFIX}"
    TW_PROJECT_VERSION="${PROJECT_VERSION}")
endif()
