#!/usr/bin/env python3
"""Writes big_workspace.json, a workspace shaped like a real mid-size one.

"Northwind" has about sixty people and three hundred public channels, of
which the user (Noor, U08NOOR0001) joined a handful that the channel list
shows after many others; a few private channels (one the user is not in,
so never listed), archived channels (joined and not), group DMs, a DM with
each of the people (most with messages, some without), DMs with
deactivated people (with and without messages), bot DMs, and activity
spread over 1-16 December 2026 so that "newest activity" orders the
user's conversations. Read positions (last_read) leave some of them
unread. tools/fake_slack/README.md describes the result.

Deterministic: a small generator of our own (not Python's random, whose
sequences may change between versions) drives every choice. Run it from
anywhere; it writes next to itself. Tests name the fixed ids below, never
the generated ones.
"""
import json
import os
import unicodedata

MASK = (1 << 64) - 1


class Rng:
    """xorshift64*: the same numbers on every Python."""

    def __init__(self, seed):
        self.s = seed & MASK or 1

    def next(self):
        x = self.s
        x ^= x >> 12
        x ^= (x << 25) & MASK
        x ^= x >> 27
        self.s = x
        return (x * 0x2545F4914F6CDD1D) & MASK

    def below(self, n):
        return (self.next() >> 11) % n

    def between(self, lo, hi):
        return lo + self.below(hi - lo + 1)

    def choice(self, seq):
        return seq[self.below(len(seq))]

    def chance(self, percent):
        return self.below(100) < percent


R = Rng(0x4E57494E44)  # "NWIND"

DEC1 = 1796083200  # 1 December 2026 00:00 UTC
DAY = 86400
TEAM = {"id": "T08NRTHWND1", "name": "Northwind", "domain": "northwind"}
SELF = "U08NOOR0001"

# ---------------------------------------------------------------- people

FIRST = ["Ada", "Bruno", "Chiara", "Dmitri", "Eun-ji", "Farah", "Gustavo", "Hana",
         "Ibrahim", "Jonas", "Kemal", "Leila", "Mateo", "Nadia", "Oskar", "Paula",
         "Quentin", "Rania", "Søren", "Tomás", "Uma", "Viktor", "Wen", "Ximena",
         "Yusuf", "Zofia", "Amara", "Björn", "Camille", "Diego", "Elif", "Finn",
         "Greta", "Hiroshi", "Inés", "Jae-won", "Kofi", "Lucía", "Mikael", "Nkechi",
         "Olga", "Pedro", "Ravi", "Sakura", "Thiago", "Ulla", "Valentina", "Wiktor",
         "Yara", "Zeynep", "Andrés", "Beatriz", "Cyrus", "Dagny", "Émile", "Fatima"]
LAST = ["Okafor", "Lindqvist", "Moreau", "Petrov", "Kim", "Rahimi", "Silva", "Sato",
        "Haddad", "Becker", "Yılmaz", "Nasser", "García", "Kowalczyk", "Nilsson", "Costa",
        "Dubois", "Aziz", "Jørgensen", "Ortega", "Iyer", "Novak", "Zhang", "Ruiz",
        "Demir", "Wiśniewska", "Mensah", "Holm", "Laurent", "Ramírez", "Şahin", "Murphy",
        "Schulz", "Tanaka", "Fernández", "Park", "Boateng", "Martín", "Virtanen", "Eze",
        "Ivanova", "Almeida", "Menon", "Ito", "Pereira", "Karlsson", "Romano", "Zieliński",
        "Farouk", "Aydın", "Castillo", "Sousa", "Farahani", "Berg", "Lefèvre", "Malik"]
ZONES = ["Europe/Berlin", "Europe/London", "Europe/Paris", "Europe/Madrid",
         "America/New_York", "America/Chicago", "America/Los_Angeles", "America/Sao_Paulo",
         "Asia/Tokyo", "Asia/Kolkata", "Europe/Warsaw", "Europe/Lisbon"]
TITLES = ["Software engineer", "Senior engineer", "Product manager", "Designer",
          "Data analyst", "SRE", "Support lead", "Engineering manager", "QA engineer",
          "Technical writer", "Recruiter", "Account executive"]


def ascii_fold(s):
    return "".join(c for c in unicodedata.normalize("NFKD", s)
                   if not unicodedata.combining(c)).replace("ø", "o").replace("ı", "i")


