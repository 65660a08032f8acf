/* Block Kit: the "blocks" of a message or an attachment as Pango markup,
 * shown as the service's own clients show them in text: sections (text,
 * fields and an accessory button), headers, context lines, dividers, rich
 * text (sections, lists, quotes, preformatted parts, with their styles,
 * mentions, links, emoji and dates), the alt text of images and the labels
 * of buttons. Reads the answer in place; mentions, channels and permalinks
 * go through the renderer with the caller's options. Main thread only. */
#ifndef TIDEWICK_MERGE_BLOCKS_H
#define TIDEWICK_MERGE_BLOCKS_H

#include <stddef.h>

#include "render/render_mrkdwn.h"

/* ---- operations ---- */

/* The markup of the "blocks" array member of the object [obj, end), blocks
 * separated by line feeds, in a heap block the caller frees, its length
 * into *len_out when given. NULL when no block shows anything (no blocks,
 * "blocks": null, only blocks of kinds that show nothing, or memory ran
 * out): the caller then shows the object's text. */
char *blocks_markup(const char *obj, const char *end, const struct render_options *opt,
                    size_t *len_out);

/* The string member key of [obj, end) unescaped whole, however long, in a
 * heap block the caller frees; NULL when the member is missing or no
 * string (or memory ran out). */
char *blocks_member_dup(const char *obj, const char *end, const char *key);

#endif
