#!/usr/bin/env bash
# scripts/third-party on bad input, with small stand-in archives in a
# temporary folder (no real build): no archives is one line and the stock
# layer; a missing or corrupt archive is a one-line error naming the file;
# a build that fails half-way leaves no target in the cache. A table of
# cases: arguments, the archives present, the expected exit status, the
# line it must print, and what the cache may hold afterwards.
# Usage: third_party_test.sh SOURCE-DIR
set -uo pipefail
src=${1:?usage: third_party_test.sh SOURCE-DIR}
tp=$src/scripts/third-party
w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
names=(curl-impersonate-2.1.0.tar.xz curl-8_21_0.tar.xz boringssl-156c7b75ae9b.tar.xz
       nghttp2-1.63.0.tar.xz brotli-1.2.0.tar.xz)

# Fills $w/a-<case> with the named stand-ins ("x" in every one).
stand_ins() {
  local dir=$w/a-$1
  shift
  mkdir -p "$dir"
  for n in "$@"; do echo x >"$dir/$n"; done
}
stand_ins empty
stand_ins all "${names[@]}"
stand_ins no-curl "${names[@]:0:1}" "${names[@]:2}"
# Pins that these stand-ins match: their sha256 is right, their content is
# no tar archive, so the build fails after it has started.
x_sum=$(echo x | sha256sum | cut -d' ' -f1)
for n in "${names[@]}"; do echo "$x_sum  $n"; done >"$w/pins-x"

fails=0
check() {
  local name=$1 want_rc=$2 want_text=$3 want_cache=$4
  shift 4
  local cache=$w/c-$name out err rc
  out=$(env -u TIDEWICK_THIRD_PARTY "$tp" --cache "$cache" "$@" 2>"$w/err-$name")
  rc=$?
  err=$(cat "$w/err-$name")
  local ok=1 why=
  [ "$rc" = "$want_rc" ] || { ok=0; why="exit $rc, expected $want_rc"; }
  printf '%s\n' "$err" | grep -qF -- "$want_text" || { ok=0; why="$why; no line '$want_text'"; }
  if [ "$want_rc" != 0 ] || [ "$want_cache" = none ]; then
    [ -z "$out" ] || { ok=0; why="$why; printed a prefix: $out"; }
  fi
  # What the cache holds: no target folder, only locks and failure logs.
  local held
  held=$(ls -A "$cache" 2>/dev/null | grep -vE '^(\.lock-.*|failed-.*\.log)$' | tr '\n' ' ')
  [ -z "$held" ] || { ok=0; why="$why; cache holds: $held"; }
  if [ "$want_cache" = failure-log ] && [ ! -s "$cache/failed-x86-64.log" ]; then
    ok=0
    why="$why; no failure log"
  fi
  # The error is the last line, and says it all.
  if [ "$rc" = 1 ] && ! printf '%s\n' "$err" | tail -n 1 | grep -qF -- "$want_text"; then
    ok=0
    why="$why; the last line is not the error"
  fi
  if [ $ok -eq 1 ]; then echo "ok   $name"; else
    echo "FAIL $name: $why"
    printf '%s\n' "$err" | sed 's/^/    /'
    fails=$((fails + 1))
  fi
}

# name | exit | line on standard error | cache afterwards | arguments
check no-dir 0 "no archives for x86-64 in (none given" none x86-64
check empty-dir 0 "no archives for armhf in $w/a-empty: building with the stock libcurl layer" \
  none --archives "$w/a-empty" armhf
check no-glibc 0 "no archives for glibc-armhf in $w/a-all: no glibc 2.20 root" \
  none --archives "$w/a-all" glibc-armhf
check corrupt 1 "corrupt archive $w/a-all/curl-impersonate-2.1.0.tar.xz" \
  none --archives "$w/a-all" x86-64
check missing 1 "missing archive $w/a-no-curl/curl-8_21_0.tar.xz" \
  none --archives "$w/a-no-curl" x86-64
check half-way 1 "third-party: unpacking curl-impersonate-2.1.0.tar.xz failed" failure-log --pins "$w/pins-x" --archives "$w/a-all" x86-64
check bad-target 2 "unknown argument arm64" none arm64
echo "$fails failing case(s)"
[ $fails -eq 0 ]
