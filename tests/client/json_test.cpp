/* The JSON reader: value ends, own-member lookup (position, strings,
 * booleans, objects), string unescaping and cuts, and the array walker,
 * each as a table of answers with the service's shapes and the broken
 * ones a faulty server sends. */
#include "client/json.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace
{

const char *end_of(const char *s)
{
	return s + strlen(s);
}

/* ---- values ---- */

TEST(JsonValueEnd, EndsPastStringsBracketsAndScalarsOverEscapes)
{
	struct row {
		const char *text;
		long end; /* index just past the value, -1 for none */
	} rows[] = {
	    {"{}", 2},
	    {"[1,2]x", 5},
	    {"{\"a\":[1,{\"b\":\"}]\"}]}tail", 20},
	    {"{\"a\":\"\\\"}\"}", 11},
	    {"{\"a\":\"\\\\\"}", 10},
	    {"{]", 2},
	    {"  \"s\\\"t\" ,", 8},
	    {"true,", 4},
	    {"-1.5e3}", 6},
	    {"null", 4},
	    {"{", -1},
	    {"", -1},
	    {",", -1},
	    {"{\"a\":\"x", -1},
	    {"{\"a\":\"x\\", -1},
	    {"{\"a\":{}", -1},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.text);
		const char *end = json_value_end(r.text, end_of(r.text));
		EXPECT_EQ(end ? end - r.text : -1, r.end);
	}
	EXPECT_EQ(json_value_end(nullptr, nullptr), nullptr);
	/* The range ends an object as a NUL would. */
	const char *obj = "{\"a\":1}";
	EXPECT_EQ(json_value_end(obj, obj + 6), nullptr);
	EXPECT_EQ(json_value_end(obj, obj + 7), obj + 7);
}

/* ---- own members ---- */

const char *member_at(const char *text, const char *key, size_t range = (size_t)-1)
{
	size_t n = strlen(text);
	return json_member(text, text + (range < n ? range : n), key);
}

TEST(JsonMember, ThePositionAfterTheColonOfTheObjectsOwnKey)
{
	struct row {
		const char *text, *key;
		long at; /* index just after the colon, -1 for none */
	} rows[] = {
	    {"{\"ts\":\"1\"}", "ts", 6},
	    {"{\"a\":\"ts\",\"ts\":\"2\"}", "ts", 15},
	    /* A nested key never counts: the object's own "ts" does. */
	    {"{\"e\":{\"ts\":\"1\"},\"ts\":\"2\"}", "ts", 21},
	    {"{\"x\":\"\\\"ts\\\":\",\"ts\":1}", "ts", 20},
	    {"{\"ts\" \t\r\n: 1}", "ts", 10},
	    {" \n{\"ts\":1}", "ts", 8},
	    {"{\"t\\u0073\":1}", "ts", -1},
	    {"{\"tss\":1,\"t\":2}", "ts", -1},
	    {"{\"ts\"}", "ts", -1},
	    {"{\"ts", "ts", -1},
	    {"{\"a\\", "ts", -1},
	    {"[\"ts\":1]", "ts", -1},
	    {"{\"a\":[1,2],\"b\":{\"c\":[{}]},\"ts\":3}", "ts", 31},
	    /* A value that never ends hides every key after it. */
	    {"{\"a\":\"open,\"ts\":1}", "ts", -1},
	    {"{\"\":5}", "", 4},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.text);
		const char *v = member_at(r.text, r.key);
		EXPECT_EQ(v ? v - r.text : -1, r.at);
	}
	/* The range ends the search: a key or its colon at or after end. */
	EXPECT_EQ(member_at("{\"a\":1,\"ts\":2}", "ts", 7), nullptr);
	EXPECT_EQ(member_at("{\"a\":1,\"ts\":2}", "ts", 10), nullptr);
	EXPECT_EQ(member_at("{\"a\":1,\"ts\":2}", "ts", 11), nullptr);
	EXPECT_NE(member_at("{\"a\":1,\"ts\":2}", "ts", 12), nullptr);
	EXPECT_EQ(json_member(nullptr, nullptr, "ts"), nullptr);
}

/* The rest of the text after the "ok" member's colon, or "<none>": the
 * way the Web API call finds an answer's "ok". */
std::string ok_rest(const char *text)
{
	const char *v = json_member(text, end_of(text), "ok");
	return v ? std::string(v) : "<none>";
}