def make_people():
    users = [{"id": SELF, "name": "noor", "real_name": "Noor Haddad", "display_name": "Noor",
              "is_bot": False, "deleted": False, "title": "Staff engineer",
              "tz": "Europe/Berlin", "status_text": "Heads down until Friday",
              "status_emoji": ":headphones:"}]
    handles = {"noor"}
    for i, first in enumerate(FIRST):
        last = LAST[(i * 9) % len(LAST)]
        handle = ascii_fold(first).lower().replace("-", "")
        if handle in handles:
            handle += ascii_fold(last)[0].lower()
        handles.add(handle)
        display = first
        r = R.below(10)
        if r == 0:
            display = ""  # real name shown instead
        elif r == 1:
            display = first + " " + last[0] + "."
        user = {"id": "U08P%06d" % (i + 1), "name": handle, "real_name": first + " " + last,
                "display_name": display, "is_bot": False, "deleted": False,
                "title": R.choice(TITLES), "tz": R.choice(ZONES)}
        users.append(user)
    # A zone the fake's table does not know, with its own label and offset.
    users[7]["tz"] = "Australia/Adelaide"
    users[7]["tz_label"] = "Australian Central Daylight Time"
    users[7]["tz_offset"] = 37800
    gone = [("U08GONE0001", "ines.old", "Inés Vidal", "Inés"),
            ("U08GONE0002", "marek", "Marek Dvořák", "Marek"),
            ("U08GONE0003", "tove", "Tove Ek", "")]
    for uid, handle, real, display in gone:
        users.append({"id": uid, "name": handle, "real_name": real, "display_name": display,
                      "is_bot": False, "deleted": True, "tz": "Europe/Prague"})
    users.append({"id": "U08DEPLOYB1", "name": "deploybot", "real_name": "Deploy Bot",
                  "display_name": "", "is_bot": True, "deleted": False,
                  "tz": "America/Los_Angeles", "bot_id": "B08DEPLOY01", "app_id": "A08DEPLOY01"})
    users.append({"id": "U08GITHUB01", "name": "github", "real_name": "GitHub",
                  "display_name": "", "is_bot": True, "deleted": False,
                  "tz": "America/Los_Angeles", "bot_id": "B08GITHUB01", "app_id": "A08GITHUB01"})
    return users


USERS = make_people()
PEOPLE = [u["id"] for u in USERS if not u["is_bot"] and not u["deleted"] and u["id"] != SELF]
GONE = [u["id"] for u in USERS if u["deleted"]]
HANDLE = {u["id"]: u["name"] for u in USERS}

# ---------------------------------------------------------------- channels

PREFIXES = ["team", "proj", "eng", "help", "ops", "social", "sales", "design", "data",
            "mkt", "support", "loc", "fin", "hr", "ask", "feed"]
TOPICS = ["atlas", "beacon", "cobalt", "delta", "ember", "falcon", "granite", "harbor",
          "iris", "juniper", "kestrel", "lumen", "meridian", "nimbus", "orchid", "pylon",
          "quartz", "raven", "sierra", "tundra", "umber", "vertex", "willow", "xenon",
          "yarrow", "zephyr", "billing", "search", "mobile", "web", "api", "infra",
          "payments", "growth", "onboarding", "security", "releases", "analytics"]

# Channels at fixed places of the list (index: name, extra). Every other
# place holds a generated public channel the user has not joined; a few of
# those are archived.
FIXED = {
    0: ("general", {"id": "C08GENERAL1", "is_general": True, "member": True,
                    "topic": "Company-wide announcements", "purpose": "Everyone, everything."}),
    40: ("proj-falcon-2024", {"id": "C08FALCON24", "member": True, "is_archived": True}),
    104: ("eng-platform", {"id": "C08PLATFRM1", "member": True,
                          "topic": "Platform team: CI, build, deploys"}),
    118: ("leads", {"id": "C08LEADS001", "member": True, "is_private": True}),
    131: ("proj-kestrel", {"id": "C08KESTREL1", "member": True,
                           "topic": "Kestrel launch, ships 20 January"}),
    150: ("offsite-2025", {"id": "C08OFFSITE1", "member": True, "is_archived": True}),
    160: ("hiring-backend", {"id": "C08HIRING01", "member": True, "is_private": True}),
    178: ("ops-oncall", {"id": "C08ONCALL01", "member": True,
                         "topic": "This week: <@U08P000014>"}),
    200: ("exec-staff", {"id": "C08EXECST01", "member": False, "is_private": True}),
    219: ("team-mobile", {"id": "C08MOBILE01", "member": True}),
    230: ("design-crit", {"id": "C08DESCRIT1", "member": True, "is_private": True}),
    240: ("proj-harbor-beta", {"id": "C08HARBOR01", "member": True, "is_archived": True}),
    257: ("help-devtools", {"id": "C08DEVTOOL1", "member": True}),
    270: ("incident-2026-11-03", {"id": "C08INC11031", "member": True, "is_private": True,
                                  "is_archived": True}),
    288: ("social-running", {"id": "C08RUNNING1", "member": True,
                             "topic": "Sunday long runs, all paces 🏃"}),
    300: ("team-noor-1on1s", {"id": "C08NOOR1ON1", "member": True, "is_private": True}),
}
CHANNEL_COUNT = 306
ARCHIVED_NOT_JOINED = {12, 77, 103, 144, 188, 206, 251, 279, 296}


