#!/usr/bin/env bash
# Table test of scripts/device-gate: each fixture is a tiny armhf program
# (or package) that shows one fault the gate must catch, or none, built as
# the device build would build it (the glibc shim with its --wrap list,
# static libstdc++); the table says whether the gate must pass it and a
# line it must print.
# Usage: device_gate_test.sh SOURCE-DIR
set -uo pipefail
src=${1:?usage: device_gate_test.sh SOURCE-DIR}
gate=$src/scripts/device-gate
w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
CC=arm-linux-gnueabihf-gcc
CXX=arm-linux-gnueabihf-g++

wrap=()
while read -r sym; do
  wrap+=("-Wl,--wrap=$sym")
done < <(grep -E '^[A-Za-z_]' "$src/compat/wrap.list")
oldlibs=(-Wl,--no-as-needed /lib/arm-linux-gnueabihf/libpthread.so.0 /lib/arm-linux-gnueabihf/libdl.so.2)
$CC -O2 -fPIC -c "$src/compat/glibc_compat.c" -o "$w/compat.o" || { echo "FAIL: shim does not build"; exit 1; }
shim=("$w/compat.o" "${wrap[@]}" "${oldlibs[@]}")

cat >"$w/plain.c" <<'C'
#include <stdio.h>
int main(void) { puts("hi"); return 0; }
C
cat >"$w/entropy.c" <<'C'
#include <unistd.h>
int main(void) { char b[8]; return getentropy(b, sizeof b); }
C
cat >"$w/stat.c" <<'C'
#define _FILE_OFFSET_BITS 64
#include <sys/stat.h>
int main(int c, char **v) { struct stat st; return stat(v[0], &st) + c - 1; }
C
cat >"$w/cxx.cpp" <<'C'
#include <stdexcept>
#include <string>
int main(int c, char **) { try { if (c) throw std::runtime_error(std::to_string(c)); } catch (...) {} return 0; }
C
cat >"$w/thread.c" <<'C'
#include <pthread.h>
static void *f(void *p) { return p; }
int main(void) { pthread_t t; pthread_create(&t, 0, f, 0); return pthread_join(t, 0); }
C
# Toolkit imports: one within GLib 2.28, one from GLib 2.52 (what the
# screens called before compat/glib_compat.h), one through the compat
# header as the device build includes it.
cat >"$w/glib-old.c" <<'C'
#include <glib.h>
int main(int c, char **v) { gchar *s = g_strdup(v[0]); g_free(s); return c - 1; }
C
cat >"$w/glib-new.c" <<'C'
#include <glib.h>
int main(int c, char **v) { gchar *s = g_utf8_make_valid(v[0], -1); g_free(s); return c - 1; }
C
glib=($(PKG_CONFIG_LIBDIR=/usr/lib/arm-linux-gnueabihf/pkgconfig pkg-config --cflags --libs glib-2.0))

b() {
  local out=$1
  shift
  "$@" -o "$w/$out" >"$w/$out.log" 2>&1 || { echo "BUILD FAILED: $out"; cat "$w/$out.log"; }
}
b plain $CC "$w/plain.c"
b entropy $CC "$w/entropy.c"
b entropy-shim $CC "$w/entropy.c" "${shim[@]}"
b stat $CC "$w/stat.c"
b stat-shim $CC "$w/stat.c" "${shim[@]}"
b cxx-dynamic $CXX "$w/cxx.cpp"
b cxx-static $CXX "$w/cxx.cpp" -static-libstdc++ -static-libgcc "${shim[@]}"
b thread $CC "$w/thread.c" -pthread
b thread-shim $CC "$w/thread.c" -pthread "${shim[@]}"
b ssl-dynamic $CC "$w/plain.c" "${shim[@]}" -Wl,--no-as-needed /usr/lib/arm-linux-gnueabihf/libssl.so.3
b glib-old $CC "$w/glib-old.c" "${shim[@]}" "${glib[@]}"
b glib-new $CC "$w/glib-new.c" "${shim[@]}" "${glib[@]}"
b glib-compat $CXX -include "$src/compat/glib_compat.h" -x c++ "$w/glib-new.c" -x none -static-libstdc++ -static-libgcc "${shim[@]}" "${glib[@]}"
# The symbol table of these fixtures, made as the project's is; and one
# that lacks them.
"$src/scripts/toolkit-symbols" "$w/glib-old" "$w/glib-new" "$w/glib-compat" >"$w/symbols.txt"
grep -v '^g_strdup ' "$w/symbols.txt" >"$w/symbols-short.txt"
b rpath $CC "$w/plain.c" "${shim[@]}" -Wl,-rpath,/mnt/us/lib
b origin-rpath $CC "$w/plain.c" "${shim[@]}" '-Wl,-rpath,$ORIGIN/../lib'
b runpath-mixed $CC "$w/plain.c" "${shim[@]}" '-Wl,--enable-new-dtags,-rpath,$ORIGIN/lib:/usr/lib'
b host-program cc "$w/plain.c"
# The same program with the ELF header's hard-float flag (EF_ARM_ABI_FLOAT_HARD,
# bit 10 of e_flags at byte 36) cleared: what a soft-float build looks like.
cp "$w/origin-rpath" "$w/soft-float"
flags=$(od -An -tx1 -j37 -N1 "$w/soft-float" | tr -d ' ')
printf "\\x$(printf '%02x' $((0x$flags & ~0x04)))" | dd of="$w/soft-float" bs=1 seek=37 conv=notrunc 2>/dev/null
# Packages: one that is fine, one with a bad second program, one carrying glibc.
mkdir -p "$w/pkg-good/extensions/tidewick/bin" "$w/pkg-bad/extensions/tidewick/bin" \
  "$w/pkg-libc/extensions/tidewick/lib"
