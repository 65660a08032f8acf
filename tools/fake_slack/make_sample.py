#!/usr/bin/env python3
"""Writes sample_workspace.json, the bundled workspace of fake_slack.

The sample is the demo's content and the tests' fixture: a small team
("Acme") chatting over the week of 9-16 December 2026. Run it from anywhere;
it writes next to itself. The output is deterministic.

Message templates are plain text with markup in double brackets:
  [[@elena]]            user mention          <@U…>
  [[@elena|elena]]      older labelled form   <@U…|elena>
  [[#general]]          channel mention       <#C…|general>
  [[!here]]             special mention       <!here>
  [[https://x|label]]   link with a label     <https://x|label>
  [[https://x]]         bare link             <https://x>
  [[p:key]]             permalink of the message tagged `key`
Everything else is literal: & < > are stored as &amp; &lt; &gt;, as the
service stores them.
"""
import json
import os
import random
import re

DAY = {9: 1796774400, 10: 1796860800, 11: 1796947200, 12: 1797033600,
       13: 1797120000, 14: 1797206400, 15: 1797292800, 16: 1797379200,
       17: 1797465600}

TEAM = {"id": "T07ACME0001", "name": "Acme", "domain": "acme"}

USERS = [
    # key, id, name, real_name, display_name, extra
    ("sam", "U07SAM00001", "sam", "Sam Rivera", "Sam",
     {"title": "Backend lead", "tz": "Europe/Berlin", "is_admin": True,
      "status_text": "Release 4.2 week", "status_emoji": ":rocket:"}),
    ("elena", "U07ELENA002", "elena", "Elena Márquez", "Elena Márquez",
     {"title": "Product manager", "tz": "Europe/Madrid",
      "status_text": "En reunión", "status_emoji": ":calendar:"}),
    ("jose", "U07JOSE0003", "jose", "José Núñez", "José",
     {"title": "Backend engineer", "tz": "Europe/Madrid"}),
    ("aiko", "U07AIKO0004", "aiko", "田中 愛子", "Aiko 愛子",
     {"title": "Mobile engineer", "tz": "Asia/Tokyo",
      "status_text": "今日は在宅", "status_emoji": ":house:"}),
    ("priya", "U07PRIYA005", "priya", "Priya Raman", "",
     {"title": "SRE", "tz": "Asia/Kolkata"}),
    ("marcus", "U07MARCUS06", "marcus", "Marcus Oyelaran", "marcus",
     {"title": "Designer", "tz": "America/New_York"}),
    ("francoise", "U07FRANC007", "francoise", "Françoise Dubois", "Françoise",
     {"title": "QA", "tz": "Europe/Paris"}),
    ("ben", "U07BENK0008", "ben", "Ben Kowalski", "Ben K.",
     {"title": "Support engineer", "tz": "America/Chicago"}),
    ("linnea", "U07LINNEA09", "linnea", "Linnéa Holm", "Linnéa",
     {"deleted": True, "tz": "Europe/Berlin"}),
    ("deploybot", "U07DEPLOY10", "deploybot", "Deploy Bot", "",
     {"is_bot": True, "bot_id": "B07DEPLOY01", "app_id": "A07DEPLOY01",
      "tz": "America/Los_Angeles"}),
    ("zoe", "U07ZOE00011", "zoe", "Zoë Fairbanks", "Zoë 🌱",
     {"title": "Frontend engineer", "tz": "America/Los_Angeles"}),
    ("statuspage", "U07STATUS12", "statuspage", "Statuspage", "",
     {"is_bot": True, "bot_id": "B07STATUS01", "app_id": "A07STATUS01",
      "tz": "America/Los_Angeles"}),
]
UID = {u[0]: u[1] for u in USERS}

CHANNELS = [
    # key/name, id, extra
    ("general", "C07GENERAL1", {"is_general": True, "created": 1700000000,
     "topic": "Company-wide announcements. Lunch is on Fridays 🍕",
     "purpose": "This channel is for team-wide communication and announcements."}),
    ("eng-backend", "C07ENGBACK1", {"created": 1710000000,
     "topic": "Sync service, API & database — on call: see <#C07INCIDENT|incidents>",
     "purpose": "Backend engineering: reviews, deploys, questions."}),
    ("random", "C07RANDOM01", {"created": 1700000100,
     "topic": "Non-work banter and water cooler conversation",
     "purpose": "A place for everything else."}),
    ("design-reviews-and-feedback-for-the-mobile-app-relaunch", "C07DESIGN01",
     {"created": 1780000000, "topic": "Figma links + async feedback, please thread your replies",
      "purpose": "Design reviews for the 2027 relaunch of the mobile app."}),
    ("incidents", "C07INCIDENT", {"created": 1720000000,
     "topic": "Alerts and incident chatter. Runbooks: https://wiki.acme.dev/runbooks",
     "purpose": "Where the deploy bot and the pager post."}),
    ("leads", "C07LEADS001", {"is_private": True, "created": 1750000000,
     "topic": "Leads only", "purpose": "Planning and staffing."}),
    ("launch-2025", "C07LAUNCH25", {"is_archived": True, "created": 1735000000,
     "topic": "", "purpose": "Coordination for the 2025 launch (archived)."}),
    ("support-escalations", "C07SUPPORT1", {"is_member": False, "created": 1740000000,
     "topic": "Tier-2 escalations from the support team",
     "purpose": "Escalations that need an engineer."}),
    ("ops", "C07OPS00001", {"created": 1785000000,
     "topic": "On call: <!subteam^S07ONCALL1|@backend-oncall> · alerts from Grafana and PagerDuty",
     "purpose": "Alerts, pages, maintenance windows and on-call handovers."}),
]
CID = {c[0]: c[1] for c in CHANNELS}

