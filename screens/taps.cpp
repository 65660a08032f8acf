/* Tap widgets and their dispatch: one handler per tap kind, in a table
 * indexed by the kind; the records hang on the widgets' signal
 * connections and are freed with them. */
#include "screens/taps.h"

#include <gtk/gtk.h>

#include "core/text.h"
#include "screens/labels.h"

// Key under which connect_tap and tap_text_field store a widget's record; tap_record_of reads it
// back.
static const char tap_data_key[] = "tidewick-tap";

/* What taps call: copies of the tables ui_init installs. */
static struct ui_actions actions;
static struct tap_screen_ops screen_ops;

// A null table installs a zero-filled one, so every handler's null check skips its action. Both
// tables are copied, so the caller's need not outlive this call.
void tap_install(const struct ui_actions *a, const struct tap_screen_ops *ops)
{
	actions = a ? *a : ui_actions{};
	screen_ops = ops ? *ops : tap_screen_ops{};
}

/* One row per tap_kind, in kind order: how a record becomes an action. */
typedef void (*tap_handler)(const struct ui_actions *a, const struct tap_record *r,
                            const char *text);

// Indexed by tap_record.kind: the order must match enum tap_kind, and the static_assert below
// checks only the count. Each handler does nothing when its callback is unset.
static const tap_handler tap_handlers[] = {
    /* TAP_OPEN_CHANNEL */
    [](const struct ui_actions *a, const struct tap_record *r, const char *) {
	    if (a->open_channel)
		    a->open_channel(a->user_data, r->id);
    },
    /* TAP_OPEN_THREAD */
    [](const struct ui_actions *a, const struct tap_record *r, const char *) {
	    if (a->open_thread)
		    a->open_thread(a->user_data, r->id, r->ts);
    },
    /* TAP_OLDER */
    [](const struct ui_actions *a, const struct tap_record *, const char *) {
	    // Older pages pass 1 to page and newer ones pass 0; on_tap's page turns dispatch these two
	    // kinds too.
	    if (a->page)
		    a->page(a->user_data, 1);
    },
    /* TAP_NEWER */
    [](const struct ui_actions *a, const struct tap_record *, const char *) {
	    if (a->page)
		    a->page(a->user_data, 0);
    },
    /* TAP_MARK_READ */
    [](const struct ui_actions *a, const struct tap_record *r, const char *) {
	    if (a->mark_read)
		    a->mark_read(a->user_data, r->id, r->ts);
    },
    /* TAP_BARE */
    [](const struct ui_actions *a, const struct tap_record *, const char *) {
	    if (a->bare_tap)
		    a->bare_tap(a->user_data);
    },
    /* TAP_SEND */
    [](const struct ui_actions *a, const struct tap_record *r, const char *text) {
	    // text is null when the record has no entry, or when its entry is already gone.
	    if (a->send)
		    a->send(a->user_data, r->id, r->ts, text);
    },
    /* TAP_SEARCH */
    [](const struct ui_actions *a, const struct tap_record *, const char *text) {
	    if (a->search_submit)
		    a->search_submit(a->user_data, text);
    },
    /* TAP_NEW_DM */
    [](const struct ui_actions *a, const struct tap_record *, const char *text) {
	    if (a->new_dm)
		    a->new_dm(a->user_data, text);
    },
    /* TAP_WRITE: the record lives until the click's emission ends, so
     * its texts outlive the button this screen change destroys. */
    [](const struct ui_actions *, const struct tap_record *r, const char *) {
	    // Takes the whole record rather than the action table.
	    if (screen_ops.write)
		    screen_ops.write(r);
    },
    /* TAP_CHOOSE */
    [](const struct ui_actions *a, const struct tap_record *, const char *) {
	    if (a->choose)
		    a->choose(a->user_data);
    },
    /* TAP_PICK */
    [](const struct ui_actions *a, const struct tap_record *r, const char *) {
	    if (a->pick)
		    a->pick(a->user_data, r->id);
    },
    /* TAP_PICK_PREV */
    [](const struct ui_actions *a, const struct tap_record *, const char *) {
	    if (a->pick_page)
		    a->pick_page(a->user_data, 0);
    },
    /* TAP_PICK_NEXT */
    [](const struct ui_actions *a, const struct tap_record *, const char *) {
	    if (a->pick_page)
		    a->pick_page(a->user_data, 1);
    },
    /* TAP_TEXT_SMALLER */
    [](const struct ui_actions *a, const struct tap_record *, const char *) {
	    // The size handlers hand over the action table itself with a step of -1 or +1.
	    if (screen_ops.text_size)
		    screen_ops.text_size(a, -1);
    },
    /* TAP_TEXT_LARGER */
    [](const struct ui_actions *a, const struct tap_record *, const char *) {
	    if (screen_ops.text_size)
		    screen_ops.text_size(a, 1);
    },
    /* TAP_NEWEST */
    [](const struct ui_actions *a, const struct tap_record *, const char *) {
	    if (a->newest)
		    a->newest(a->user_data);
    },
    /* TAP_QUIT */
    [](const struct ui_actions *, const struct tap_record *, const char *) {
	    if (screen_ops.quit)
		    screen_ops.quit();
    },
    /* TAP_REFRESH */
    [](const struct ui_actions *a, const struct tap_record *, const char *) {
	    if (a->refresh)
		    a->refresh(a->user_data);
    },
    /* TAP_UNREADS */
    [](const struct ui_actions *a, const struct tap_record *, const char *) {
	    if (a->unreads)
		    a->unreads(a->user_data);
    },
    /* TAP_SETUP_AGAIN */
    [](const struct ui_actions *a, const struct tap_record *, const char *) {
	    /* Forgotten: the window closes and the program starts over. */
	    if (a->setup_again && a->setup_again(a->user_data) == 0 && screen_ops.quit)
		    screen_ops.quit();
    },
};
static_assert(sizeof tap_handlers / sizeof tap_handlers[0] == TAP_KIND_COUNT,
              "one handler per enum tap_kind, in its order");

