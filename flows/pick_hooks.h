/* Test hooks of the picker (flows/pick): which list is up, and its note
 * read directly. Nothing in the program calls them. */
#ifndef TIDEWICK_FLOWS_PICK_HOOKS_H
#define TIDEWICK_FLOWS_PICK_HOOKS_H

#include <stddef.h>

enum pick_mode {
	PICK_NONE = 0,
	PICK_WATCH = 1,  /* the user's conversations, to watch or not */
	PICK_PEOPLE = 2, /* people to start a DM with */
};

/* The list shown, PICK_NONE when the picker is not up. */
int pick_mode(void);

/* The note above the watch list: "<n> of <limit> watched — tap to add or
 * remove", or when full "<n> of <limit> watched: the list is full — tap a
 * watched one to remove it". */
void pick_watch_note(int watched, int limit, char *out, size_t cap);

#endif