IMS = [("elena", "D07ELENA001"), ("aiko", "D07AIKO0001"),
       ("deploybot", "D07DEPLOY01"), ("linnea", "D07LINNEA01")]
DID = {k: v for k, v in IMS}

CUSTOM_EMOJI = {
    "partyparrot": "https://emoji.slack-edge.com/T07ACME0001/partyparrot/8a1c0e2f3b4d5a69.gif",
    "shipit": "https://emoji.slack-edge.com/T07ACME0001/shipit/0b7e5d4c3a291f88.png",
    "squirrel": "alias:shipit",
    "thisisfine": "https://emoji.slack-edge.com/T07ACME0001/thisisfine/5f4e3d2c1b0a9e8d.png",
    "blobcat": "https://emoji.slack-edge.com/T07ACME0001/blobcat/77aa66bb55cc44dd.png",
}


def esc(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


class Builder:
    def __init__(self):
        self.rng = random.Random(20261216)
        self.late_rng = random.Random(20261217)
        self.used = set()
        self.keys = {}          # permalink key -> (channel id, ts, thread ts)
        self.pending = []       # (message dict, template) to render later

    def ts(self, day, hhmm, late=False):
        # Tests elsewhere name timestamps of the sample, so the ones already
        # published must never move: messages added later (late=True) draw
        # from a second generator and leave the first one's sequence alone.
        rng = self.late_rng if late else self.rng
        h, m = (int(x) for x in hhmm.split(":"))
        while True:
            sec = DAY[day] + h * 3600 + m * 60 + rng.randrange(60)
            ts = "%d.%06d" % (sec, rng.randrange(1000000))
            if ts not in self.used:
                self.used.add(ts)
                return ts

    def render(self, template):
        out = []
        pos = 0
        for m in re.finditer(r"\[\[(.+?)\]\]", template, re.S):
            out.append(esc(template[pos:m.start()]))
            out.append(self.markup(m.group(1)))
            pos = m.end()
        out.append(esc(template[pos:]))
        return "".join(out)

    def markup(self, token):
        if token.startswith("@"):
            name, _, label = token[1:].partition("|")
            return "<@%s|%s>" % (UID[name], label) if label else "<@%s>" % UID[name]
        if token.startswith("#"):
            return "<#%s|%s>" % (CID[token[1:]], token[1:])
        if token.startswith("!"):
            return "<%s>" % token  # <!here>, <!subteam^S…|@team>, <!date^…|fallback>
        if token.startswith("p:"):
            ch, ts, thread = self.keys[token[2:]]
            url = "https://acme.slack.com/archives/%s/p%s" % (ch, ts.replace(".", ""))
            if thread:
                url += "?thread_ts=%s&amp;cid=%s" % (thread, ch)
            return "<%s>" % url
        target, _, label = token.partition("|")
        target = target.replace("&", "&amp;")
        return "<%s|%s>" % (target, esc(label)) if label else "<%s>" % target

    def message(self, channel_id, day, hhmm, user, template, key=None, thread=None, late=False,
                **extra):
        """One message; `extra` may carry edited_first/edited_after (minutes),
        files, attachments, reactions, subtype, bot fields."""
        ts = self.ts(day, hhmm, late)
        m = {}
        edited = extra.pop("edited_first", None)
        if edited is not None:
            m["edited"] = {"user": UID[user], "ts": self.edit_ts(ts, edited, late)}
        if "files" in extra:
            m["files"] = extra.pop("files")
        m["ts"] = ts
        if user:
            m["user"] = UID[user]
        m["text"] = template
        after = extra.pop("edited_after", None)
        if after is not None:
            m["edited"] = {"user": UID[user], "ts": self.edit_ts(ts, after, late)}
        reactions = extra.pop("reactions", None)
        m.update(extra)
        if reactions:
            m["reactions"] = [{"name": n, "users": [UID[u] for u in us]} for n, us in reactions]
        if key:
            self.keys[key] = (channel_id, ts, thread["ts"] if thread else None)
        self.pending.append(m)
        return m

    def edit_ts(self, ts, minutes, late=False):
        rng = self.late_rng if late else self.rng
        sec = int(ts.split(".")[0]) + minutes * 60 + rng.randrange(60)
        return "%d.%06d" % (sec, rng.randrange(1000000))

    def finish(self):
        for m in self.pending:
            if m.get("text"):
                m["text"] = self.render(m["text"])
            for a in m.get("attachments", []):
                for k in ("text", "fallback", "pretext"):
                    if k in a:
                        a[k] = self.render(a[k])


B = Builder()
MESSAGES = {}


def add(channel, day, hhmm, user, text, **kw):
    cid = CID.get(channel) or DID[channel]
    m = B.message(cid, day, hhmm, user, text, **kw)
    MESSAGES.setdefault(cid, []).append(m)
    return m


def reply(parent, channel, day, hhmm, user, text, **kw):
    cid = CID.get(channel) or DID[channel]
    m = B.message(cid, day, hhmm, user, text, thread=parent, **kw)
    m["thread_ts"] = parent["ts"]
    parent.setdefault("replies", []).append(m)
    return m


def join(channel, day, hhmm, user, late=False, subtype="channel_join",
         what="has joined the channel"):
    cid = CID[channel]
    ts = B.ts(day, hhmm, late)
    m = {"type": "message", "subtype": subtype, "ts": ts, "user": UID[user],
         "text": "<@%s> %s" % (UID[user], what)}
    MESSAGES.setdefault(cid, []).append(m)
    return m


def leave(channel, day, hhmm, user, late=False):
    return join(channel, day, hhmm, user, late, "channel_leave", "has left the channel")


def bot_post(channel, day, hhmm, text, bot_id, username=None, bot_profile=None,
             attachments=None, late=True):
    """A post with subtype bot_message and no user: with bot_profile as a
    webhook or an app posts today, without it as an old integration did."""
    cid = CID.get(channel) or DID[channel]
    m = {"text": text}
    if username:
        m["username"] = username
    m["bot_id"] = bot_id
    if attachments:
        m["attachments"] = attachments
    m.update({"type": "message", "subtype": "bot_message", "ts": B.ts(day, hhmm, late)})
    if bot_profile:
        m["bot_profile"] = bot_profile
    B.pending.append(m)
    MESSAGES.setdefault(cid, []).append(m)
    return m


def deploy_post(channel, day, hhmm, text, title, body, color, key=None, ts_number=False):
    """An old-style integration post: attachments before the message's ts."""
    cid = CID.get(channel) or DID[channel]
    ts = B.ts(day, hhmm)
    att = {"fallback": title, "color": color, "title": title, "text": body,
           "mrkdwn_in": ["text"], "ts": int(ts.split(".")[0]) if ts_number else ts}
    m = {"text": text, "username": "deploybot", "bot_id": "B07DEPLOY01",
         "attachments": [att], "type": "message", "subtype": "bot_message", "ts": ts}
    if key:
        B.keys[key] = (cid, ts, None)
    B.pending.append(m)
    MESSAGES.setdefault(cid, []).append(m)
    return m


# ---------------------------------------------------------------- #eng-backend
# A week of backend work: the Postgres 16 migration, a flaky CI job, the
# sync rate limiter and the 4.2 release.
E = "eng-backend"
eng = [
    (9, "08:02", "sam", "Morning all :wave: plan for the week is in the doc: [[https://docs.acme.dev/backend/week-50|week 50 plan]]"),
    (9, "08:05", "jose", "Buenos días! I'll pick up the Postgres 16 migration script today"),
    (9, "08:11", "priya", "FYI the staging DB snapshot finished overnight, 212 GB"),
    (9, "08:14", "sam", "nice. [[@jose]] please run the migration against the snapshot first, not staging itself"),
    (9, "08:20", "jose", "yes of course :+1:"),
    (9, "08:41", "francoise", "CI is red again on `sync-integration` :cry:"),
    (9, "08:43", "zoe", "same flake as last week? the one with the websocket timeout"),
    (9, "08:47", "francoise", "looks like it, `test_reconnect_after_idle` timed out after 30s"),
    (9, "09:02", "sam", "I'll quarantine it for now, ticket: [[https://acme.atlassian.net/browse/SYNC-1142|SYNC-1142]]"),
    (9, "09:30", "aiko", "お疲れ様です! the iOS build needs the new `/v2/notes/batch` endpoint, is it on staging yet?"),
    (9, "09:33", "jose", "not yet, ETA tomorrow. the schema is in [[https://github.com/acme/notes-api/pull/2231]]"),
    (9, "09:35", "aiko", "ありがとう :pray:"),
    (9, "10:12", "priya", "heads up: p95 on /sync went from 180ms to 340ms after yesterday's deploy"),
    (9, "10:15", "sam", "hmm. that's the N+1 in the tag loader I bet"),
    (9, "10:16", "jose", ":eyes:"),
    (9, "10:40", "jose", "confirmed, we load tags per note. fix:\n```\nSELECT n.id, array_agg(t.name)\n  FROM notes n LEFT JOIN tags t ON t.note_id = n.id\n WHERE n.owner_id = $1\n GROUP BY n.id;\n```"),
    (9, "10:44", "sam", "*much* better. ship it behind the flag please"),
    (9, "11:20", "ben", "support is getting tickets about duplicate notes after offline edits, 4 so far today"),
    (9, "11:22", "sam", "[[@ben]] can you collect the account ids in the ticket? I think it's the merge path"),
    (9, "11:25", "ben", "will do"),
    (9, "13:05", "priya", "the deploy at 13:00 went out, p95 is back to 175ms :tada:"),
    (9, "13:06", "zoe", "🎉🎉"),
    (9, "14:30", "jose", "migration dry run on the snapshot: 41 min, no errors. log: [[https://ci.acme.dev/jobs/pg16-dry-run/88]]"),
    (9, "14:32", "sam", "41 min is too long for the window. can we do the big index concurrently afterwards?"),
    (9, "14:35", "jose", "yes, `CREATE INDEX CONCURRENTLY` after the switch, should cut it to ~12 min"),
    (9, "16:50", "francoise", "quarantine worked, CI green :white_check_mark:"),
    (10, "08:10", "sam", "standup notes: [[https://docs.acme.dev/standups/2026-12-10|Thursday]]"),
    (10, "08:15", "jose", "batch endpoint is on staging now [[@aiko]]"),
    (10, "08:40", "aiko", "works! 今日は it's much faster than 50 single calls :rocket:"),
    (10, "09:05", "priya", "rate limiter question: do we count per token or per device?"),
    (10, "09:10", "sam", "per token. devices share a token when you're logged into two phones"),
    (10, "09:12", "priya", "then the limit of 20 req/s is tight for people with 3 devices"),
    (10, "09:20", "elena", "from the product side: burst is fine, sustained abuse is what we want to stop"),
    (10, "09:24", "sam", "token bucket then: 20/s refill, 100 burst. [[@priya]] does that match what you see?"),
    (10, "09:30", "priya", "p99 client is ~60 req in the first 2 s after app start, so 100 burst works"),
    (10, "10:02", "jose", "PR for the limiter: [[https://github.com/acme/notes-api/pull/2240|#2240 token bucket per token]]"),
    (10, "10:30", "zoe", "left some comments, mostly naming. `bucket_for(tok)` > `getBucket`? :thinking_face:"),
    (10, "10:35", "jose", "haha ok, snake_case wins again"),
    (10, "11:45", "ben", "list of affected accounts for the duplicates is in SYNC-1150, 9 accounts now"),
    (10, "12:10", "sam", "thanks Ben. repro: edit offline on two devices, reconnect both within ~1 s"),
    (10, "12:14", "francoise", "I can reproduce it with the staging build, 3 out of 5 tries"),
    (10, "12:20", "sam", "ok so the merge isn't idempotent. [[@jose]] pair on it after lunch?"),
    (10, "12:21", "jose", "sí, 14:00"),
    (10, "14:55", "jose", "found it: the client_msg id & the server id get swapped when the second device wins the race"),
    (10, "15:01", "sam", "ugh. good catch. fix + test today?"),
    (10, "15:02", "jose", "today, yes"),
    (10, "16:40", "jose", "fix is up: [[https://github.com/acme/notes-api/pull/2244]] — includes a regression test with two fake devices"),
    (10, "16:48", "francoise", "verified on staging, 0 out of 10 :ok_hand:"),
    (10, "17:05", "sam", "great work today folks :100:"),
    (11, "08:05", "priya", "Friday reminder: no deploys after 15:00 UTC"),
    (11, "08:30", "sam", "the duplicate-notes fix goes out at 10:00 then"),
    (11, "09:00", "jose", "migration runbook draft: [[https://wiki.acme.dev/runbooks/pg16-migration|PG16 runbook]] — reviews welcome"),
    (11, "09:12", "priya", "reviewed. one thing: we need `max_wal_size` raised during the copy or we checkpoint every 30 s"),
    (11, "09:15", "jose", "good point, added"),
    (11, "10:02", "priya", "deploy of 4.1.7 done (duplicate fix) :white_check_mark:"),
    (11, "10:30", "ben", "I'll tell the 9 accounts, thanks all"),
    (11, "11:00", "zoe", "is anyone else seeing `ECONNRESET` from the search cluster on staging?"),
    (11, "11:03", "priya", "yes, I'm rotating the nodes, 10 min"),
    (11, "11:20", "priya", "done, search is healthy again"),
    (11, "12:30", "elena", "reminder: 4.2 scope freeze is Monday. anything not merged by then moves to 4.3 _no exceptions_"),
    (11, "12:33", "jose", "limiter + batch endpoint will be in, migration is separate anyway"),
    (11, "14:10", "aiko", "iOS 4.2 TestFlight build uploaded, uses batch endpoint :tada:"),
    (11, "14:45", "sam", "have a good weekend everyone, no heroics please"),
    (11, "15:30", "zoe", "bon weekend ~à lundi~ see you Monday :wave:"),
    (12, "19:12", "priya", "weekend check: all green, nothing paged"),
    (13, "21:40", "sam", "quick note for tomorrow: I moved the migration rehearsal to Tuesday 07:00 UTC"),
    (14, "08:01", "sam", "happy Monday. scope freeze today for 4.2"),
    (14, "08:09", "jose", "limiter PR merged this morning"),
    (14, "08:30", "francoise", "regression run for 4.2 starts at 10:00, it takes ~3 h"),
    (14, "09:15", "aiko", "Android needs one more endpoint change: `since` should accept a cursor instead of a timestamp"),
    (14, "09:18", "sam", "that's an API change, too late for 4.2 I'm afraid. 4.3?"),
    (14, "09:20", "aiko", "ok, 4.3 then"),
    (14, "09:22", "elena", "+1, moving it"),
    (14, "10:45", "francoise", "regression halfway, 2 failures both in export (PDF & Markdown)"),
    (14, "10:50", "zoe", "the Markdown one is mine, header levels off by one. fixing"),
    (14, "11:30", "jose", "PDF export fails because the font path changed in the new base image"),
    (14, "11:31", "priya", "that's on me, I bumped the image. reverting the font layer"),
    (14, "12:40", "francoise", "both fixed, rerunning the export suite"),
    (14, "13:50", "francoise", "regression for 4.2 is green :white_check_mark: :white_check_mark:"),
    (14, "14:00", "sam", "let's cut the 4.2 branch then. [[@priya]] tag please"),
    (14, "14:05", "priya", "`release/4.2` created from `main@9f31c2e`"),
    (14, "15:10", "elena", "release notes draft: [[https://docs.acme.dev/releases/4.2|4.2 notes]] — please check your items"),
    (14, "15:30", "ben", "support FAQ updated for the batch sync changes"),
    (14, "16:20", "marcus", "the new empty-state illustration for the notes list is in Figma [[https://www.figma.com/file/AbC123/Notes?node-id=12%3A34&mode=dev|Notes — empty states]]"),
    (14, "16:25", "zoe", "love it :heart:"),
    (14, "17:30", "sam", "rehearsal tomorrow 07:00 UTC. coffee will be provided (virtually) :joy:"),
    (15, "07:00", "jose", "starting the PG16 rehearsal on the staging copy"),
    (15, "07:02", "priya", "monitoring is up: [[https://grafana.acme.dev/d/pg16/migration?orgId=1&refresh=10s|migration dashboard]]"),
    (15, "07:15", "jose", "copy phase 35% :hourglass:"),
    (15, "07:31", "jose", "copy phase done in 29 min, switching"),
    (15, "07:34", "jose", "switch done. running smoke tests"),
    (15, "07:40", "francoise", "smoke tests pass :tada:"),
    (15, "07:52", "jose", "concurrent index build running, ETA 15 min. total downtime was 11 min 40 s"),
    (15, "08:10", "sam", "that's inside the window :fire: well done"),
    (15, "08:30", "priya", "one thing from the rehearsal: replication lag peaked at 48 s during the index build"),
    (15, "08:35", "sam", "is that a problem for read replicas serving search?"),
    (15, "08:40", "priya", "search tolerates 60 s staleness, so borderline. I'd throttle the index build"),
    (15, "08:41", "elena", "> search tolerates 60 s staleness\nthat's news to me, is it written down anywhere? :thinking_face:", "late"),
    (15, "08:42", "jose", "I'll set `maintenance_work_mem` lower and retry on Thursday"),
    (15, "09:30", "aiko", "4.2 TestFlight feedback: sync feels instant now :smile:"),
    (15, "10:00", "elena", "App Store review submitted for 4.2 :pray:"),
    (15, "10:20", "ben", "question from a customer: can we restore notes deleted > 30 days ago?"),
    (15, "10:24", "sam", "no, hard delete after 30 days (GDPR). Ben, there's a macro for that"),
    (15, "10:26", "ben", "found it, thanks"),
    (15, "11:10", "zoe", "web: the `4.2.0-rc1` bundle is 12% smaller thanks to dropping moment.js :partyparrot:"),
    (15, "11:12", "jose", "RIP moment.js"),
    (15, "12:00", "francoise", "lunch break, back at 13:00"),
    (15, "13:30", "priya", "planned maintenance on the search cluster tonight 22:00–22:30 UTC, no user impact expected"),
    (15, "14:15", "sam", "[[!here]] 4.2 backend goes to production tomorrow 09:00 UTC. please don't merge to release/4.2 without a review from me or Jose"),
    (15, "14:20", "jose", "ack"),
    (15, "14:21", "zoe", "ack :+1:"),
    (15, "15:40", "ben", "support shift handover doc: [[https://docs.acme.dev/support/handover]]"),
    (15, "16:45", "sam", "see you tomorrow, big day :rocket:"),
    (16, "08:00", "sam", "good morning! deploy checklist: [[https://wiki.acme.dev/runbooks/deploy|deploy runbook]]"),
    (16, "08:30", "priya", "canary hosts ready, error budget healthy (99.97% this month)"),
    (16, "09:00", "priya", "deploying 4.2.0 to canary"),
    (16, "09:10", "priya", "canary looks good: error rate 0.02%, p95 171ms"),
    (16, "09:25", "priya", "rolling out to 25%"),
    (16, "09:50", "priya", "50%"),
    (16, "10:15", "priya", "100% :rocket: 4.2.0 is live"),
    (16, "10:16", "elena", "🎉🚀 thank you all!"),
    (16, "10:20", "sam", "great job everyone. watch the dashboards for the rest of the day please"),
    (16, "11:02", "ben", "first support ticket on 4.2: user says the \"sync now\" button is gone"),
    (16, "11:05", "aiko", "it moved into the pull-to-refresh gesture, that's intended. there's a tooltip on first launch"),
    (16, "11:07", "ben", "ok, I'll answer with the screenshot from the release notes"),
    (16, "13:20", "priya", "error rate still 0.02%, nothing unusual. rate limiter rejected 0.4% of requests, all from 3 scripted clients"),
    (16, "13:25", "sam", "exactly what it's for :smile:"),
    (16, "14:40", "jose", "PG16 production migration proposal for next Tuesday: [[https://docs.acme.dev/backend/pg16-prod-plan|plan]]"),
    (16, "15:10", "zoe", "I'm off early today, ping me on my phone if the web bundle misbehaves"),
    (16, "16:05", "francoise", "post-release regression is green on all three platforms :white_check_mark:"),
    (16, "16:30", "sam", "wrapping up. thanks for a smooth release, see you tomorrow :wave:"),
]
eng_msgs = []
for i, (day, hhmm, user, text, *late) in enumerate(eng):
    eng_msgs.append(add(E, day, hhmm, user, text, key="eng%d" % i, late=bool(late)))


def eng_msg(prefix):
    """The #eng-backend message whose template starts with prefix."""
    found = [m for m in eng_msgs if m["text"].startswith(prefix)]
    assert len(found) == 1, prefix
    return found[0]


join(E, 9, "12:00", "marcus")
join(E, 14, "07:45", "ben")

# Edited messages: one whose "edited" comes before its ts (as captured), one after.
edited = eng_msg("41 min is too long")
edited["edited"] = {"user": UID["sam"], "ts": B.edit_ts(edited["ts"], 3)}
m58 = eng_msg("done, search is healthy")
items = list(m58.items())
m58.clear()
m58["edited"] = {"user": dict(items)["user"], "ts": B.edit_ts(dict(items)["ts"], 2)}
m58.update(items)
eng_msg("batch endpoint is on staging")["reactions"] = [{"name": "rocket", "users": [UID["sam"], UID["zoe"]]},
                             {"name": "partyparrot", "users": [UID["jose"]]}]
eng_msg("100% :rocket:")["reactions"] = [{"name": "tada", "users": [UID[u] for u in
                                                         ("sam", "jose", "aiko", "zoe", "ben")]},
                              {"name": "heart", "users": [UID["marcus"]]}]

B.keys["eng_p95"] = (CID[E], eng_msg("heads up: p95")["ts"], None)

# Threads in #eng-backend.
t = eng_msg("heads up: p95")
reply(t, E, 9, "10:18", "priya", "graph: [[https://grafana.acme.dev/d/sync/latency?from=now-24h&to=now|sync latency, 24 h]]")
reply(t, E, 9, "10:20", "jose", "the spike starts exactly at the deploy, 09:58")
reply(t, E, 9, "10:25", "sam", "yep. Jose, can you take it? I'm in interviews until 12")
reply(t, E, 9, "10:26", "jose", "on it")
t = eng_msg("then the limit of 20")
reply(t, E, 10, "09:14", "sam", "fair. what does the data say?")
reply(t, E, 10, "09:16", "priya", "0.8% of users have 3+ devices. tiny but they're our power users")
reply(t, E, 10, "09:19", "elena", "and they are the ones writing reviews :sweat_smile:")
t = eng_msg("found it: the client_msg")
reply(t, E, 10, "15:00", "zoe", "so the client can't tell the two versions apart… that explains the web reports too")
reply(t, E, 10, "15:04", "jose", "exactly. the fix keeps the server id and stores the client id as an alias")
reply(t, E, 10, "15:06", "sam", "make sure the alias is indexed, we look it up on every sync", key="eng_alias")
reply(t, E, 10, "15:07", "jose", "will do :ok_hand:")
t = eng_msg("one thing from the rehearsal")
reply(t, E, 15, "08:45", "sam", "Thursday works. can you post the numbers here after?")
reply(t, E, 15, "08:46", "jose", "sure")
t = eng_msg("[[!here]] 4.2 backend")
reply(t, E, 15, "14:16", "francoise", "does that include hotfixes for the iOS crash reporter?")
reply(t, E, 15, "14:18", "sam", "yes, everything. it's one line of review, we'll be quick")

# A message quoting another one by permalink, and one pointing at a thread reply.
add(E, 16, "16:40", "jose",
    "for the record, the alias index from [[p:eng_alias]] is in the prod plan too")
add(E, 16, "16:42", "sam", "and the original report was [[p:eng_p95]] :+1:")

# A file share: the files list comes before the message's own user.
add(E, 15, "09:05", "priya", "rehearsal timings, for the retro",
    files=[{"id": "F07REHEARS1", "name": "pg16-rehearsal.csv", "title": "pg16-rehearsal.csv",
            "mimetype": "text/csv", "filetype": "csv", "pretty_type": "CSV", "size": 1843,
            "preview": "phase,start,end,minutes\ncopy,07:01,07:30,29\nswitch,07:31,07:34,3"}])

# ---------------------------------------------------------------- #general
G = "general"
add(G, 9, "07:30", "elena", "Good morning Acme! Reminder: the holiday party is on *Friday 18 Dec*, 17:00 at Café Olé. RSVP in the thread :tada:", key="party")
party = MESSAGES[CID[G]][-1]
reply(party, G, 9, "07:41", "jose", "¡Allí estaré! :tada:")
reply(party, G, 9, "08:02", "aiko", "I'll join remotely from Tokyo 🗼 (it will be 02:00 here :joy:)")
reply(party, G, 9, "09:15", "marcus", "count me in")
reply(party, G, 9, "10:03", "francoise", "Je viens avec plaisir !")
reply(party, G, 10, "11:30", "zoe", "+1, can we have a vegan option? 🌱")
reply(party, G, 10, "11:45", "elena", "yes, already ordered :white_check_mark:")
join(G, 9, "11:00", "zoe")
add(G, 10, "09:00", "sam", "Office wifi maintenance tonight 20:00–21:00. Use the guest network & VPN if you're working late")
add(G, 11, "12:00", "elena", "Lunch is here 🍕 kitchen, 2nd floor")
add(G, 14, "08:00", "elena", "Welcome [[@ben]] to the support team :wave: Ben joins us from Chicago, say hi!")
add(G, 14, "08:04", "ben", "Thanks! Happy to be here :smile:", edited_after=1)
add(G, 14, "08:10", "aiko", "ようこそ Ben! :wave:")
add(G, 15, "16:00", "elena", "4.2 is submitted to the stores. Thanks to everyone in [[#eng-backend]] and the mobile team :pray:")
add(G, 15, "17:00", "elena", "[[!channel]] the office is closed on 24–25 December and 1 January 🎄 enjoy the break!",
    late=True)
add(G, 16, "10:30", "elena", "4.2.0 is live for everyone 🚀 release notes: [[https://acme.com/blog/notes-4-2|Acme Notes 4.2 — faster sync]]")

# ---------------------------------------------------------------- #random
R = "random"
add(R, 9, "12:30", "zoe", "who took the last oat milk :angry:")
add(R, 9, "12:32", "jose", "guilty. buying two tomorrow :pray:")
add(R, 10, "13:00", "marcus", "today's lunch recommendation: the ramen place on 5th ~is closed~ reopened!")
add(R, 10, "13:05", "aiko", "本物のラーメン? :eyes:")
add(R, 11, "16:00", "francoise", "Friday song: [[https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC|Never Gonna Give You Up]] :wink:")
add(R, 11, "16:02", "sam", ":joy: :joy:")
add(R, 11, "08:30", "jose", "the new coffee machine makes everything taste like soup :thumbsdown: :sob:")
add(R, 11, "08:34", "zoe", ":-1: agreed, bring back the old one")
add(R, 11, "08:40", "sam", "facilities say the old one comes back Monday :thumbsup: :grin:")
add(R, 14, "12:15", "ben", "Chicago says hi: it's -12 °C here today :cold_face:")
add(R, 15, "12:40", "zoe", "TIL you can write `:shipit:` and get a squirrel :shipit:")
add(R, 15, "09:10", "elena", "last call for the party RSVPs: [[p:party]] :tada:", late=True)
add(R, 16, "12:00", "marcus", "made a tiny game during lunch: [[https://marcus.dev/tiny-tide/]] <- tap to make waves 🌊")

# ------------------------------------- #design-reviews-and-feedback-for-the-mobile-app-relaunch
D = "design-reviews-and-feedback-for-the-mobile-app-relaunch"
d1 = add(D, 10, "15:00", "marcus", "New onboarding flow v3 for review: [[https://www.figma.com/file/XyZ789/Onboarding?node-id=1%3A2|Onboarding v3]]\n_Feedback by Friday please_ :pray:")
reply(d1, D, 10, "15:20", "elena", "Step 2 has too much text. can we cut it to one sentence?")
reply(d1, D, 10, "15:40", "aiko", "on small iPhones the button overlaps the keyboard in step 3")
reply(d1, D, 11, "09:10", "marcus", "good catches, v3.1 fixes both")
reply(d1, D, 11, "09:12", "marcus", "v3.1 is up, same link. sharing with the channel so nobody reviews the old one :eyes:",
      subtype="thread_broadcast", late=True)
add(D, 14, "14:00", "marcus", "Color tokens for dark mode: `surface/1` = #1E1F22, `surface/2` = #2B2D31. Contrast >= 4.5:1 everywhere", files=[
    {"id": "F07DARKMOD1", "name": "dark-mode-tokens.png", "title": "Dark mode tokens", "mimetype": "image/png",
     "filetype": "png", "pretty_type": "PNG", "size": 248113}])
add(D, 14, "14:30", "zoe", "these look great. one nit: ~#2B2D31~ #2C2E33 matches the web palette")
add(D, 15, "10:00", "elena", "Decision: we go with *v3.1* for onboarding :white_check_mark:")

# ---------------------------------------------------------------- #incidents
I = "incidents"
deploy_post(I, 9, "12:58", "Deploy started", "notes-api 4.1.6 → production",
            "Triggered by [[@priya|priya]] · commit `a41c9e0` · canary first", "#439FE0")
deploy_post(I, 9, "13:04", "Deploy finished", "notes-api 4.1.6 is live",
            "Duration 6 min · 0 errors", "good", ts_number=True)
inc = add(I, 11, "10:58", "priya", ":rotating_light: search cluster on staging: node search-2 unhealthy, ECONNRESET from clients")
reply(inc, I, 11, "11:05", "priya", "drained search-2, replacing it")
reply(inc, I, 11, "11:19", "priya", "resolved. root cause: disk full from old snapshots. added a cleanup job")
deploy_post(I, 11, "10:00", "Deploy finished", "notes-api 4.1.7 is live",
            "Fixes duplicate notes after offline edits (SYNC-1150)", "good", key="deploy417")
deploy_post(I, 16, "09:00", "Deploy started", "notes-api 4.2.0 → canary",
            "Triggered by [[@priya]] · `release/4.2@9f31c2e`", "#439FE0")
deploy_post(I, 16, "10:15", "Deploy finished", "notes-api 4.2.0 is live (100%)",
            "Duration 75 min · error rate 0.02% · p95 171 ms", "good")
add(I, 16, "10:17", "deploybot", "Post-deploy checks passed for *notes-api 4.2.0* :white_check_mark:",
    bot_id="B07DEPLOY01", app_id="A07DEPLOY01")
join(I, 14, "07:50", "ben")

# ---------------------------------------------------------------- #leads (private)
L = "leads"
add(L, 10, "17:30", "elena", "Headcount for Q1: one more backend engineer approved :tada:")
add(L, 10, "17:35", "sam", "great news. I'll draft the job post tomorrow")
add(L, 14, "17:00", "sam", "draft for the backend role: [[https://docs.acme.dev/hiring/backend-2027|job post]] — comments welcome")
add(L, 15, "09:00", "elena", "Perf reviews are due Jan 15. template is the same as last year")

# ---------------------------------------------------------------- #launch-2025 (archived)
add("launch-2025", 9, "09:00", "elena", "Archiving this channel, thanks for an amazing 2025 launch everyone :100:")

# ---------------------------------------------------------------- #support-escalations (not a member)
add("support-escalations", 15, "15:00", "ben", "Escalation: enterprise customer can't log in with SSO since this morning")
add("support-escalations", 15, "15:04", "ben",
    "Contact on their side: [[mailto:it-admin@globex.example|it-admin@globex.example]], ticket #88213",
    late=True)

# ---------------------------------------------------------------- direct messages
add("elena", 14, "09:30", "elena", "Hola Sam! do you have 10 min today to talk about the 4.3 roadmap?")
add("elena", 14, "09:41", "sam", "sure, 15:00?")
add("elena", 14, "09:42", "elena", "perfect, I'll send an invite :+1:")
add("elena", 16, "10:40", "elena", "congrats on the release! the rollout dashboard looked beautiful 😍")
add("aiko", 10, "08:50", "aiko", "Sam-san, 今日は! quick question: is the batch endpoint limited to 100 notes per call?")
add("aiko", 10, "08:55", "sam", "yes, 100 notes or 1 MB, whichever comes first")
add("aiko", 10, "08:56", "aiko", "了解です :ok_hand:")
deploy_post("deploybot", 16, "10:16", "You deployed notes-api 4.2.0", "Deploy summary",
            "4 hosts · 0 rollbacks · [[https://ci.acme.dev/deploys/4200|details]]", "good")
add("linnea", 9, "16:00", "linnea", "Thanks for everything Sam, my last day is today. Keep in touch! 💙")
add("linnea", 9, "16:05", "sam", "It was great working with you Linnéa, all the best :heart:")

# ---------------------------------------------------------------- added later
# Every message from here on is late=True (and comes after all the others in
# this script), so that the timestamps published above never move.

# #ops: the shapes the service writes for integrations and system events,
# and a night across a day change (23:40 UTC on 16 December is already the
# 17th in Sam's zone).
O = "ops"
join(O, 15, "17:58", "priya", late=True)
add(O, 15, "18:05", "priya",
    "on-call handover: [[!subteam^S07ONCALL1|@backend-oncall]] is [[@jose]] until Sunday, "
    "me from Monday. PG16 switch window: "
    "[[!date^1797552000^{date_short_pretty} at {time}|Fri 18 Dec 00:00 UTC]]",
    late=True, edited_after=4)
GRAFANA = {"name": "Grafana", "app_id": "A07GRAFANA1"}
bot_post(O, 15, "22:01", ":rotating_light: [FIRING:1] *SearchReplicaLag* search-db-2 is 48 s "
         "behind the primary (threshold 30 s)", "B07GRAFANA1", username="Grafana alerts",
         bot_profile=GRAFANA)
bot_post(O, 15, "22:31", "[RESOLVED] *SearchReplicaLag* search-db-2 caught up",
         "B07GRAFANA1", bot_profile=GRAFANA)
page = bot_post(O, 16, "23:40", "", "B07PAGERD01", username="PagerDuty", attachments=[
    {"fallback": "Triggered #4521 on Notes API: disk usage 91% on search-2",
     "title": "#4521 Disk usage 91% on search-2", "color": "#F35A00",
     "text": "Service: *Notes API* · Urgency: high · Assigned to [[@priya]]",
     "mrkdwn_in": ["text"]}])
reply(page, O, 16, "23:44", "priya", "ack, on it. old snapshots again by the look of it",
      late=True)
reply(page, O, 16, "23:58", "jose", "I'm up too, shout if you need a hand", late=True)
bot_post(O, 17, "00:07", "", "B07PAGERD01", username="PagerDuty", attachments=[
    {"fallback": "Resolved #4521 on Notes API: disk usage 91% on search-2", "color": "good"}])
add(O, 17, "00:10", "priya", "", late=True, files=[
    {"id": "F07DISKUSE1", "name": "search-2-disk.png", "title": "search-2 disk usage, last 24 h",
     "mimetype": "image/png", "filetype": "png", "pretty_type": "PNG", "size": 83211}])
reply(page, O, 17, "00:12", "priya",
      "cleanup job was disabled by the 4.2 deploy, re-enabled it. disk at 54%",
      late=True, subtype="thread_broadcast")
add(O, 17, "00:15", "statuspage", "", late=True, bot_id="B07STATUS01", app_id="A07STATUS01",
    attachments=[{"fallback": "Notes API: all systems operational",
                  "text": "All systems operational :white_check_mark:", "color": "good"}])
add(O, 17, "00:20", "priya", "all green again, back to sleep 😴 おやすみなさい", late=True,
    reactions=[("+1::skin-tone-3", ["sam", "jose"]), ("zzz", ["zoe"]),
               ("white_check_mark", ["sam", "ben", "elena"])])
bot_post(O, 17, "06:30", "Nightly backup finished: 212 GB in 41 min", "B07BACKUP01")
leave(O, 17, "07:10", "zoe", late=True)
add(O, 17, "08:05", "sam", "morning! thanks for handling the page [[@priya]] :pray:", late=True)

# #general: the one channel where everyone may be notified.
add(G, 16, "17:00", "elena",
    "[[!everyone]] the holiday party is *tomorrow*, 17:00 at Café Olé. See you there :tada:",
    late=True)

B.finish()

for cid in MESSAGES:
    MESSAGES[cid].sort(key=lambda m: (int(m["ts"].split(".")[0]), m["ts"]))


def user_entry(u):
    key, uid, name, real, display, extra = u
    e = {"id": uid, "name": name, "real_name": real, "display_name": display,
         "is_bot": extra.get("is_bot", False), "deleted": extra.get("deleted", False)}
    for k in ("title", "tz", "status_text", "status_emoji", "is_admin", "bot_id", "app_id"):
        if k in extra:
            e[k] = extra[k]
    return e


def channel_entry(c):
    name, cid, extra = c
    e = {"id": cid, "name": name, "is_private": extra.get("is_private", False)}
    for k in ("is_general", "is_archived", "is_member", "created", "topic", "purpose"):
        if k in extra:
            e[k] = extra[k]
    if cid in LAST_READ:
        e["last_read"] = LAST_READ[cid]
    return e


def im_entry(key, did):
    e = {"id": did, "user": UID[key]}
    if did in LAST_READ:
        e["last_read"] = LAST_READ[did]
    return e


# Where Sam has read to (last_read): most conversations up to a recent
# message, so that some hold unread ones; #incidents and #ops never opened.
def text_ts(cid, prefix):
    found = [m["ts"] for m in MESSAGES[cid] if m.get("text", "").startswith(prefix)]
    assert len(found) == 1, prefix
    return found[0]


LAST_READ = {
    CID["general"]: text_ts(CID["general"], "4.2.0 is live for everyone"),
    CID["eng-backend"]: text_ts(CID["eng-backend"], "great job everyone. watch"),
    CID["random"]: text_ts(CID["random"], "made a tiny game"),
    CID[D]: text_ts(CID[D], "Decision: we go with"),
    CID["leads"]: text_ts(CID["leads"], "Perf reviews are due"),
    DID["elena"]: text_ts(DID["elena"], "sure, 15:00?"),
    DID["aiko"]: text_ts(DID["aiko"], "了解です"),
    DID["linnea"]: text_ts(DID["linnea"], "It was great working"),
}

workspace = {
    "team": TEAM,
    "tokens": ["xoxp-1111-2222-sample", "xoxc-3333-4444-sample"],
    "cookies": {"d": "xoxd-sample%2Fcookie%3D%3D", "d-s": "1700000000"},
    "self": UID["sam"],
    "users": [user_entry(u) for u in USERS],
    "channels": [channel_entry(c) for c in CHANNELS],
    "ims": [im_entry(k, did) for k, did in IMS],
    "emoji": CUSTOM_EMOJI,
    "emoji_cache_ts": "1796900000.000000",
    "messages": MESSAGES,
}

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sample_workspace.json")
with open(out, "w", encoding="utf-8") as f:
    json.dump(workspace, f, ensure_ascii=False, indent=1)
    f.write("\n")
print("wrote %s: %d conversations, %d top-level messages" % (
    out, len(MESSAGES), sum(len(v) for v in MESSAGES.values())))