// Records with a null pointer or an out-of-range kind are ignored. The entry's text is copied
// before the handler runs, so text.c_str() stays valid even if the handler destroys the entry.
void dispatch_tap(const struct tap_record *r)
{
	if (!r || r->kind < 0 || r->kind >= TAP_KIND_COUNT)
		return;
	const std::string text = r->entry ? tap_field_text(r->entry) : std::string();
	tap_handlers[r->kind](&actions, r, r->entry ? text.c_str() : nullptr);
}

// The weak pointer must be removed before delete; otherwise finalising the entry later would write
// NULL into freed memory.
void tap_free(struct tap_record *r)
{
	if (!r)
		return;
	if (r->entry)
		g_object_remove_weak_pointer(G_OBJECT(r->entry), (gpointer *)&r->entry);
	delete r;
}

// Runs when the signal connection is destroyed, with the widget or on disconnect, and frees the
// record it carried.
static void tap_closure_free(gpointer data, GClosure *)
{
	tap_free(static_cast<struct tap_record *>(data));
}

// The weak pointer lets GLib set r->entry to NULL when the entry is finalised, which dispatch_tap
// then reads as "no text".
static struct tap_record *new_record(int kind, const char *id, const char *ts, GtkWidget *entry)
{
	struct tap_record *r = new tap_record{};
	r->kind = kind;
	text_copy(r->id, sizeof r->id, id);
	text_copy(r->ts, sizeof r->ts, ts);
	r->entry = entry;
	/* The send button may outlive its entry while a screen is torn down. */
	if (entry)
		g_object_add_weak_pointer(G_OBJECT(entry), (gpointer *)&r->entry);
	return r;
}

// The connection owns the record and frees it through tap_closure_free. The object data has no
// destroy notify and only lets tap_record_of find the record.
static void connect_tap(GtkWidget *w, const char *signal, GCallback cb, struct tap_record *r)
{
	g_signal_connect_data(w, signal, cb, r, tap_closure_free, GConnectFlags(0));
	g_object_set_data(G_OBJECT(w), tap_data_key, r);
}

