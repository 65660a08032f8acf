#!/usr/bin/env bash
# Instructions per PBKDF2 iteration, ours and OpenSSL's, counted by
# callgrind on the bench binary's derivation driver. Each implementation
# runs twice (many and few iterations); the difference cancels start-up and
# key set-up. OpenSSL's SHA extensions are masked as in the timed bench.
# Usage: bench/extra/crypto_callgrind.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: crypto_callgrind.sh BUILD_DIR}
bin=$build/bench/crypto_bench
[ -x "$bin" ] || { echo "crypto_callgrind: $bin not built" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "crypto_callgrind: valgrind missing" >&2; exit 1; }

# Set before start-up so that the driver does not re-execute itself.
export OPENSSL_ia32cap=":~0x20000000"
many=20000
few=2000
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

count() { # impl iterations -> total instructions of the run
	local out=$tmp/cg.$1.$2
	valgrind --tool=callgrind --callgrind-out-file="$out" \
		"$bin" --derive="$1" --iterations="$2" >"$tmp/key.$1.$2" 2>"$tmp/log.$1.$2" ||
		{ cat "$tmp/log.$1.$2" >&2; exit 1; }
	awk '/^(summary|totals):/ { print $2; exit }' "$out"
}

declare -A per_iter
for impl in ours openssl; do
	hi=$(count "$impl" $many)
	lo=$(count "$impl" $few)
	per_iter[$impl]=$(( (hi - lo) / (many - few) ))
	echo "$impl: $(( hi - lo )) instructions over $(( many - few )) iterations," \
		"${per_iter[$impl]} per iteration"
done
if ! cmp -s "$tmp/key.ours.$many" "$tmp/key.openssl.$many"; then
	echo "crypto_callgrind: the two derivations disagree" >&2
	exit 1
fi
awk -v a="${per_iter[ours]}" -v b="${per_iter[openssl]}" \
	'BEGIN { printf "instructions per iteration, ours/OpenSSL: %.2f\n", a / b }'
