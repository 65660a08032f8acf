# Cross build for 32-bit ARM hard-float Linux (Debian's armhf) on a Debian
# amd64 machine with multiarch: the compilers come from
# crossbuild-essential-armhf, the libraries and their pkg-config files from
# the :armhf -dev packages in /usr/lib/arm-linux-gnueabihf, headers from
# /usr/include (arch-specific parts in /usr/include/arm-linux-gnueabihf).
# Programs built here run on the build machine through qemu-arm, which finds
# the armhf loader and libraries at their multiarch paths.
#
# Use: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake ...
# (scripts/cross-armhf does this and installs the packages first).

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

set(TW_ARMHF_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${TW_ARMHF_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TW_ARMHF_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TW_ARMHF_TRIPLE})
# Without -Wno-psabi GCC notes, for each std::map iterator passed by value,
# that its ARM calling convention changed in GCC 7.1; nothing here links code
# built by an older GCC.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# Multiarch keeps both architectures under one root ("/"), so no find root
# path is set: CMAKE_LIBRARY_ARCHITECTURE makes find_library and
# find_package look in the armhf subdirectories. Never pick up an amd64 library from the plain /usr/lib/<host triple>.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)

# pkg-config must read only the armhf .pc files (GTK+ 2, cpp-httplib) and the
# architecture-independent ones.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${TW_ARMHF_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# add_test() and try_run() run target programs through the emulator.
find_program(TW_QEMU_ARM qemu-arm)
if(TW_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TW_QEMU_ARM})
endif()