// Splits a width into thirds. Example: width 600 gives -1 for x < 200, 1 for x >= 400 and 0 in
// between. A non-positive width always gives 0.
int tap_third(double x, int32_t width)
{
	if (width <= 0)
		return 0;
	if (x < width / 3.0)
		return -1;
	return x >= 2.0 * width / 3.0 ? 1 : 0;
}

// Always returns TRUE, so the press stops here and goes no further. With turns set, a tap in the
// left third becomes TAP_OLDER and one in the right third TAP_NEWER, through a zeroed record
// carrying only the kind. A tap in the middle third dispatches the widget's own record.
static gboolean on_tap(GtkWidget *w, GdkEventButton *event, gpointer data)
{
	const struct tap_record *r = static_cast<const struct tap_record *>(data);
	/* A quick second tap arrives as a press followed by a double-press
	 * event: only the presses count, or one tap would act twice. */
	if (event && event->type != GDK_BUTTON_PRESS)
		return TRUE;
	if (r && r->turns && event) {
		GtkAllocation a;
		gtk_widget_get_allocation(w, &a);
		const int third = tap_third(event->x, a.width);
		if (third != 0) {
			struct tap_record turn = {};
			turn.kind = third < 0 ? TAP_OLDER : TAP_NEWER;
			dispatch_tap(&turn);
			return TRUE;
		}
	}
	dispatch_tap(r);
	return TRUE;
}

static void on_clicked(GtkButton *, gpointer data)
{
	dispatch_tap(static_cast<const struct tap_record *>(data));
}

static void on_activate(GtkEntry *, gpointer data)
{
	dispatch_tap(static_cast<const struct tap_record *>(data));
}

// Wraps child in an event box that reacts to presses; its record has no entry.
GtkWidget *tap_widget(GtkWidget *child, int kind, const char *id, const char *ts)
{
	GtkWidget *box = gtk_event_box_new();
	if (child) {
		gtk_container_add(GTK_CONTAINER(box), child);
		gtk_widget_show(child);
	}
	paint_bg(box, background_colour);
	gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK);
	connect_tap(box, "button-press-event", G_CALLBACK(on_tap),
	            new_record(kind, id, ts, nullptr));
	return box;
}

// The entry, if given, is read at click time, so the button sends what is typed then. A zero
// sensitive value makes the button insensitive.
GtkWidget *tap_button(const char *label, int kind, const char *id, const char *ts, GtkWidget *entry,
                      int sensitive)
{
	GtkWidget *b = gtk_button_new_with_label(or_empty(label));
	/* The theme's button colours stay: a button given its own background
	 * (gtk_widget_modify_bg) loses some taps in the lifted entry bars. */
	GtkWidget *text = gtk_bin_get_child(GTK_BIN(b));
	if (text)
		set_font(text, geo()->text_px);
	connect_tap(b, "clicked", G_CALLBACK(on_clicked), new_record(kind, id, ts, entry));
	gtk_widget_set_sensitive(b, sensitive ? TRUE : FALSE);
	return b;
}

// The record points at the entry itself, so pressing Enter dispatches with the entry's own text.
GtkWidget *tap_entry(int kind, const char *id, const char *ts, const char *initial)
{
	GtkWidget *e = gtk_entry_new();
	if (initial && *initial)
		gtk_entry_set_text(GTK_ENTRY(e), valid_utf8(initial).c_str());
	set_font(e, geo()->text_px);
	connect_tap(e, "activate", G_CALLBACK(on_activate), new_record(kind, id, ts, e));
	return e;
}

// Only on_tap reads turns, so this affects tap_widget boxes; a widget without a record is left
// unchanged.
void tap_set_turns(GtkWidget *area)
{
	struct tap_record *r = const_cast<struct tap_record *>(tap_record_of(area));
	if (r)
		r->turns = 1;
}

