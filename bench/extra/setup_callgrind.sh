#!/usr/bin/env bash
# Instructions executed by the key derivation of one first-run redeem
# (PBKDF2-HMAC-SHA256, 200000 iterations, as the setup flow calls it),
# counted by callgrind inside crypto_pbkdf2_sha256 only, on the bench
# binary's redeem driver; then the time that count takes at a few
# instructions-per-cycle figures on a 1 GHz core.
# Usage: bench/extra/setup_callgrind.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: setup_callgrind.sh BUILD_DIR}
bin=$build/bench/setup_bench
[ -x "$bin" ] || { echo "setup_callgrind: $bin not built" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "setup_callgrind: valgrind missing" >&2; exit 1; }

# The blob is sealed with OpenSSL first; keep it off the SHA extensions,
# which are not what is being measured.
export OPENSSL_ia32cap=":~0x20000000"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
out=$tmp/cg.out
valgrind --tool=callgrind --callgrind-out-file="$out" --collect-atstart=no \
	--toggle-collect='crypto_pbkdf2_sha256*' \
	"$bin" --redeem-once >"$tmp/stdout" 2>"$tmp/log" || { cat "$tmp/stdout" "$tmp/log" >&2; exit 1; }
grep -q 'redeem state 2' "$tmp/stdout" || { echo "setup_callgrind: the redeem failed" >&2; exit 1; }
count=$(awk '/^(summary|totals):/ { print $2; exit }' "$out")
[ -n "$count" ] && [ "$count" -gt 0 ] || { echo "setup_callgrind: nothing counted" >&2; exit 1; }
echo "key derivation (200000 iterations): $count instructions"
awk -v n="$count" 'BEGIN {
	printf "per iteration: %.0f instructions\n", n / 200000
	printf "at 1 GHz: %.2f s at 1 instruction/cycle, %.2f s at 0.7, %.2f s at 0.5\n",
		n / 1e9, n / 0.7e9, n / 0.5e9
}'
