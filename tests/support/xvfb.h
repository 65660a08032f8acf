/* A private Xvfb server for one test or tool process, so that programs
 * that open windows can run in parallel without sharing a display. Plain
 * POSIX; no GTK. Not thread-safe: call from the main thread. */
#ifndef TIDEWICK_TESTS_SUPPORT_XVFB_H
#define TIDEWICK_TESTS_SUPPORT_XVFB_H

/* Starts "Xvfb :N -screen 0 WxHx24 -nolisten tcp" on a free display
 * number N, waits until it accepts connections and sets DISPLAY to ":N".
 * The server is stopped by xvfb_stop or at process exit, and dies with
 * the process. A second call while a server runs returns 0 at once.
 * 0 on success, -1 when no server could be started. */
int xvfb_start(int width, int height);

/* Stops the server started by xvfb_start, if any. */
void xvfb_stop(void);

/* Display number of the running server, or -1. */
int xvfb_display_number(void);

#endif