TEST(JsonMember, AnAnswersOkIsItsOwnNotTheFirstAnywhere)
{
	struct row {
		const char *text, *rest;
	} rows[] = {
	    {"{\"ok\":true}", "true}"},
	    {"{\"a\":{\"ok\":false},\"ok\":true}", "true}"},
	    {"{\"x\":\"ok\",\"ok\" \t\r\n: 1}", " 1}"},
	    {"[\"ok\",\"ok\"]", "<none>"},
	    {"{\"k\\\"ok\":1,\"ok\":2}", "2}"},
	    {"{\"o\\k\":1}", "<none>"},
	    {"{\"ok", "<none>"},
	    {"{\"a\":\"\\", "<none>"},
	    {"", "<none>"},
	    /* conversations.replies answers "ok" after its messages. */
	    {"{\"messages\":[{\"ok\":false,\"ts\":\"1.0\"}],\"has_more\":false,\"ok\":true}",
	     "true}"},
	    /* A cut answer still answers for the members before the cut. */
	    {"{\"ok\":true,\"messages\":[{\"ts\":\"1.0\",\"te",
	     "true,\"messages\":[{\"ts\":\"1.0\",\"te"},
	    {"{\"messages\":[{\"ts\":\"1.0\",\"te", "<none>"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.text);
		EXPECT_EQ(ok_rest(r.text), r.rest);
	}
}

std::string string_of(const std::string &json, size_t cap = 256, int *rc_out = nullptr)
{
	std::vector<char> out(cap + 2, '#'); /* one spare byte shows an overrun */
	out.back() = '\0';
	const char *p = json.c_str();
	int rc = json_member_string(p, p + json.size(), "k", out.data(), cap);
	if (rc_out)
		*rc_out = rc;
	return rc == 1 ? std::string(out.data()) : "<" + std::to_string(rc) + ">";
}

