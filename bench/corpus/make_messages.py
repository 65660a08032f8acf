#!/usr/bin/env python3
"""Writes bench/corpus/messages.txt: message texts as the Web API returns
them after JSON unescaping (the service's &amp; &lt; &gt; escaping, <@U…>
mentions, <#C…|name> channels, <!here>, <url|label> links, permalinks,
:shortcodes:, inline code, fenced blocks, &gt; quote lines, non-ASCII),
from a few words to a few kilobytes. Deterministic (fixed seed); the output
is committed, nothing runs at build time.

File format: one message per line; backslash, line feed, tab and carriage
return are written as \\\\, \\n, \\t and \\r.
Usage: make_messages.py [count] > messages.txt
"""
import random
import sys

rng = random.Random(20240611)

USERS = ["U01ABCD2EF", "U02BCDE3FG", "U03CDEF4GH", "U04DEFG5HI", "U05EFGH6IJ",
         "U06FGHI7JK", "U07GHIJ8KL", "U08HIJK9LM", "W09IJKL0MN", "U0AJKLM1NO"]
CHANNELS = [("C01GENERAL", "general"), ("C02RANDOM1", "random"), ("C03DEPLOYS", "deploys"),
            ("C04INCIDNT", "incidents"), ("C05DESIGN1", "design"), ("C06BACKEND", "backend")]
WORDS = ("the a we it this that build deploy release fix bug test review merge branch "
         "server client cache token login page button screen refresh kindle battery "
         "sync thread reply message channel meeting today tomorrow later done ok "
         "looks good thanks please check again failing passing green red slow fast "
         "config file log error warning timeout retry request response api query "
         "index migration schema rollback staging production customer ticket").split()
NON_ASCII = ["café", "naïve", "Grüße", "über", "déjà vu", "señor", "crème brûlée",
             "今日は", "ありがとう", "会議", "東京", "привет", "спасибо", "Ελλάδα",
             "שלום", "مرحبا", "👍", "🎉", "🚀", "😅", "—", "…", "€20", "½", "→"]
EMOJI = ["+1", "-1", "100", "tada", "eyes", "fire", "rocket", "pray", "joy", "thinking_face",
         "white_check_mark", "heart", "wave", "smile", "sob", "party_parrot", "shipit",
         "this-is-fine", "catjam", "ok_hand", "thumbsup", "raised_hands", "skin-tone-2",
         "100_percent", "sweat_smile"]
HOSTS = ["github.com", "docs.google.com", "example.com", "jira.acme.io", "grafana.acme.io",
         "www.youtube.com", "en.wikipedia.org", "stackoverflow.com", "news.ycombinator.com"]
CODE_LINES = [
    "for (int i = 0; i < n; i++) {", "    total += items[i].size;", "}",
    "if err != nil {", "\treturn fmt.Errorf(\"open: %w\", err)", "}",
    "SELECT id, name FROM users WHERE created_at &gt; now() - interval '1 day';",
    "$ kubectl get pods -n prod | grep -v Running",
    "Traceback (most recent call last):", "  File \"app.py\", line 42, in &lt;module&gt;",
    "KeyError: 'user_id'", "curl -s https://api.acme.io/v1/health?verbose=1 &amp;&amp; echo ok",
    "2024-06-11T09:14:03Z ERROR worker-3 job=sync attempt=4 msg=\"timeout after 30s\"",
    "const x = a &lt; b ? a : b; // *not* emphasis", "fn main() { println!(\"héllo\"); }",
]


def word():
    return rng.choice(WORDS)


def words(lo, hi):
    return " ".join(word() for _ in range(rng.randint(lo, hi)))


def mention():
    r = rng.random()
    if r < 0.75:
        return "<@%s>" % rng.choice(USERS)
    if r < 0.85:
        return "<@%s|%s>" % (rng.choice(USERS), word())
    if r < 0.95:
        cid, name = rng.choice(CHANNELS)
        return "<#%s|%s>" % (cid, name) if rng.random() < 0.8 else "<#%s>" % cid
    return rng.choice(["<!here>", "<!channel>", "<!everyone>", "<!subteam^S01ONCALL|@oncall>"])


