/* Test hooks of the roster (flows/roster); nothing in the program calls
 * them. */
#ifndef TIDEWICK_FLOWS_ROSTER_HOOKS_H
#define TIDEWICK_FLOWS_ROSTER_HOOKS_H

#include <stddef.h>

/* Forgets the watch list, the signed-in user and the directory. */
void roster_reset(void);
/* One conversations.list answer into the directory read in progress
 * (between directory_begin and directory_end, as roster_list_take does
 * with each page): the user's conversations only. The next cursor goes to
 * cursor ("" at the end). Returns the number of conversation objects the
 * page held. */
int roster_take_page(const char *body, char *cursor, size_t cap);

#endif