TEST(JsonMemberString, UnescapesAndDecodesUnicodeEscapesToUtf8)
{
	struct row {
		const char *json, *expected;
	} rows[] = {
	    {"{\"k\":\"plain\"}", "plain"},
	    {"{\"k\":\"a\\nb\\tc\\rd\"}", "a\nb\tc\rd"},
	    {"{\"k\":\"\\\"q\\\" \\\\ \\/\"}", "\"q\" \\ /"},
	    {"{\"k\":\"https:\\/\\/acme.slack.com\\/\"}", "https://acme.slack.com/"},
	    {"{\"k\":\"caf\\u00e9\"}", "caf\xc3\xa9"},
	    {"{\"k\":\"caf\\u00E9\"}", "caf\xc3\xa9"},
	    {"{\"k\":\"\\u4eca\\u65e5\\u306f\"}", "\xe4\xbb\x8a\xe6\x97\xa5\xe3\x81\xaf"},
	    {"{\"k\":\"\\ud83d\\ude00!\"}", "\xf0\x9f\x98\x80!"},
	    {"{\"k\":\"\\uD83D\\uDE00\"}", "\xf0\x9f\x98\x80"},
	    {"{\"k\":\"\\u0041\\u007f\\u0080\\u07ff\\u0800\\uffff\"}",
	     "A\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf"},
	    {"{\"k\":\"\\ud83d\"}", "\xef\xbf\xbd"},
	    {"{\"k\":\"\\ud83dx\"}", "\xef\xbf\xbdx"},
	    {"{\"k\":\"\\ud83d\\u0041\"}", "\xef\xbf\xbd"
	                                   "A"},
	    {"{\"k\":\"\\ud83d\\ud83d\\ude00\"}", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
	    {"{\"k\":\"\\ude00\\ud83d\"}", "\xef\xbf\xbd\xef\xbf\xbd"},
	    {"{\"k\":\"\\ude00\"}", "\xef\xbf\xbd"},
	    {"{\"k\":\"\\u0000end\"}", "\xef\xbf\xbd"
	                               "end"},
	    {"{\"k\":\"\\u00zz\"}", "u00zz"},
	    {"{\"k\":\"\\u12\"}", "u12"},
	    {"{\"k\":\"\\u12g4\"}", "u12g4"},
	    {"{\"k\":\"\\ud83d\\u12\"}", "\xef\xbf\xbdu12"},
	    {"{\"k\":\"\\U00e9\"}", "U00e9"},
	    {"{\"k\":\"\\b\\f\\x\"}", "bfx"},
	    {"{\"k\":\"raw \xc3\xa9\"}", "raw \xc3\xa9"},
	    {"{\"k\":   \"spaced\"}", "spaced"},
	    {"{\"k\" : \"v\"}", "v"},
	    {"{\"k\":\"unterminated", "unterminated"},
	    {"{\"k\":\"ends in a backslash\\", "ends in a backslash\\"},
	    {"{\"k\":\"\"}", ""},
	    {"{\"k\":\t\"tab\"}", "tab"},
	    {"{\"k\":\r\n \"lines\"}", "lines"},
	    {"{\"id\":1,\"k\":\"after a number\",\"z\":0}", "after a number"},
	    /* Only the object's own member counts. */
	    {"{\"e\":{\"k\":\"nested\"},\"k\":\"own\"}", "own"},
	    {"{\"e\":{\"k\":\"nested\"}}", "<0>"},
	    /* Not strings: 0 and the output untouched. */
	    {"{\"k\":12}", "<0>"},
	    {"{\"k\":{\"a\":\"b\"}}", "<0>"},
	    {"{\"k\":null}", "<0>"},
	    {"{\"k\":null,\"k\":\"second\"}", "<0>"},
	    {"{\"k\":true}", "<0>"},
	    {"{\"k\":", "<0>"},
	    {"{\"other\":\"x\"}", "<0>"},
	    {"{\"other\":\"k\"}", "<0>"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.json);
		EXPECT_EQ(string_of(r.json), r.expected);
	}
}

TEST(JsonMemberString, LeavesTheOutputUntouchedWhenTheValueIsNotAString)
{
	char out[8] = "keep";
	const char *j = "{\"k\":42}";
	EXPECT_EQ(json_member_string(j, end_of(j), "k", out, sizeof out), 0);
	EXPECT_STREQ(out, "keep");
	/* A string with nowhere to go is still a string; nothing is written. */
	const char *s = "{\"k\":\"v\"}";
	EXPECT_EQ(json_member_string(s, end_of(s), "k", nullptr, 4), 1);
	EXPECT_EQ(json_member_string(s, end_of(s), "k", out, 0), 1);
	EXPECT_STREQ(out, "keep");
}

TEST(JsonMemberString, ACutNeverSplitsACharacter)
{
	struct row {
		const char *json;
		size_t cap;
		const char *expected;
	} rows[] = {
	    {"{\"k\":\"abcdef\"}", 4, "abc"},
	    {"{\"k\":\"abc\"}", 4, "abc"},
	    {"{\"k\":\"abc\"}", 1, ""},
	    {"{\"k\":\"x\"}", 1, ""},
	    {"{\"k\":\"a\\u00e9\"}", 3, "a"},
	    {"{\"k\":\"a\\u00e9\"}", 4, "a\xc3\xa9"},
	    {"{\"k\":\"ab\\u00e9\"}", 4, "ab"},
	    {"{\"k\":\"ab\\u00e9\"}", 5, "ab\xc3\xa9"},
	    {"{\"k\":\"\\u00e9\\u20ac\"}", 4, "\xc3\xa9"},
	    {"{\"k\":\"a\\ud83d\\ude00b\"}", 5, "a"},
	    {"{\"k\":\"a\\ud83d\\ude00b\"}", 6, "a\xf0\x9f\x98\x80"},
	    {"{\"k\":\"\\ud83d\\ude00\\ud83d\\ude00\"}", 8, "\xf0\x9f\x98\x80"},
	    {"{\"k\":\"\\ud83d\\ude00\\ud83d\\ude00\"}", 9, "\xf0\x9f\x98\x80\xf0\x9f\x98\x80"},
	    /* Raw UTF-8 in the answer is cut the same way. */
	    {"{\"k\":\"a\xc3\xa9\"}", 3, "a"},
	    {"{\"k\":\"ab\xc3\xa9\"}", 4, "ab"},
	    {"{\"k\":\"\xe2\x82\xac\xe2\x82\xac\"}", 6, "\xe2\x82\xac"},
	    {"{\"k\":\"\xe4\xbb\x8a\xe6\x97\xa5\xe3\x81\xaf\"}", 7, "\xe4\xbb\x8a\xe6\x97\xa5"},
	    {"{\"k\":\"\xe4\xbb\x8a\xe6\x97\xa5\xe3\x81\xaf\"}", 6, "\xe4\xbb\x8a"},
	    {"{\"k\":\"a\\nb\"}", 3, "a\n"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(std::string(r.json) + " cap " + std::to_string(r.cap));
		EXPECT_EQ(string_of(r.json, r.cap), r.expected);
	}
	int rc = 0;
	EXPECT_EQ(string_of("{\"k\":\"x\"}", 0, &rc), "#"); /* nothing written */
	EXPECT_EQ(rc, 1);
}

TEST(JsonMemberString, TheRangeEndStopsTheCopy)
{
	const char *j = "{\"k\":\"abcdef\"}";
	char out[16];
	ASSERT_EQ(json_member_string(j, j + 9, "k", out, sizeof out), 1);
	EXPECT_STREQ(out, "abc");
	EXPECT_EQ(json_member_string(j, j + 5, "k", out, sizeof out), 0);
	/* A \u escape needs its four digits inside the range. */
	const char *u = "{\"k\":\"\\u00e9\"}";
	ASSERT_EQ(json_member_string(u, u + 10, "k", out, sizeof out), 1);
	EXPECT_STREQ(out, "u00");
}

TEST(JsonMemberBool, ReadsTrueAndFalseAndReportsOtherValues)
{
	struct row {
		const char *json;
		int preset, rc, out;
	} rows[] = {
	    {"{\"has_more\":true}", 0, 1, 1},
	    {"{\"has_more\":   true}", 0, 1, 1},
	    {"{\"has_more\":false}", 0, 1, 0},
	    {"{\"has_more\":false}", 7, 1, 0},
	    {"{\"has_more\":null}", 0, -1, 0},
	    {"{\"has_more\":\"true\"}", 0, -1, 0},
	    {"{\"has_more\":", 0, -1, 0},
	    {"{\"other\":true}", 5, 0, 5},
	    {"{\"m\":{\"has_more\":true}}", 5, 0, 5},
	    /* Only the whole literals count: a cut answer or a near-miss is
	     * neither true nor false. */
	    {"{\"has_more\":tru", 5, -1, 5},
	    {"{\"has_more\":t}", 5, -1, 5},
	    {"{\"has_more\":trueish}", 5, -1, 5},
	    {"{\"has_more\":fals}", 5, -1, 5},
	    {"{\"has_more\":f,\"x\":1}", 5, -1, 5},
	    {"{\"has_more\":1}", 5, -1, 5},
	    {"{\"has_more\":[true]}", 5, -1, 5},
	    {"{\"has_more\":\n\ttrue\r\n}", 0, 1, 1},
	    {"{\"has_more\":false,\"x\":true}", 5, 1, 0},
	    {"{\"has_more\":true", 0, 1, 1},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.json);
		int out = r.preset;
		EXPECT_EQ(json_member_bool(r.json, end_of(r.json), "has_more", &out), r.rc);
		EXPECT_EQ(out, r.out);
	}
	/* The range ends the literal as a NUL would. */
	const char *cut = "{\"has_more\":true}";
	int out = 5;
	EXPECT_EQ(json_member_bool(cut, cut + 14, "has_more", &out), -1);
	EXPECT_EQ(out, 5);
}

TEST(JsonMemberInt32, ReadsWholeNumbersOnlyAndReportsOtherValues)
{
	struct row {
		const char *json;
		int rc;
		int32_t out; /* 77: untouched */
	} rows[] = {
	    {"{\"n\":0}", 1, 0},
	    {"{\"n\":3600}", 1, 3600},
	    {"{\"n\":-25200}", 1, -25200},
	    {"{\"n\": \n 12 ,\"m\":1}", 1, 12},
	    {"{\"n\":2147483647}", 1, 2147483647},
	    {"{\"n\":-2147483648}", 1, INT32_MIN},
	    {"{\"n\":2147483648}", -1, 77},
	    {"{\"n\":-2147483649}", -1, 77},
	    {"{\"n\":99999999999999999999999}", -1, 77},
	    {"{\"n\":\"12\"}", -1, 77},
	    {"{\"n\":1.5}", -1, 77},
	    {"{\"n\":1.0}", -1, 77},
	    {"{\"n\":1e3}", -1, 77},
	    {"{\"n\":012}", -1, 77},
	    {"{\"n\":-}", -1, 77},
	    {"{\"n\":+1}", -1, 77},
	    {"{\"n\":12abc}", -1, 77},
	    {"{\"n\":true}", -1, 77},
	    {"{\"n\":null}", -1, 77},
	    {"{\"n\":{}}", -1, 77},
	    {"{\"n\":", -1, 77},
	    {"{\"m\":5}", 0, 77},
	    {"{\"m\":{\"n\":5}}", 0, 77},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.json);
		int32_t out = 77;
		EXPECT_EQ(json_member_int32(r.json, end_of(r.json), "n", &out), r.rc);
		EXPECT_EQ(out, r.out);
	}
	/* The 64-bit reader takes what fits int64_t and refuses the rest. */
	struct wide {
		const char *json;
		int rc;
		int64_t out; /* 77: untouched */
	} wides[] = {
	    {"{\"n\":2147483648}", 1, 2147483648LL},
	    {"{\"n\":9223372036854775807}", 1, INT64_MAX},
	    {"{\"n\":-9223372036854775808}", 1, INT64_MIN},
	    {"{\"n\":9223372036854775808}", -1, 77},
	    {"{\"n\":-9223372036854775809}", -1, 77},
	    {"{\"n\":1.5}", -1, 77},
	    {"{\"m\":1}", 0, 77},
	};
	for (const auto &r : wides) {
		SCOPED_TRACE(r.json);
		int64_t out = 77;
		EXPECT_EQ(json_member_int64(r.json, end_of(r.json), "n", &out), r.rc);
		EXPECT_EQ(out, r.out);
	}
	/* A number cut by the range is read as far as the range goes. */
	const char *obj = "{\"n\":123}";
	int32_t out = 0;
	EXPECT_EQ(json_member_int32(obj, obj + 7, "n", &out), 1);
	EXPECT_EQ(out, 12);
	EXPECT_EQ(json_member_int32(nullptr, nullptr, "n", &out), 0);
}

