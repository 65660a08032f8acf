/* On-screen keyboard: static key tables, the pure layout, label and
 * key-press rules, and the GTK panel that edits one target entry at the
 * bottom of the canvas. The panel's widgets belong to the canvas. GTK main
 * thread only; this header does not include GTK. */
#ifndef TIDEWICK_SCREENS_KEYBOARD_H
#define TIDEWICK_SCREENS_KEYBOARD_H

#include <stddef.h>
#include <stdint.h>

#include "screens/layout.h"

typedef struct _GtkWidget GtkWidget;

#define KEY_TEXT_CAP 8        /* key texts, terminator included */
#define KEY_LABEL_CAP 16      /* key labels ("new line"), terminator included */
#define KEYBOARD_MAX_KEYS 40  /* cells a layout may hold */
#define KEYBOARD_NEWLINE_LABEL "new line"
#define KEYBOARD_ROWS 4
#define KEYBOARD_TEXT_CAP 1024 /* entry text a keystroke may edit */
#define KEYBOARD_MIN_WIDTH 544

/* ---- records ---- */

enum key_kind {
	KEY_CHAR = 1,    /* types its text */
	KEY_SHIFT = 2,   /* letters: shift, LOCK, off; symbols: the other page */
	KEY_DEL = 3,     /* removes the last character */
	KEY_LAYER = 4,   /* letters <-> symbols */
	KEY_HIDE = 5,    /* closes the panel */
	KEY_ACCENTS = 6, /* accented letters <-> plain letters */
	KEY_NEWLINE = 7, /* types a line break */
};

/* The layers; a state reports the one it shows (shift does not count). */
enum keyboard_mode {
	KB_LOWER = 1,
	KB_CAPS = 2,
	KB_SYMBOLS = 3,      /* digits and the first page of symbols */
	KB_MORE_SYMBOLS = 4, /* the second page: ( ) [ ] { } $ % ^ ~ ; \ and more */
	KB_ACCENTS = 5,      /* accented letters, shift and LOCK as for letters */
};

/* Bits of a key press result; 0 means nothing changed. */
#define KB_TEXT_CHANGED 1
#define KB_LABELS_CHANGED 2

struct key_def {
	int32_t kind;                    /* enum key_kind */
	int32_t units;                   /* width in key units: 1, 2 or 3 */
	char lower[KEY_TEXT_CAP];        /* lower-case letters */
	char upper[KEY_TEXT_CAP];        /* with shift or lock */
	char symbol[KEY_TEXT_CAP];       /* first symbols page */
	char more[KEY_TEXT_CAP];         /* second symbols page */
	char accent[KEY_TEXT_CAP];       /* accented letters */
	char accent_upper[KEY_TEXT_CAP]; /* accented, with shift or lock */
};

struct keyboard_state {
	int32_t symbols; /* 0 letters, 1 first symbols page, 2 second page */
	int32_t shift;   /* one-shot: the next character is upper case */
	int32_t lock;    /* caps lock */
	int32_t accents; /* accented letters instead of the plain ones */
};

struct key_cell {
	int32_t row, col;
	struct key_def def;  /* copy of the table entry */
	int32_t x, y, w, h;  /* canvas pixels */
};

/* Where an entry sits on the canvas: the widget that holds it there (the
 * entry itself, or a bar holding it with its button), the holder's
 * rectangle and the entry's own, in canvas pixels. */
struct keyboard_field {
	GtkWidget *holder;
	struct ui_rect holder_rect;
	struct ui_rect entry_rect;
};

struct keyboard_layout {
	struct key_cell cells[KEYBOARD_MAX_KEYS];
	int32_t count;
	struct ui_rect panel; /* the panel across the bottom of the canvas */
};

/* ---- key tables ---- */

/* The key at (row, col), or NULL outside the tables. */
const struct key_def *keyboard_row_key(int row, int col);

/* ---- pure rules ---- */

/* Lays the keys out for a canvas at the current text size (the _at form:
 * at geo); -1 for absent arguments or a canvas narrower than 544 pixels or
 * lower than the panel (408 pixels at the smallest size). */
int keyboard_layout_build(const struct screen_metrics *m, struct keyboard_layout *out);
int keyboard_layout_build_at(const struct ui_geometry *geo, const struct screen_metrics *m,
                             struct keyboard_layout *out);
/* 0, or -1 for an absent state or a mode other than 1..5. */
int keyboard_state_init(struct keyboard_state *s, int mode);
/* The key's current label; -1 (nothing written) when it does not fit. */
int keyboard_key_label(const struct keyboard_state *s, int row, int col, char *out, size_t cap);
/* Applies one key to the NUL-terminated text in buf (capacity cap):
 * KB_TEXT_CHANGED | KB_LABELS_CHANGED bits, 0 for no change, -1 refused. */
int keyboard_state_press(struct keyboard_state *s, char *buf, size_t cap, int row, int col);

/* ---- the panel ---- */

/* The canvas the panel opens on and its metrics (kept by pointer), given by
 * ui_init; NULL when the window goes. Closes nothing: the canvas owns the
 * panel's widgets. */
void keyboard_attach(GtkWidget *canvas, const struct screen_metrics *m);
/* Opens the panel on the attached canvas, editing entry; closes any open
 * panel first. 0, or -1 for an absent entry, no canvas, a bad mode or a
 * canvas too small for the keys. */
int keyboard_show(GtkWidget *entry, int mode);
/* Opens the panel on entry aimed at its field: when the panel would cover
 * the holder, the holder (a child of the canvas) moves up to sit just
 * above the panel until the panel closes, and each keystroke refreshes the
 * entry where it now is. Without a field, no target region. 0, or -1 as
 * keyboard_show. */
int keyboard_open(GtkWidget *entry, int mode, const struct keyboard_field *f);
/* The entry the open panel edits, or NULL when the panel is closed. */
GtkWidget *keyboard_target(void);
/* With a rectangle: each text change refreshes it (returns 1). NULL clears
 * it (returns 0). Cleared by every opening and closing. */
int keyboard_target_region(const struct ui_rect *r);
/* Forgets the panel without destroying it (its canvas is being cleared). */
void keyboard_forget(void);

#endif
