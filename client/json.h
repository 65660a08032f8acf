/* Reading the Web API's JSON answers in place: the members of one object
 * (its own keys only), the objects of one array, and string values copied
 * unescaped into fixed fields. Every read is bounded by a range [p, end)
 * inside one NUL-terminated text, and a NUL ends it too; nothing is
 * validated, allocated or written into the text. No state; any thread. */
#ifndef TIDEWICK_CLIENT_JSON_H
#define TIDEWICK_CLIENT_JSON_H

#include <stddef.h>
#include <stdint.h>

/* ---- records ---- */

/* A walk over the objects of one array, between json_walk_begin and the
 * json_walk_next that answers 0. */
struct json_walk {
	const char *next; /* where the next element starts; NULL: the walk is over */
	const char *end;  /* the array's closing bracket */
};

/* ---- values ---- */

/* Just past the value that starts at p (JSON blanks skipped first): past
 * the closing quote of a string, past the bracket that closes an object or
 * an array (strings inside are stepped over whole; any bracket closes any
 * other), past the last byte of anything else (up to a blank, "," "]" "}",
 * end or a NUL). NULL when p is absent or at end, or when a string or a
 * bracket is not closed before end or a NUL. */
const char *json_value_end(const char *p, const char *end);

/* Copies the string value that starts at v (JSON blanks skipped) up to its
 * closing quote, a NUL or end, unescaped as json_member_string does, into
 * out of cap bytes. 1 when the value is a string (out written unless it is
 * absent or cap is 0), 0 otherwise with out untouched. A cut at cap - 1
 * never splits a UTF-8 character. */
int json_copy_string(const char *v, const char *end, char *out, size_t cap);

/* ---- objects ----
 *
 * obj points at an object's "{" (JSON blanks before it are skipped); the
 * members are read in order up to its closing bracket, end or a NUL, so an
 * object cut short still answers for the members before the cut. Keys are
 * compared byte for byte as written (an escaped key never matches). Only
 * the object's own keys count, never a key of an object or array nested in
 * it nor a string value. */

/* The position just after the colon of the first member named key, or
 * NULL. */
const char *json_member(const char *obj, const char *end, const char *key);

/* 1 when the member is a string (JSON blanks before it skipped), with its
 * value up to the closing quote, a NUL or end unescaped into out of cap
 * bytes (written unless out is absent or cap is 0; a cut at cap - 1 never
 * splits a UTF-8 character), else 0 with out untouched. Escapes: \n \t
 * \r give LF, TAB, CR; \uXXXX the character in UTF-8, a surrogate pair
 * joined into one and a lone surrogate or \u0000 as U+FFFD; \u without
 * four hex digits the letter u; any other escaped byte itself. */
int json_member_string(const char *obj, const char *end, const char *key, char *out, size_t cap);

/* The member's value as a boolean: 1 with *out set to 1 for the literal
 * true and 0 for the literal false (JSON blanks before it skipped, the
 * literal whole up to where the value ends); -1 for any other value, a cut
 * literal ("tru") or none before end; 0 when there is no such member.
 * *out changes only with 1. */
int json_member_bool(const char *obj, const char *end, const char *key, int *out);

/* The member's value as a whole number: 1 with *out set when the value is
 * a JSON number without fraction or exponent ("-12", not "012", "1.0" or
 * "\"12\"") that fits an int64_t; -1 for any other value or none before
 * end; 0 when there is no such member. *out changes only with 1. */
int json_member_int64(const char *obj, const char *end, const char *key, int64_t *out);
/* As json_member_int64, for a value that must fit an int32_t (-1 when it
 * does not). */
int json_member_int32(const char *obj, const char *end, const char *key, int32_t *out);

/* 1 and the member's object value as [*sub, *sub_end) (sub_end just past
 * its closing bracket) when the member is an object closed before end,
 * else 0 with both untouched. */
int json_member_object(const char *obj, const char *end, const char *key, const char **sub,
                       const char **sub_end);

/* ---- arrays ---- */

/* Starts a walk over the array value at v (JSON blanks skipped). 1 when v
 * holds an array closed before end; 0 otherwise, and the walk then yields
 * nothing: an array cut short is not read at all. */
int json_walk_begin(struct json_walk *w, const char *v, const char *end);

/* As json_walk_begin, for the value of the object's member key. */
int json_walk_member(struct json_walk *w, const char *obj, const char *end, const char *key);

/* The next element that is an object, as [*obj, *obj_end) with obj_end
 * just past its closing bracket; elements of other kinds are stepped over.
 * 0 at the array's closing bracket, and at anything that is not a
 * well-formed element list: the walk never leaves the array. */
int json_walk_next(struct json_walk *w, const char **obj, const char **obj_end);

#endif
