# The Kindle build (TIDEWICK_DEVICE=ON, with cmake/armhf-toolchain.cmake):
# every program of the build is linked so that hard-float Kindle firmware
# (glibc 2.20, a GCC 4.9-era libstdc++, GTK+ 2.24) loads it:
#   - libstdc++ and libgcc static;
#   - the glibc shim (compat/glibc_compat.c) with --wrap for every symbol in
#     compat/wrap.list, and libpthread.so.0 and libdl.so.2 kept as NEEDED;
#   - GLib, Pango and GdkPixbuf limited at compile time to the API of the
#     versions below: a newer function is an error, not a symbol the device
#     lacks at run time;
#   - the window title in the device window manager's key-value form;
#   - the CA bundle found beside the program, where the package puts it.
# scripts/device-gate checks the result.
if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  message(FATAL_ERROR "TIDEWICK_DEVICE needs the armhf toolchain (cmake/armhf-toolchain.cmake)")
endif()

# API ceilings: what the firmware's toolkit surely has. Its pkg-config files
# claim GLib 2.82 and Pango 1.54, but those are claims: the program is held
# to GLib 2.28, GTK+ 2.24 (GTK+ 2's last API; it has no ceiling macros) and
# Pango 1.24, and GdkPixbuf of the GTK+ 2.24 era. A newer function is a
# compile error here; compat/glib_compat.h gives the few newer GLib calls
# the program makes in the older API; scripts/device-gate checks every
# toolkit import of the result against the versions that introduced it.
set(TW_DEVICE_GLIB_API GLIB_VERSION_2_28)
set(TW_DEVICE_PANGO_API PANGO_VERSION_1_24)
set(TW_DEVICE_PIXBUF_API GDK_PIXBUF_VERSION_2_24)

# Full-screen application without the status bar (PC:N), named by a
# reverse-domain id, as the Kindle's awesome window manager reads titles.
set(TW_DEVICE_WINDOW_TITLE "L:A_N:application_ID:org.tidewick.kindle_PC:N")
# Relative to the directory of the program (extensions/tidewick/bin).
set(TW_DEVICE_CA_BUNDLE "../etc/ca-certificates.crt")

add_compile_definitions(
  GLIB_VERSION_MIN_REQUIRED=${TW_DEVICE_GLIB_API}
  GLIB_VERSION_MAX_ALLOWED=${TW_DEVICE_GLIB_API}
  PANGO_VERSION_MIN_REQUIRED=${TW_DEVICE_PANGO_API}
  PANGO_VERSION_MAX_ALLOWED=${TW_DEVICE_PANGO_API}
  GDK_PIXBUF_VERSION_MIN_REQUIRED=${TW_DEVICE_PIXBUF_API}
  GDK_PIXBUF_VERSION_MAX_ALLOWED=${TW_DEVICE_PIXBUF_API})
# A function newer than the ceiling is declared "deprecated": make it fail.
add_compile_options(-Werror=deprecated-declarations
  "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${PROJECT_SOURCE_DIR}/compat/glib_compat.h>")

add_library(tw_glibc_compat STATIC ${PROJECT_SOURCE_DIR}/compat/glibc_compat.c)
set_target_properties(tw_glibc_compat PROPERTIES POSITION_INDEPENDENT_CODE ON)

file(STRINGS ${PROJECT_SOURCE_DIR}/compat/wrap.list tw_wrapped REGEX "^[A-Za-z_]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/compat/wrap.list)
foreach(sym ${tw_wrapped})
  add_link_options(LINKER:--wrap=${sym})
endforeach()
add_link_options(-static-libstdc++ -static-libgcc)

# Every program made after this point links the shim; the multiarch paths
# name the sonames directly (-lpthread would find glibc 2.36's empty
# libpthread.a and leave no NEEDED entry).
set(tw_multiarch /lib/${CMAKE_LIBRARY_ARCHITECTURE})
# Everything after them is linked only when used: the program then asks
# the device only for the GTK+ 2 libraries it calls, not for everything
# gtk+-2.0.pc names, and a test program that draws nothing needs no GTK.
link_libraries(tw_glibc_compat
  -Wl,--no-as-needed ${tw_multiarch}/libpthread.so.0 ${tw_multiarch}/libdl.so.2 -Wl,--as-needed)
