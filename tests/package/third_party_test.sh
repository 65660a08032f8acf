#!/usr/bin/env bash
# scripts/third-party on bad input, without the network: apt-cache and
# apt-get are stand-ins first in PATH that answer as the source index would
# (a version listed or not; a download that works, fails, or brings a
# tarball whose content is not the pinned one), with small tarballs made
# here and pins that name them. A table of cases: what the stand-ins do, the
# expected exit status, the one line it must end with, and what the cache
# may hold afterwards (never a half-built target).
# Usage: third_party_test.sh SOURCE-DIR
set -uo pipefail
src=${1:?usage: third_party_test.sh SOURCE-DIR}
tp=$src/scripts/third-party
w=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$w"' EXIT

# Four tarballs with one top folder each, as Debian's .orig tarballs are,
# but not the real trees: a build from them fails at its first real step.
pkgs=(android-platform-external-boringssl curl nghttp2 brotli)
mkdir -p "$w/tarballs"
for p in "${pkgs[@]}"; do
  mkdir -p "$w/trees/$p-1.0"
  echo "$p" >"$w/trees/$p-1.0/README"
  tar -czf "$w/tarballs/${p}_1.0.orig.tar.gz" -C "$w/trees" "$p-1.0"
done
{
  for p in "${pkgs[@]}"; do
    echo "$p 1.0 ${p}_1.0.orig.tar.gz $(sha256sum "$w/tarballs/${p}_1.0.orig.tar.gz" | cut -d' ' -f1)"
  done
} >"$w/pins"

# The stand-ins read their behaviour from $w/mode: index (versions listed
# or none), download (ok, fail, corrupt).
mkdir -p "$w/bin"
cat >"$w/bin/apt-cache" <<SH
#!/bin/sh
. "$w/mode"
[ "\$1" = showsrc ] || exit 1
[ "\$index" = listed ] || exit 0
printf 'Package: %s\nVersion: 1.0-1\n\nPackage: %s\nVersion: 1.0-2+deb13u1\n\nPackage: %s\nVersion: 2.0-1\n' "\$2" "\$2" "\$2"
SH
cat >"$w/bin/apt-get" <<SH
#!/bin/sh
. "$w/mode"
echo "\$*" >>"$w/apt-get.calls"
pkgver=\$(for a in "\$@"; do case \$a in *=*) echo "\$a" ;; esac; done | tail -n 1)
pkg=\${pkgver%%=*}
case \$download in
  ok) cp "$w/tarballs/\${pkg}_1.0.orig.tar.gz" . ; echo "E: 404 for the .dsc" >&2; exit 100 ;;
  corrupt) echo broken >"\${pkg}_1.0.orig.tar.gz"; exit 0 ;;
  *) echo "E: Failed to fetch: Could not connect" >&2; exit 100 ;;
esac
SH
chmod +x "$w/bin/apt-cache" "$w/bin/apt-get"

fails=0
# name | index | download | exit | last line (fixed text) | arguments
check() {
  local name=$1 index=$2 download=$3 want_rc=$4 want_text=$5
  shift 5
  local cache=$w/c-$name out err rc ok=1 why=
  printf 'index=%s\ndownload=%s\n' "$index" "$download" >"$w/mode"
  out=$(PATH="$w/bin:$PATH" "$tp" --pins "$w/pins" --cache "$cache" -j 2 "$@" 2>"$w/err-$name")
  rc=$?
  err=$(cat "$w/err-$name")
  [ "$rc" = "$want_rc" ] || { ok=0; why="exit $rc, expected $want_rc"; }
  printf '%s\n' "$err" | tail -n 1 | grep -qF -- "$want_text" ||
    { ok=0; why="$why; last line is not '$want_text'"; }
  [ "$rc" = 0 ] || [ -z "$out" ] || { ok=0; why="$why; printed a prefix: $out"; }
  # Never a target folder after a failure; only the sources, locks, logs.
  local held
  held=$(ls -A "$cache" 2>/dev/null | grep -vE '^(\.lock-.*|failed-.*\.log|sources)$' | tr '\n' ' ')
  [ -z "$held" ] || { ok=0; why="$why; cache holds: $held"; }
  if [ $ok -eq 1 ]; then echo "ok   $name"; else
    echo "FAIL $name: $why"
    sed 's/^/    /' "$w/err-$name"
    fails=$((fails + 1))
  fi
}

check not-in-index none fail 1 "android-platform-external-boringssl 1.0 is not in Debian's source index and not cached" x86-64
check unreachable listed fail 1 "cannot download android-platform-external-boringssl_1.0.orig.tar.gz (android-platform-external-boringssl 1.0-2+deb13u1)" x86-64
check corrupt listed corrupt 1 "android-platform-external-boringssl_1.0.orig.tar.gz from Debian's source index has sha256" armhf
check fetched listed ok 0 "" --fetch-only
# The newest Debian revision of the pinned upstream version was asked for.
grep -q 'curl=1.0-2+deb13u1' "$w/apt-get.calls" || { echo "FAIL fetched: asked for $(tail -n 1 "$w/apt-get.calls")"; fails=$((fails + 1)); }
# Cached sources need no index and no download; the build from these
# stand-in trees fails at the patch, in one line, leaving no target.
mkdir -p "$w/c-half-way"
cp -r "$w/c-fetched/sources" "$w/c-half-way/sources"
check half-way none fail 1 "third-party: x86-64: third_party/curl-chrome131.patch does not apply to curl 1.0" x86-64
[ -s "$w/c-half-way/failed-x86-64.log" ] || [ -s "$w/err-half-way" ] || { echo "FAIL half-way: nothing to read"; fails=$((fails + 1)); }
check bad-target none fail 2 "unknown argument arm64" arm64
echo "$fails failing case(s)"
[ $fails -eq 0 ]