cp "$w/cxx-static" "$w/pkg-good/extensions/tidewick/bin/tidewick"
echo '#!/bin/sh' >"$w/pkg-good/extensions/tidewick/bin/tidewick.sh"
cp "$w/cxx-static" "$w/pkg-bad/extensions/tidewick/bin/tidewick"
cp "$w/entropy" "$w/pkg-bad/extensions/tidewick/bin/helper"
cp "$w/cxx-static" "$w/pkg-libc/extensions/tidewick/lib/tidewick"
cp /lib/arm-linux-gnueabihf/libm.so.6 "$w/pkg-libc/extensions/tidewick/lib/libm.so.6"
for p in pkg-good pkg-bad pkg-libc; do
  (cd "$w/$p" && zip -q -r "$w/$p.zip" extensions)
done
echo "not a program" >"$w/text-file"

fails=0
# fixture | expect (pass/fail) | text the gate must print
while IFS='|' read -r name expect text; do
  table=$w/symbols.txt
  case $name in *@short) table=$w/symbols-short.txt; name=${name%@short} ;; esac
  [ -e "$w/$name" ] || { echo "FAIL $name: not built"; fails=$((fails + 1)); continue; }
  got=$(READELF=arm-linux-gnueabihf-readelf "$gate" --symbols "$table" "$w/$name" 2>&1)
  rc=$?
  ok=1
  if [ "$expect" = pass ] && [ $rc -ne 0 ]; then ok=0; fi
  if [ "$expect" = fail ] && [ $rc -ne 1 ]; then ok=0; fi
  if [ -n "$text" ] && ! printf '%s\n' "$got" | grep -qF -- "$text"; then ok=0; fi
  if [ $ok -eq 1 ]; then
    echo "ok   $name ($expect)"
  else
    echo "FAIL $name: expected $expect with '$text', got rc=$rc:"
    printf '%s\n' "$got" | sed 's/^/    /'
    fails=$((fails + 1))
  fi
done <<'TABLE'
plain|fail|symbol __libc_start_main@GLIBC_2.34
entropy|fail|symbol getentropy@GLIBC_2.25
entropy-shim|pass|max glibc version needed: GLIBC_2.4
stat|fail|symbol stat64@GLIBC_2.33
stat-shim|pass|PASS stat-shim
cxx-dynamic|fail|(link libstdc++ statically)
cxx-static|pass|PASS cxx-static
thread|fail|symbol pthread_create@GLIBC_2.34
thread-shim|pass|PASS thread-shim
ssl-dynamic|fail|NEEDED libssl.so.3 not in needed.allow
glib-old|pass|PASS glib-old
glib-new|fail|g_utf8_make_valid needs glib 2.52 > 2.28
glib-compat|pass|PASS glib-compat
glib-old@short|fail|g_strdup (glib) is not in symbols-short.txt
rpath|fail|rpath /mnt/us/lib outside $ORIGIN
origin-rpath|pass|PASS origin-rpath
runpath-mixed|fail|rpath /usr/lib outside $ORIGIN
host-program|fail|interpreter is not /lib/ld-linux-armhf.so.3
soft-float|fail|not hard-float EABI
pkg-good.zip|pass|PASS extensions/tidewick/bin/tidewick
pkg-bad.zip|fail|FAILED extensions/tidewick/bin/helper
pkg-libc.zip|fail|libm.so.6: the package must not carry glibc
text-file|fail|neither an ELF file nor a zip
TABLE
echo "$fails failing case(s)"
[ $fails -eq 0 ]
