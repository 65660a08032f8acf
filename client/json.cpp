/* The one JSON reader of the program: values, own members of an object and
 * the objects of an array, read in place over [p, end) of an answer.
 *
 * Grammar accepted (nothing more is checked):
 *   value   = string / object / array / scalar
 *   string  = '"' *(any byte but '"' and '\', or '\' byte) '"'
 *   object  = '{' [member *(',' member)] '}'     ; members read in order
 *   member  = string ':' value
 *   array   = '[' [value *(',' value)] ']'
 *   scalar  = 1*(any byte but blank, ',', ']', '}')
 * A scalar read as a boolean must be the whole literal true or false, and
 * one read as a whole number an RFC 8259 int (no fraction, no exponent).
 * with JSON blanks (space, TAB, LF, CR) between the pieces. Skipping over
 * a nested object or array only counts brackets (any bracket closes any
 * other) and steps over strings whole. A NUL ends every read. */
#include "client/json.h"

#include <string.h>

#include "core/text.h"

namespace
{

bool blank(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

const char *skip_blank(const char *p, const char *end)
{
	while (p < end && blank(*p))
		p++;
	return p;
}

/* The closing quote of the string whose opening quote is at q, or NULL
 * when end or a NUL comes first. */
const char *string_end(const char *q, const char *end)
{
	for (const char *s = q + 1;; s++) {
		if (s >= end || !*s)
			return nullptr;
		if (*s == '\\') {
			if (s + 1 >= end || !s[1])
				return nullptr;
			s++;
		} else if (*s == '"') {
			return s;
		}
	}
}

/* Value of the four hex digits at p (all before end), or -1. */
long hex4(const char *p, const char *end)
{
	long v = 0;
	for (int i = 0; i < 4; i++) {
		if (p + i >= end || !p[i])
			return -1;
		char c = p[i];
		int d = c >= '0' && c <= '9'   ? c - '0'
		        : c >= 'a' && c <= 'f' ? c - 'a' + 10
		        : c >= 'A' && c <= 'F' ? c - 'A' + 10
		                               : -1;
		if (d < 0)
			return -1;
		v = v * 16 + d;
	}
	return v;
}

size_t utf8_encode(long cp, char out[4])
{
	if (cp < 0x80) {
		out[0] = (char)cp;
		return 1;
	}
	if (cp < 0x800) {
		out[0] = (char)(0xC0 | (cp >> 6));
		out[1] = (char)(0x80 | (cp & 0x3F));
		return 2;
	}
	if (cp < 0x10000) {
		out[0] = (char)(0xE0 | (cp >> 12));
		out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
		out[2] = (char)(0x80 | (cp & 0x3F));
		return 3;
	}
	out[0] = (char)(0xF0 | (cp >> 18));
	out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
	out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
	out[3] = (char)(0x80 | (cp & 0x3F));
	return 4;
}

/* Decodes the escape whose backslash is at *s, inside a string that ends
 * at end, into 1 to 4 bytes of out; returns their count and moves *s past
 * the escape. \n \t \r give LF, TAB, CR; \uXXXX gives the character in
 * UTF-8, a surrogate pair joined into one and a lone surrogate or \u0000
 * as U+FFFD; \u without four hex digits gives the letter u; any other
 * escaped byte gives itself; a backslash right before end or a NUL stays
 * a backslash. */
size_t unescape(const char **s, const char *end, char out[4])
{
	const char *p = *s;
	if (p + 1 >= end || !p[1]) {
		*s = p + 1;
		out[0] = '\\';
		return 1;
	}
	char e = p[1];
	*s = p + 2;
	if (e != 'u') {
		out[0] = e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
		return 1;
	}
	long cp = hex4(p + 2, end);
	if (cp < 0) {
		out[0] = 'u';
		return 1;
	}
	*s = p + 6;
	if (cp >= 0xD800 && cp <= 0xDBFF) {
		const char *q = *s;
		long lo = q + 1 < end && q[0] == '\\' && q[1] == 'u' ? hex4(q + 2, end) : -1;
		if (lo >= 0xDC00 && lo <= 0xDFFF) {
			cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
			*s = q + 6;
		} else {
			cp = 0xFFFD;
		}
	} else if ((cp >= 0xDC00 && cp <= 0xDFFF) || cp == 0) {
		cp = 0xFFFD;
	}
	return utf8_encode(cp, out);
}

int copy_string(const char *v, const char *end, char *out, size_t cap)
{
	if (!v || !end)
		return 0;
	v = skip_blank(v, end);
	if (v >= end || *v != '"')
		return 0;
	if (!out || cap == 0)
		return 1;
	size_t room = cap - 1, o = 0;
	int cut = 0;
	const char *s = v + 1;
	while (s < end && *s && *s != '"') {
		char buf[4];
		size_t n = 1;
		if (*s == '\\')
			n = unescape(&s, end, buf);
		else
			buf[0] = *s++;
		if (o + n > room) {
			cut = 1;
			break;
		}
		memcpy(out + o, buf, n);
		o += n;
	}
	if (cut)
		o = text_utf8_prefix(out, o);
	out[o] = '\0';
	return 1;
}

} // namespace

/* ---- values ---- */

const char *json_value_end(const char *p, const char *end)
{
	if (!p || !end)
		return nullptr;
	p = skip_blank(p, end);
	if (p >= end || !*p)
		return nullptr;
	if (*p == '"') {
		const char *q = string_end(p, end);
		return q ? q + 1 : nullptr;
	}
	if (*p == '{' || *p == '[') {
		long depth = 0;
		for (; p < end && *p; p++) {
			if (*p == '"') {
				const char *q = string_end(p, end);
				if (!q)
					return nullptr;
				p = q;
			} else if (*p == '{' || *p == '[') {
				depth++;
			} else if (*p == '}' || *p == ']') {
				if (--depth == 0)
					return p + 1;
			}
		}
		return nullptr;
	}
	const char *s = p;
	while (s < end && *s && !blank(*s) && *s != ',' && *s != ']' && *s != '}')
		s++;
	return s > p ? s : nullptr;
}

int json_copy_string(const char *v, const char *end, char *out, size_t cap)
{
	return copy_string(v, end, out, cap);
}

/* ---- objects ---- */

const char *json_member(const char *obj, const char *end, const char *key)
{
	if (!obj || !end || !key)
		return nullptr;
	const char *p = skip_blank(obj, end);
	if (p >= end || *p != '{')
		return nullptr;
	const size_t klen = strlen(key);
	p++;
	for (;;) {
		p = skip_blank(p, end);
		if (p >= end || *p != '"')
			return nullptr; /* the closing bracket, or not a member */
		const char *close = string_end(p, end);
		if (!close)
			return nullptr;
		const char *colon = skip_blank(close + 1, end);
		if (colon >= end || *colon != ':')
			return nullptr;
		if ((size_t)(close - p - 1) == klen && memcmp(p + 1, key, klen) == 0)
			return colon + 1;
		const char *after = json_value_end(colon + 1, end);
		if (!after)
			return nullptr;
		p = skip_blank(after, end);
		if (p >= end || *p != ',')
			return nullptr;
		p++;
	}
}

int json_member_string(const char *obj, const char *end, const char *key, char *out, size_t cap)
{
	return copy_string(json_member(obj, end, key), end, out, cap);
}

/* The scalar value of the member as [*v, *v_end): 1 when there is one, 0
 * without the member, -1 for a value that is not a scalar or not whole
 * before end. */
static int member_scalar(const char *obj, const char *end, const char *key, const char **v,
                         const char **v_end)
{
	const char *p = json_member(obj, end, key);
	if (!p)
		return 0;
	p = skip_blank(p, end);
	const char *after = json_value_end(p, end);
	if (!after || *p == '"' || *p == '{' || *p == '[')
		return -1;
	*v = p;
	*v_end = after;
	return 1;
}

static bool literal(const char *v, const char *v_end, const char *word)
{
	const size_t n = strlen(word);
	return (size_t)(v_end - v) == n && memcmp(v, word, n) == 0;
}

int json_member_bool(const char *obj, const char *end, const char *key, int *out)
{
	const char *v, *v_end;
	const int rc = member_scalar(obj, end, key, &v, &v_end);
	if (rc != 1)
		return rc;
	const bool yes = literal(v, v_end, "true");
	if (!yes && !literal(v, v_end, "false"))
		return -1;
	if (out)
		*out = yes ? 1 : 0;
	return 1;
}

int json_member_int64(const char *obj, const char *end, const char *key, int64_t *out)
{
	const char *v, *v_end;
	const int rc = member_scalar(obj, end, key, &v, &v_end);
	if (rc != 1)
		return rc;
	const char *p = v;
	const bool negative = *p == '-';
	if (negative)
		p++;
	/* int - ? ( "0" / digit1-9 *digit ), and nothing after it. */
	if (p >= v_end || *p < '0' || *p > '9' || (*p == '0' && p + 1 < v_end))
		return -1;
	/* Accumulated towards the limit of the sign, so INT64_MIN is read. */
	const uint64_t limit = negative ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX;
	uint64_t value = 0;
	for (; p < v_end; p++) {
		if (*p < '0' || *p > '9')
			return -1;
		const unsigned d = (unsigned)(*p - '0');
		if (value > (limit - d) / 10)
			return -1;
		value = value * 10 + d;
	}
	if (out)
		*out = negative ? (value == (uint64_t)INT64_MAX + 1 ? INT64_MIN : -(int64_t)value)
		                : (int64_t)value;
	return 1;
}

int json_member_int32(const char *obj, const char *end, const char *key, int32_t *out)
{
	int64_t value = 0;
	const int rc = json_member_int64(obj, end, key, &value);
	if (rc != 1)
		return rc;
	if (value < INT32_MIN || value > INT32_MAX)
		return -1;
	if (out)
		*out = (int32_t)value;
	return 1;
}

/* The object or array (by its opening bracket) whose value starts at v, as
 * [*start, *close) with close just past its closing bracket; 0 for any
 * other value or one not closed before end. */
static int bracketed(const char *v, const char *end, char open, const char **start,
                     const char **close)
{
	if (!v || !end)
		return 0;
	v = skip_blank(v, end);
	if (v >= end || *v != open)
		return 0;
	const char *after = json_value_end(v, end);
	if (!after)
		return 0;
	*start = v;
	*close = after;
	return 1;
}

int json_member_object(const char *obj, const char *end, const char *key, const char **sub,
                       const char **sub_end)
{
	const char *start, *close;
	if (!bracketed(json_member(obj, end, key), end, '{', &start, &close))
		return 0;
	if (sub)
		*sub = start;
	if (sub_end)
		*sub_end = close;
	return 1;
}

/* ---- arrays ---- */

int json_walk_begin(struct json_walk *w, const char *v, const char *end)
{
	if (!w)
		return 0;
	w->next = w->end = nullptr;
	const char *start, *close;
	if (!bracketed(v, end, '[', &start, &close))
		return 0;
	w->next = start + 1;
	w->end = close - 1;
	return 1;
}

int json_walk_member(struct json_walk *w, const char *obj, const char *end, const char *key)
{
	return json_walk_begin(w, json_member(obj, end, key), end);
}

int json_walk_next(struct json_walk *w, const char **obj, const char **obj_end)
{
	while (w && w->next) {
		const char *p = skip_blank(w->next, w->end);
		const char *after = p < w->end ? json_value_end(p, w->end) : nullptr;
		if (!after) {
			w->next = nullptr; /* the closing bracket, or a broken element */
			return 0;
		}
		const char *q = skip_blank(after, w->end);
		if (q < w->end && *q == ',')
			w->next = q + 1;
		else if (q < w->end)
			w->next = nullptr; /* no separator: this element is the last */
		else
			w->next = q;
		if (*p == '{') {
			*obj = p;
			*obj_end = after;
			return 1;
		}
	}
	return 0;
}
