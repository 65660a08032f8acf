/* The smallest GTK+ 2 program with the client's window: one top-level
 * window of 1236 x 1648 pixels titled "Tidewick", not resizable, holding
 * one label. It is what the start-up and memory figures of the client are
 * compared with: whatever it costs, any GTK+ 2 program on the device pays
 * too. Closing the window ends it with status 0. */
#include <gtk/gtk.h>

int main(int argc, char **argv)
{
	if (!gtk_init_check(&argc, &argv))
		return 1;
	GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
	gtk_window_set_title(GTK_WINDOW(window), "Tidewick");
	gtk_window_set_default_size(GTK_WINDOW(window), 1236, 1648);
	gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
	GtkWidget *label = gtk_label_new("Tidewick baseline");
	/* A window that cannot be resized takes its child's size request. */
	gtk_widget_set_size_request(label, 1236, 1648);
	gtk_container_add(GTK_CONTAINER(window), label);
	g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
	gtk_widget_show_all(window);
	gtk_main();
	return 0;
}
