#!/usr/bin/env bash
# Instructions executed by the key derivation of one first-run redeem
# (PBKDF2-HMAC-SHA256, 200000 iterations, as the setup flow calls it) and by
# the lookup id the device derives once per code (500000 iterations),
# counted by callgrind inside crypto_pbkdf2_sha256 only, on the bench
# binary's drivers; then the time those counts take at a few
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
valgrind --tool=callgrind --callgrind-out-file="$out.lookup" --collect-atstart=no \
	--toggle-collect='crypto_pbkdf2_sha256*' \
	"$bin" --lookup-once >"$tmp/stdout" 2>"$tmp/log" || { cat "$tmp/stdout" "$tmp/log" >&2; exit 1; }
lookup=$(awk '/^(summary|totals):/ { print $2; exit }' "$out.lookup")
echo "lookup id (500000 iterations): $lookup instructions"
awk -v n="$lookup" 'BEGIN {
	printf "at 1 GHz: %.2f s at 1 instruction/cycle, %.2f s at 0.7, %.2f s at 0.5\n",
		n / 1e9, n / 0.7e9, n / 0.5e9
}'

# The same derivation compiled for the device's core (ARMv7, Cortex-A9, via
# the "scripts/deps armhf" cross tools when present), with executed
# instructions counted from qemu's translation-block log: two iteration
# counts, so start-up cancels out.
cxx=arm-linux-gnueabihf-g++
if command -v $cxx >/dev/null && command -v qemu-arm >/dev/null && command -v python3 >/dev/null; then
	src=$(cd "$(dirname "$0")/../.." && pwd)
	cat >"$tmp/kdf.cpp" <<'CPP'
#include <stdio.h>
#include <stdlib.h>
#include "core/crypto.h"
int main(int argc, char **argv)
{
	unsigned n = argc > 1 ? (unsigned)strtoul(argv[1], nullptr, 10) : 1;
	const unsigned char salt[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
	unsigned char key[32];
	crypto_pbkdf2_sha256("K7QM2RXP", 8, salt, 12, n, key, 32);
	printf("%02x\n", key[0]);
	return 0;
}
CPP
	$cxx -std=c++20 -O2 -mcpu=cortex-a9 -mfpu=neon -mfloat-abi=hard -static -I"$src" \
		"$tmp/kdf.cpp" "$src/core/crypto.cpp" -o "$tmp/kdf_arm"
	for n in 200 1200; do
		qemu-arm -d in_asm,exec,nochain -D "$tmp/qemu.$n" "$tmp/kdf_arm" $n >/dev/null
	done
	python3 - "$tmp/qemu.200" "$tmp/qemu.1200" <<'PY'
import re, sys
insn = re.compile(r'^0x([0-9a-f]+):\s')
trace = re.compile(r'^Trace \d+: 0x[0-9a-f]+ \[[0-9a-f]+/([0-9a-f]+)/')
def executed(path):
    # Each "IN:" block lists one translation block's instructions; each
    # "Trace" line is one execution of the block at that guest pc.
    sizes, start, n, total = {}, None, 0, 0
    for line in open(path):
        m = insn.match(line)
        if m:
            if start is None:
                start, n = int(m.group(1), 16), 0
            n += 1
            continue
        if start is not None:
            sizes[start], start = n, None
        t = trace.match(line)
        if t:
            total += sizes.get(int(t.group(1), 16), 0)
    return total
per = (executed(sys.argv[2]) - executed(sys.argv[1])) / 1000
print("ARMv7 (Cortex-A9 code): %.0f instructions per iteration, %.3g for 200000" % (per, per * 200000))
print("on a 1 GHz Cortex-A9: %.2f s at 1 instruction/cycle, %.2f s at 0.7, %.2f s at 0.5"
      % (per * 2e5 / 1e9, per * 2e5 / 0.7e9, per * 2e5 / 0.5e9))
print("lookup id, ARMv7: %.3g instructions for 500000 iterations" % (per * 5e5))
print("on a 1 GHz Cortex-A9: %.2f s at 1 instruction/cycle, %.2f s at 0.7, %.2f s at 0.5"
      % (per * 5e5 / 1e9, per * 5e5 / 0.7e9, per * 5e5 / 0.5e9))
PY
else
	echo "(no armhf cross compiler or qemu-arm: ARM count skipped; see scripts/deps armhf)"
fi