std::string member_of(const char *json, const char *key)
{
	const char *end = json_value_end(json, end_of(json));
	char out[64];
	if (!json_member_string(json, end ? end : end_of(json), key, out, sizeof out))
		return "<none>";
	return out;
}

TEST(JsonMemberString, OnlyTheObjectsOwnKeysCount)
{
	struct row {
		const char *json, *expected;
	} rows[] = {
	    {"{\"edited\":{\"user\":\"U9\",\"ts\":\"9.0\"},\"ts\":\"1.0\"}", "1.0"},
	    {"{\"a\":\"ts\",\"ts\":\"2.0\"}", "2.0"},
	    {"{\"a\":[\"ts\",{\"ts\":\"x\"}],\"ts\":\"3.0\"}", "3.0"},
	    {"{\"a\":\"\\\",\\\"ts\\\":\\\"9\",\"ts\":\"4.0\"}", "4.0"},
	    {"{ \"x\" : 1 ,\n \"ts\"\t:  \"5.0\" }", "5.0"},
	    {"{\"files\":[{\"ts\":\"6\"}]}", "<none>"},
	    {"{\"a\":{\"b\":{\"ts\":\"7\"}}}", "<none>"},
	    {"{\"a\":\"ts\"}", "<none>"},
	    {"{\"ts\":12}", "<none>"},
	    {"{\"a\":1}{\"ts\":\"after the object\"}", "<none>"},
	    {"[\"ts\",\"8\"]", "<none>"},
	    {"{\"a\":1,{\"ts\":\"9\"}}", "<none>"},
	    {"{\"ts\":\"unterminated", "unterminated"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.json);
		EXPECT_EQ(member_of(r.json, "ts"), r.expected);
	}
}