def make_channels():
    channels = []
    names = set(v[0] for v in FIXED.values())
    created = 1577836800  # 1 January 2020: the workspace grows from there
    for i in range(CHANNEL_COUNT):
        created += R.between(200000, 600000)
        if i in FIXED:
            name, extra = FIXED[i]
            cid = extra["id"]
        else:
            while True:
                name = R.choice(PREFIXES) + "-" + R.choice(TOPICS)
                if R.chance(25):
                    name += "-" + str(R.between(2, 9))
                if name not in names:
                    break
            names.add(name)
            extra = {"member": False, "is_archived": i in ARCHIVED_NOT_JOINED}
            cid = "C08X%06d" % i
        e = {"id": cid, "name": name, "is_private": extra.get("is_private", False),
             "is_member": extra["member"], "created": min(created, DEC1 - 40 * DAY),
             "num_members": 160 if name == "general" else R.between(3, 70)}
        for k in ("is_general", "is_archived", "topic", "purpose"):
            if extra.get(k):
                e[k] = extra[k]
        channels.append(e)
    return channels


CHANNELS = make_channels()
CH = {c["name"]: c["id"] for c in CHANNELS}

MPIMS = [
    {"id": "G08MPIM0001", "members": [SELF, "U08P000003", "U08P000011"]},
    {"id": "G08MPIM0002", "members": ["U08P000005", SELF, "U08P000020", "U08P000031"]},
    {"id": "G08MPIM0003", "members": [SELF, "U08P000014", "U08GONE0002"]},
    {"id": "G08MPIM0004", "members": ["U08P000040", "U08P000041", SELF]},  # never used
]

# ---------------------------------------------------------------- messages

PHRASES = [
    "can someone take a look at {link}?", "deploy of {thing} is done :white_check_mark:",
    "{who} do you have five minutes today?", "I pushed a fix for {thing}, review welcome",
    "standup notes are in the doc", "the {thing} dashboard looks odd since this morning",
    "lunch? 🍜", "thanks {who}! :pray:", "moving the sync to Thursday, same time",
    "heads up: {thing} is read-only until 14:00 UTC", "👍 sounds good",
    "retro at 16:00, bring one thing that went well", "PR is green, merging",
    "does anyone know who owns {thing}?", "notes from the call: {link}",
    "今日は在宅です", "I'll be out tomorrow, back on Monday", "+1 to that",
    "the flaky test is quarantined, ticket {ticket}", "new numbers for {thing}: p95 180 ms",
    "*reminder*: freeze starts Friday", "`make check` passes locally, CI disagrees :thinking_face:",
]
THINGS = ["billing-api", "search", "the mobile build", "the release branch", "payments",
          "the staging DB", "onboarding emails", "the CDN config", "kestrel", "the runbook"]
LINKS = ["<https://docs.northwind.dev/plans/q1|Q1 plan>", "<https://github.com/northwind/api/pull/812>",
         "<https://grafana.northwind.dev/d/api|API dashboard>",
         "<https://northwind.atlassian.net/browse/PLAT-311|PLAT-311>"]


class Messages:
    def __init__(self):
        self.used = set()
        self.by_conv = {}

    def ts(self, sec):
        while True:
            ts = "%d.%06d" % (sec, R.below(1000000))
            if ts not in self.used:
                self.used.add(ts)
                return ts

    def text(self):
        t = R.choice(PHRASES)
        t = t.replace("{link}", R.choice(LINKS)).replace("{thing}", R.choice(THINGS))
        t = t.replace("{who}", "<@%s>" % R.choice(PEOPLE)).replace(
            "{ticket}", "PLAT-%d" % R.between(100, 999))
        return t

    def thread(self, cid, first, last, authors, count, replies=False):
        """count top-level messages between the times first and last (seconds),
        written by authors, oldest first; some get replies."""
        out = self.by_conv.setdefault(cid, [])
        span = max(1, last - first)
        times = sorted(first + R.below(span) for _ in range(count - 1)) + [last]
        for sec in times:
            m = {"ts": self.ts(sec), "user": R.choice(authors), "text": self.text()}
            if replies and R.chance(12):
                m["replies"] = [{"ts": self.ts(sec + 60 * (k + 1) + R.below(50)),
                                 "user": R.choice(authors), "text": self.text()}
                                for k in range(R.between(1, 4))]
            out.append(m)
        return out


