#!/bin/sh
# Starts Tidewick from the KUAL menu. The program keeps its configuration,
# cache and screen state in /mnt/us/tidewick (the Kindle's USB storage) and
# writes only masked lines to standard error, which go to tidewick.log there.
# The log is rotated at every start: the previous run's log is kept as
# tidewick.log.1 and older ones are dropped, so at most two runs are kept.

EXT_DIR=$(cd "$(dirname "$0")/.." && pwd)
DATA_DIR=/mnt/us/tidewick
CONFIG=/mnt/us/tidewick/tidewick.cfg
LOG="$DATA_DIR/tidewick.log"

# The configuration file is saved into an existing directory only.
mkdir -p "$DATA_DIR" || exit 1

if [ -f "$LOG" ]; then
	mv -f "$LOG" "$LOG.1"
fi

# The framework's X server; KUAL does not always pass DISPLAY on.
DISPLAY=${DISPLAY:-:0}
export DISPLAY
# A device build may carry libraries of its own beside the program.
if [ -d "$EXT_DIR/lib" ]; then
	LD_LIBRARY_PATH="$EXT_DIR/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
	export LD_LIBRARY_PATH
fi

# The bundled fonts (emoji, symbols, CJK) through a fontconfig file of the
# program's own, after the device's configuration: nothing of the system
# changes. Written at each start, since it names where the extension lies.
if [ -f "$EXT_DIR/etc/fonts.conf.in" ]; then
	sed -e "s|@FONT_DIR@|$EXT_DIR/fonts|" -e "s|@CACHE_DIR@|$DATA_DIR/fontcache|" \
		"$EXT_DIR/etc/fonts.conf.in" >"$DATA_DIR/fonts.conf" &&
		FONTCONFIG_FILE="$DATA_DIR/fonts.conf" && export FONTCONFIG_FILE
fi

echo "tidewick: started $(date -u '+%Y-%m-%d %H:%M:%S') UTC" >"$LOG"
# Status 75: "set up again" forgot the saved sign-in; the program starts
# again, into the setup with a fresh one-time code (a few times at most).
runs=0
while :; do
	"$EXT_DIR/bin/tidewick" "$CONFIG" >>"$LOG" 2>&1
	status=$?
	echo "tidewick: exited with status $status" >>"$LOG"
	runs=$((runs + 1))
	[ "$status" -eq 75 ] && [ "$runs" -lt 5 ] || break
done
# However the program ended (a crash or a kill included), the device may
# sleep again: withdraw the screen-saver veto its watchdog may have left.
lipc-set-prop com.lab126.powerd preventScreenSaver 0 >/dev/null 2>&1
exit $status