TEST(JsonMemberObject, GivesTheObjectValueOrNothing)
{
	struct row {
		const char *json;
		const char *object; /* nullptr: no object */
	} rows[] = {
	    {"{\"ok\":true,\"channel\":{\"id\":\"D1\"}}", "{\"id\":\"D1\"}"},
	    {"{\"channel\": \n{\"id\":\"D1\",\"x\":[{}]},\"no_op\":true}",
	     "{\"id\":\"D1\",\"x\":[{}]}"},
	    {"{\"channel\":\"D1\"}", nullptr},
	    {"{\"channel\":[{\"id\":\"D1\"}]}", nullptr},
	    {"{\"channel\":{\"id\":\"D1\"", nullptr},
	    {"{\"a\":{\"channel\":{\"id\":\"D1\"}}}", nullptr},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.json);
		const char *sub = "untouched", *sub_end = nullptr;
		int rc = json_member_object(r.json, end_of(r.json), "channel", &sub, &sub_end);
		if (!r.object) {
			EXPECT_EQ(rc, 0);
			EXPECT_STREQ(sub, "untouched");
			continue;
		}
		ASSERT_EQ(rc, 1);
		EXPECT_EQ(std::string(sub, sub_end), r.object);
	}
}

/* ---- the array walker ---- */

