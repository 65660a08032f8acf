/* xclose: asks an X window to close the way a window manager does, with a
 * WM_DELETE_WINDOW client message, so that the program runs its normal
 * shutdown (unlike destroying the window from outside).
 * Usage: xclose WINDOW-ID   (decimal or 0x-hex) */
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: xclose WINDOW-ID\n");
		return 2;
	}
	Display *dpy = XOpenDisplay(NULL);
	if (!dpy) {
		fprintf(stderr, "xclose: cannot open the display\n");
		return 1;
	}
	Window win = (Window)strtoul(argv[1], NULL, 0);
	XEvent ev = {};
	ev.xclient.type = ClientMessage;
	ev.xclient.window = win;
	ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
	ev.xclient.format = 32;
	ev.xclient.data.l[0] = (long)XInternAtom(dpy, "WM_DELETE_WINDOW", False);
	ev.xclient.data.l[1] = CurrentTime;
	int ok = XSendEvent(dpy, win, False, NoEventMask, &ev);
	XSync(dpy, False);
	XCloseDisplay(dpy);
	return ok ? 0 : 1;
}