def newest_time():
    """A time of last activity: mostly the last days, some long ago."""
    day = R.choice([15, 15, 14, 14, 13, 12, 11, 9, 7, 4, 1])
    return DEC1 + day * DAY + R.between(7 * 3600, 19 * 3600)


def build_messages():
    M = Messages()
    # Joined channels: a fixed newest time for the ones tests may name.
    channel_plan = {
        "general": (45, DEC1 + 15 * DAY + 9 * 3600 + 10 * 60),
        "eng-platform": (60, DEC1 + 15 * DAY + 16 * 3600 + 42 * 60),
        "proj-kestrel": (40, DEC1 + 15 * DAY + 11 * 3600 + 5 * 60),
        "ops-oncall": (25, DEC1 + 14 * DAY + 22 * 3600 + 30 * 60),
        "team-mobile": (30, DEC1 + 12 * DAY + 15 * 3600),
        "help-devtools": (20, DEC1 + 9 * DAY + 10 * 3600),
        "social-running": (12, DEC1 + 6 * DAY + 8 * 3600),
        "leads": (15, DEC1 + 15 * DAY + 13 * 3600 + 20 * 60),
        "hiring-backend": (10, DEC1 + 10 * DAY + 14 * 3600),
        "design-crit": (18, DEC1 + 13 * DAY + 17 * 3600),
        "team-noor-1on1s": (8, DEC1 + 3 * DAY + 9 * 3600),
        "proj-falcon-2024": (6, DEC1 - 400 * DAY),
        "offsite-2025": (9, DEC1 - 200 * DAY),
        "proj-harbor-beta": (7, DEC1 - 90 * DAY),
        "incident-2026-11-03": (14, DEC1 - 27 * DAY),
    }
    for name, (count, newest) in channel_plan.items():
        authors = [SELF] + [R.choice(PEOPLE) for _ in range(8)]
        M.thread(CH[name], newest - 14 * DAY, newest, authors, count, replies=True)
    # Some channels the user has not joined have a little history (search
    # finds it; the home list must not show them).
    for c in CHANNELS:
        if not c["is_member"] and not c["is_private"] and R.chance(25):
            t = newest_time()
            M.thread(c["id"], t - 3 * DAY, t, [R.choice(PEOPLE) for _ in range(3)],
                     R.between(1, 3))
    # Group DMs.
    for g, count in zip(MPIMS, (12, 9, 5, 0)):
        if count:
            t = newest_time()
            M.thread(g["id"], t - 10 * DAY, t, g["members"], count)
    # DMs: most people have some; a fixed few have none.
    ims = []
    for n, uid in enumerate(PEOPLE + GONE + ["U08DEPLOYB1", "U08GITHUB01"]):
        did = "D08%s" % uid[3:]
        ims.append({"id": did, "user": uid})
        if uid in GONE:
            if uid == "U08GONE0003":
                continue  # a deactivated person never written to
            t = DEC1 - R.between(30, 120) * DAY
            M.thread(did, t - 20 * DAY, t, [SELF, uid], R.between(3, 6))
        elif uid == "U08DEPLOYB1":
            t = DEC1 + 15 * DAY + 10 * 3600 + 2 * 60
            out = M.by_conv.setdefault(did, [])
            for k in range(4):
                sec = t - (3 - k) * DAY
                out.append({"text": "", "username": "deploybot", "bot_id": "B08DEPLOY01",
                            "subtype": "bot_message", "ts": M.ts(sec),
                            "attachments": [{"fallback": "Deploy %d finished" % (410 + k),
                                             "text": "api %d.%d is live" % (4, 10 + k),
                                             "color": "good"}]})
        elif uid == "U08GITHUB01" or n % 4 == 3:
            continue  # a DM opened once and never used
        else:
            t = newest_time()
            M.thread(did, t - 12 * DAY, t, [SELF, uid, uid], R.between(3, 10))
    # The DM with the newest activity of all, by a fixed person.
    did = "D08P000002"
    t = DEC1 + 15 * DAY + 23 * 3600 + 30 * 60
    M.by_conv[did].append({"ts": M.ts(t), "user": "U08P000002",
                           "text": "are you around for a quick call about kestrel?"})
    return M, ims