/* The objects the walk over the member "messages" yields, as text. */
std::vector<std::string> walk(const char *json)
{
	std::vector<std::string> out;
	struct json_walk w;
	const char *obj, *obj_end;
	json_walk_member(&w, json, end_of(json), "messages");
	while (json_walk_next(&w, &obj, &obj_end))
		out.emplace_back(obj, obj_end);
	return out;
}

TEST(JsonWalk, YieldsTheArraysObjectsAndStopsAtItsEnd)
{
	using v = std::vector<std::string>;
	struct row {
		const char *json;
		v objects;
	} rows[] = {
	    {"{\"messages\":[{\"ts\":\"1\"},{\"ts\":\"2\"}]}",
	     v{"{\"ts\":\"1\"}", "{\"ts\":\"2\"}"}},
	    {"{\"messages\": [ {\"a\":1} ,\n{\"b\":2} ] }", v{"{\"a\":1}", "{\"b\":2}"}},
	    /* Objects nested in an element are never elements themselves. */
	    {"{\"messages\":[{\"files\":[{\"ts\":\"9\"}],\"ts\":\"1\"}]}",
	     v{"{\"files\":[{\"ts\":\"9\"}],\"ts\":\"1\"}"}},
	    /* An object after the array is not one of its elements. */
	    {"{\"messages\":[],\"response_metadata\":{\"ts\":\"5\"}}", v{}},
	    {"{\"messages\":[{\"ts\":\"1\"}],\"x\":{\"ts\":\"5\"}}", v{"{\"ts\":\"1\"}"}},
	    /* Elements of other kinds are stepped over, braces in strings too. */
	    {"{\"messages\":[\"{\\\"ts\\\":1}\",3,null,{\"ts\":\"2\"},[{\"ts\":\"3\"}]]}",
	     v{"{\"ts\":\"2\"}"}},
	    /* Only the member of the object itself. */
	    {"{\"x\":{\"messages\":[{\"ts\":\"1\"}]}}", v{}},
	    {"{\"messages\":\"[{\\\"ts\\\":\\\"1\\\"}]\"}", v{}},
	    {"{\"messages\":{\"ts\":\"1\"}}", v{}},
	    /* An array cut short is not read at all. */
	    {"{\"messages\":[{\"ts\":\"1\"},{\"ts\":\"2\"", v{}},
	    {"{\"messages\":[{\"ts\":\"1\"}", v{}},
	    /* A missing separator ends the walk after the element before it. */
	    {"{\"messages\":[{\"ts\":\"1\"} {\"ts\":\"2\"}]}", v{"{\"ts\":\"1\"}"}},
	    {"{\"messages\":[{\"ts\":\"1\"},]}", v{"{\"ts\":\"1\"}"}},
	    {"{}", v{}},
	    {"", v{}},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.json);
		EXPECT_EQ(walk(r.json), r.objects);
	}
}

TEST(JsonWalk, AnEndedWalkStaysEndedAndAbsentArgumentsYieldNothing)
{
	const char *j = "{\"messages\":[{\"a\":1}]}";
	struct json_walk w;
	const char *obj, *obj_end;
	ASSERT_EQ(json_walk_member(&w, j, end_of(j), "messages"), 1);
	ASSERT_EQ(json_walk_next(&w, &obj, &obj_end), 1);
	EXPECT_EQ(json_walk_next(&w, &obj, &obj_end), 0);
	EXPECT_EQ(json_walk_next(&w, &obj, &obj_end), 0);
	EXPECT_EQ(json_walk_begin(&w, nullptr, nullptr), 0);
	EXPECT_EQ(json_walk_next(&w, &obj, &obj_end), 0);
	EXPECT_EQ(json_walk_begin(nullptr, j, end_of(j)), 0);
	EXPECT_EQ(json_walk_next(nullptr, &obj, &obj_end), 0);
	/* The range bounds the array as it bounds everything else. */
	EXPECT_EQ(json_walk_member(&w, j, j + strlen(j) - 2, "messages"), 0);
	EXPECT_EQ(json_walk_next(&w, &obj, &obj_end), 0);
}

} // namespace