// A word-wrapping text view. Its record is not tied to a signal, so it is owned through object
// data.
GtkWidget *tap_text_field(int kind, const char *id, const char *ts, const char *initial)
{
	GtkWidget *v = gtk_text_view_new();
	gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(v), GTK_WRAP_WORD_CHAR);
	gtk_text_view_set_left_margin(GTK_TEXT_VIEW(v), 4);
	gtk_text_view_set_right_margin(GTK_TEXT_VIEW(v), 4);
	if (initial && *initial)
		tap_field_set_text(v, initial);
	set_font(v, geo()->text_px);
	/* No signal submits a field: its record is freed with it. */
	struct tap_record *r = new_record(kind, id, ts, nullptr);
	// The destroy notify frees the record when the view is finalised or this data is replaced.
	g_object_set_data_full(G_OBJECT(v), tap_data_key, r,
	                       [](gpointer data) { tap_free(static_cast<struct tap_record *>(data)); });
	/* Each change hands the text out as a draft of what the record answers. */
	g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(v)), "changed",
	                 G_CALLBACK(+[](GtkTextBuffer *, gpointer view) {
		                 // The view, not the buffer, is the handler's data, so each change looks
		                 // the record up again and skips a view without one.
		                 GtkWidget *w = static_cast<GtkWidget *>(view);
		                 const struct tap_record *rec = tap_record_of(w);
		                 if (!rec)
			                 return;
		                 const std::string text = tap_field_text(w);
		                 /* Kept here for the next compose of the same
		                  * conversation, and handed to the flows. */
		                 tap_draft_keep(rec->id, rec->ts, text.c_str());
		                 if (actions.draft)
			                 actions.draft(actions.user_data, rec->id, rec->ts,
			                               text.c_str());
	                 }),
	                 v);
	return v;
}

// Holds a single draft: each keep replaces the last, whatever the conversation.
static struct {
	std::string channel, thread_ts, text;
} kept_draft;

void tap_draft_keep(const char *channel, const char *thread_ts, const char *text)
{
	kept_draft.channel = or_empty(channel);
	kept_draft.thread_ts = or_empty(thread_ts);
	kept_draft.text = or_empty(text);
}

// Null and empty compare equal. Example: after keeping ("C1", NULL, "hi"), a call with ("C1", "")
// returns "hi" and ("C1", "9") returns "".
std::string tap_draft_for(const char *channel, const char *thread_ts)
{
	return kept_draft.channel == or_empty(channel) && kept_draft.thread_ts == or_empty(thread_ts)
	           ? kept_draft.text
	           : std::string();
}

// Reads an entry's text or a text view's whole buffer without hidden characters; any other widget
// gives "". The buffer text is newly allocated, hence the g_free.
std::string tap_field_text(GtkWidget *field)
{
	if (!field)
		return std::string();
	if (GTK_IS_ENTRY(field))
		return gtk_entry_get_text(GTK_ENTRY(field));
	if (!GTK_IS_TEXT_VIEW(field))
		return std::string();
	GtkTextBuffer *b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(field));
	GtkTextIter start, end;
	gtk_text_buffer_get_bounds(b, &start, &end);
	gchar *t = gtk_text_buffer_get_text(b, &start, &end, FALSE);
	std::string out(t ? t : "");
	g_free(t);
	return out;
}

// Text is passed through valid_utf8 first; widgets that are neither entries nor text views are
// left unchanged.
void tap_field_set_text(GtkWidget *field, const char *text)
{
	if (!field)
		return;
	const std::string v = valid_utf8(text);
	if (GTK_IS_ENTRY(field))
		gtk_entry_set_text(GTK_ENTRY(field), v.c_str());
	else if (GTK_IS_TEXT_VIEW(field))
		gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(field)), v.c_str(),
		                         (gint)v.size());
}

// Returns null for a null widget or one without a record.
const struct tap_record *tap_record_of(GtkWidget *w)
{
	if (!w)
		return nullptr;
	return static_cast<const struct tap_record *>(g_object_get_data(G_OBJECT(w), tap_data_key));
}