M, IMS = build_messages()


def read_position(msgs, is_channel):
    """Where the user has read to: most conversations to their newest
    message, some a few messages short of it; a few DMs never opened."""
    tops = sorted(m["ts"] for m in msgs)
    r = R.below(10)
    if r < 6:
        return tops[-1]
    if r < 9 or is_channel:
        k = min(len(tops), R.between(1, 5))
        return tops[-k - 1] if len(tops) > k else "0000000000.000000"
    return None


for entry in CHANNELS + MPIMS + IMS:
    msgs = M.by_conv.get(entry["id"])
    if msgs is None:
        continue
    if entry.get("is_private") is False and not entry.get("is_member", True):
        continue  # not joined: nothing read
    lr = read_position(msgs, entry["id"][0] == "C")
    if lr:
        entry["last_read"] = lr
# Fixed read positions that tests may rely on: #general fully read, the
# busiest DM with two unread messages from the other side.
gen = sorted(m["ts"] for m in M.by_conv[CH["general"]])
next(c for c in CHANNELS if c["name"] == "general")["last_read"] = gen[-1]
dm2 = sorted(M.by_conv["D08P000002"], key=lambda m: m["ts"])
dm2[-2]["user"] = "U08P000002"
next(d for d in IMS if d["id"] == "D08P000002")["last_read"] = dm2[-3]["ts"]

# Unread messages that mention the user (the unreads screen lists their
# conversations first): the oldest unread one of #hiring-backend, the
# newest of #help-devtools and of a group DM. Only texts change: no draw
# of the generator, so everything else stays as it was.
def mention_self(conv, which):
    entry = next(e for e in CHANNELS + MPIMS if e["id"] == conv)
    unread = sorted((m for m in M.by_conv[conv]
                     if m["ts"] > entry.get("last_read", "0") and m.get("user") != SELF),
                    key=lambda m: m["ts"])
    unread[which]["text"] = "<@%s> %s" % (SELF, unread[which]["text"])


mention_self(CH["hiring-backend"], 0)
mention_self(CH["help-devtools"], -1)
mention_self("G08MPIM0003", -1)

for cid in M.by_conv:
    M.by_conv[cid].sort(key=lambda m: m["ts"])
    for m in M.by_conv[cid]:
        if "replies" in m:
            for rep in m["replies"]:
                rep["thread_ts"] = m["ts"]

workspace = {
    "team": TEAM,
    "tokens": ["xoxp-1111-2222-sample", "xoxc-3333-4444-sample"],
    "cookies": {"d": "xoxd-sample%2Fcookie%3D%3D", "d-s": "1700000000"},
    "self": SELF,
    "users": USERS,
    "channels": CHANNELS,
    "mpims": MPIMS,
    "ims": IMS,
    "emoji": {"shipit": "https://emoji.slack-edge.com/T08NRTHWND1/shipit/1a2b3c4d.png"},
    "emoji_cache_ts": "1796900000.000000",
    "messages": {cid: M.by_conv[cid] for cid in sorted(M.by_conv)},
}


def dump(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


# One entry per line keeps the file readable and its diffs small.
lines = ["{"]
keys = list(workspace)
for n, key in enumerate(keys):
    value = workspace[key]
    comma = "," if n + 1 < len(keys) else ""
    if key == "messages":
        lines.append('"messages":{')
        cids = list(value)
        for k, cid in enumerate(cids):
            lines.append("%s:[" % dump(cid))
            for j, m in enumerate(value[cid]):
                lines.append(" " + dump(m) + ("," if j + 1 < len(value[cid]) else ""))
            lines.append("]" + ("," if k + 1 < len(cids) else ""))
        lines.append("}" + comma)
    elif isinstance(value, list):
        lines.append("%s:[" % dump(key))
        for j, item in enumerate(value):
            lines.append(" " + dump(item) + ("," if j + 1 < len(value) else ""))
        lines.append("]" + comma)
    else:
        lines.append("%s:%s%s" % (dump(key), dump(value), comma))
lines.append("}")

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "big_workspace.json")
with open(out, "w", encoding="utf-8") as f:
    f.write("\n".join(lines) + "\n")
listed = sum(1 for c in CHANNELS if not c["is_private"] or c["is_member"]) + len(MPIMS) + len(IMS)
print("wrote %s: %d users, %d channels, %d group DMs, %d DMs (%d listed), %d messages" % (
    out, len(USERS), len(CHANNELS), len(MPIMS), len(IMS), listed,
    sum(len(v) + sum(len(m.get("replies", [])) for m in v) for v in M.by_conv.values())))
