/* Test hooks of the error sentences (flows/error_text): the table read
 * directly; nothing in the program calls them. */
#ifndef TIDEWICK_FLOWS_ERROR_TEXT_HOOKS_H
#define TIDEWICK_FLOWS_ERROR_TEXT_HOOKS_H

/* The sentence for a code: its row of the table; for "missing_" followed
 * by a parameter name (a request the program built without a required
 * value) the sentence asking for a report; for any other code, or an absent
 * or empty one, the sentence of an unknown refusal. Never NULL. */
const char *error_text_sentence(const char *code);

/* 1 when the code has a row of its own in the table, else 0. */
int error_text_known(const char *code);

#endif
