/* xshot: saves the contents of an X window (or the whole screen) as a PNG,
 * using GDK only, so that the demo tour and the end-to-end tests can look
 * at what the program shows without any further tools.
 * Usage: xshot OUT.png [WINDOW-ID]   (decimal or 0x-hex id; default root) */
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: xshot OUT.png [WINDOW-ID]\n");
		return 2;
	}
	if (!gdk_init_check(&argc, &argv)) {
		fprintf(stderr, "xshot: cannot open the display\n");
		return 1;
	}
	GdkWindow *win = gdk_get_default_root_window();
	if (argc > 2) {
		unsigned long xid = strtoul(argv[2], NULL, 0);
		win = gdk_window_foreign_new((GdkNativeWindow)xid);
		if (!win) {
			fprintf(stderr, "xshot: no such window %s\n", argv[2]);
			return 1;
		}
	}
	gint w = 0, h = 0;
	gdk_drawable_get_size(win, &w, &h);
	GdkPixbuf *pb = gdk_pixbuf_get_from_drawable(NULL, win, NULL, 0, 0, 0, 0, w, h);
	if (!pb) {
		fprintf(stderr, "xshot: cannot read the window\n");
		return 1;
	}
	GError *err = NULL;
	if (!gdk_pixbuf_save(pb, argv[1], "png", &err, NULL)) {
		fprintf(stderr, "xshot: %s\n", err ? err->message : "save failed");
		return 1;
	}
	g_object_unref(pb);
	return 0;
}