def link():
    host = rng.choice(HOSTS)
    path = "/".join(word() for _ in range(rng.randint(0, 4)))
    url = "https://%s/%s" % (host, path)
    if rng.random() < 0.3:
        url += "?id=%d&amp;ref=%s" % (rng.randint(1, 99999), word())
    r = rng.random()
    if r < 0.5:
        return "<%s>" % url
    if r < 0.9:
        return "<%s|%s>" % (url, words(1, 4))
    return rng.choice(["<mailto:sam@acme.io|sam@acme.io>", "<tel:+15551234567>",
                       "<http://intranet.acme.local/wiki|wiki>"])


def permalink():
    ts = "%d%06d" % (rng.randint(1600000000, 1720000000), rng.randint(0, 999999))
    url = "https://acme.slack.com/archives/%s/p%s" % (rng.choice(CHANNELS)[0], ts)
    if rng.random() < 0.2:
        url += "?thread_ts=%s.%06d&amp;cid=C01GENERAL" % (ts[:10], rng.randint(0, 999999))
    return "<%s>" % url


def emoji():
    return ":%s:" % rng.choice(EMOJI)


def inline():
    r = rng.random()
    if r < 0.35:
        return word()
    if r < 0.45:
        return rng.choice(NON_ASCII)
    if r < 0.55:
        return mention()
    if r < 0.62:
        return emoji()
    if r < 0.68:
        return "`%s`" % rng.choice([word(), "make test", "git rebase -i", "x &lt; 10", "null"])
    if r < 0.74:
        return "*%s*" % words(1, 3)
    if r < 0.78:
        return "_%s_" % words(1, 3)
    if r < 0.80:
        return "~%s~" % words(1, 2)
    if r < 0.84:
        return link()
    if r < 0.88:
        return rng.choice(["&amp;", "&lt;", "&gt;", "a &amp; b", "&lt;3", "-&gt;"])
    if r < 0.92:
        return rng.choice(["10:30", "v2.4.1", "#1234", "50%", "(see above)", "e.g.", "snake_case_var"])
    return word() + rng.choice([",", ".", "!", "?", ":", ";"])


def sentence(lo, hi):
    s = " ".join(inline() for _ in range(rng.randint(lo, hi)))
    return s[0].upper() + s[1:] if s and s[0].isalpha() else s


def paragraph():
    return " ".join(sentence(4, 14) for _ in range(rng.randint(1, 4)))


def code_block():
    lines = [rng.choice(CODE_LINES) for _ in range(rng.randint(1, 12))]
    return "```\n" + "\n".join(lines) + "\n```"


def message():
    kind = rng.random()
    if kind < 0.30:  # a few words
        return sentence(1, 6)
    if kind < 0.55:  # one line or two
        return "\n".join(sentence(4, 16) for _ in range(rng.randint(1, 2)))
    if kind < 0.65:  # reply quoting an earlier line
        return "&gt; %s\n%s" % (sentence(3, 10), sentence(2, 10))
    if kind < 0.72:  # shared message
        return rng.choice(["", "see ", "this one: ", "fyi "]) + permalink() + \
            rng.choice(["", "\n" + sentence(2, 8)])
    if kind < 0.82:  # code with context
        return sentence(2, 8) + "\n" + code_block() + rng.choice(["", "\n" + sentence(2, 10)])
    if kind < 0.90:  # list
        items = ["• " + sentence(2, 10) for _ in range(rng.randint(2, 8))]
        return sentence(2, 6) + "\n" + "\n".join(items)
    if kind < 0.97:  # several paragraphs
        return "\n\n".join(paragraph() for _ in range(rng.randint(2, 6)))
    # long post: an incident write-up with logs, a few KB
    parts = [paragraph() for _ in range(rng.randint(3, 8))]
    parts.insert(rng.randint(0, len(parts)), code_block())
    parts.insert(rng.randint(0, len(parts)), code_block())
    return "\n\n".join(parts)


def escape(s):
    return s.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t").replace("\r", "\\r")


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 2400
    out = sys.stdout
    for _ in range(count):
        out.write(escape(message()) + "\n")


if __name__ == "__main__":
    main()
