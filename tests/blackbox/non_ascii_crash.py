#!/usr/bin/env python3
"""Kills the headless runner with SIGKILL, run after run on one data home, in
the middle of appends of text in two-, three- and four-byte characters to one
chat's transcript and to the interaction log. Every other run kills the
moment one of the files grows, inside the write of a line of a megabyte or
so, which the kill then cuts (the kernel stops a write between its pages,
and a page's end falls inside a character more often than not); the others
kill at their own fraction of the measured interval between answers, so that
between them the kills fall before, inside and after everything an append
does. Before every run but the first a writer killed inside a character is
left behind on purpose as well, a character of each width cut after each of
its bytes in turn. After each kill, every line the runner answered "ok" for
must read back whole from both files, through the readers the page uses.

Each run reads back all the runs before it, so a run takes longer than the
last, and far longer on a busy machine: the runs go on while the time they
took leaves room for another within a budget well inside the test's limit,
at least MIN_KILLS (each way of killing, each width torn) and at most
MAX_KILLS.

Usage: non_ascii_crash.py ZV_INVOKE
"""
import datetime
import glob
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from blackbox_support import check, conclude, home_env

INVOKE = sys.argv[1]
MIN_KILLS = 4
MAX_KILLS = 12
BUDGET_S = 150
# The longest a runner may take to answer what a run waits for, however busy
# the machine.
ANSWER_WAIT_S = 240
PER_RUN = 10  # more lines than a run reaches before its kill
CHAT = "chat_20250101_0001"
# Two-, three- and four-byte characters, and a few one-byte ones between them.
ALPHABET = ["é", "ж", "東", "京", "語", "😀", "𝄞", "a", " "]
BASE = "".join(random.Random(0).choices(ALPHABET, k=4096))
# In characters; a character takes about 2.6 bytes. A log row stays under its
# 1 MiB bound.
TRANSCRIPT_CHARS = (120_000, 360_000)
ROW_CHARS = (100_000, 300_000)


def text_of(n, chars):
    """The content of line n: hundreds of kilobytes, so that its write spans
    many pages and a kill can cut it inside a character."""
    rnd = random.Random(n)
    size = rnd.randrange(*chars)
    at = rnd.randrange(len(BASE))
    return (BASE * (size // len(BASE) + 2))[at:at + size]


def transcript_line(n):
    return json.dumps({"id": f"m{n}", "role": "user", "content": text_of(n, TRANSCRIPT_CHARS)}, ensure_ascii=False)


def log_row(n):
    return json.dumps({"schemaVersion": 1, "interactionId": f"r{n}", "sessionId": CHAT,
                       "timestampMs": int(time.time() * 1000), "content": text_of(n, ROW_CHARS)},
                      ensure_ascii=False)


def commands(first):
    """The runner's input for lines first.. : a transcript line and a log row each."""
    out = []
    for n in range(first, first + PER_RUN):
        out.append({"cmd": "sessions_append", "args": {"id": CHAT, "line": transcript_line(n)}})
        out.append({"cmd": "interaction_log_append", "args": {"jsonLine": log_row(n)}})
    return out


def call(env, cmd, args):
    out = subprocess.run([INVOKE, cmd, json.dumps(args)], env=env, capture_output=True, timeout=ANSWER_WAIT_S).stdout
    return json.loads(out.decode().splitlines()[-1])


def calls(env, asked):
    """The answers to the commands `asked` ((name, args) each), run in order by
    one runner: starting a runner is much of a read's cost on a busy machine."""
    feed = "".join(json.dumps({"cmd": cmd, "args": args}) + "\n" for cmd, args in asked)
    out = subprocess.run([INVOKE, "--timeout-ms", str(ANSWER_WAIT_S * 1000)], input=feed.encode(), env=env,
                         capture_output=True, timeout=ANSWER_WAIT_S).stdout
    got = [json.loads(l) for l in out.decode().splitlines() if l.startswith('{"cmd"')]
    check([a["cmd"] for a in got] == [cmd for cmd, _ in asked], f"the reads answered {str(got)[:300]}")
    return got + [{}] * (len(asked) - len(got))


def answers(path):
    try:
        with open(path, "rb") as f:
            return [json.loads(l) for l in f.read().splitlines() if l.startswith(b'{"cmd"')]
    except (OSError, ValueError):
        return []


def answered(path):
    try:
        with open(path, "rb") as f:
            return f.read().count(b'{"cmd"')
    except OSError:
        return 0


def size_of(path):
    try:
        return os.stat(path).st_size
    except OSError:
        return -1


def unended(path):
    """Whether the file's last line has no end."""
    try:
        with open(path, "rb") as f:
            f.seek(0, os.SEEK_END)
            if f.tell() == 0:
                return False
            f.seek(-1, os.SEEK_END)
            return f.read(1) != b"\n"
    except OSError:
        return False


def today():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")


def wait_answers(path, n, proc):
    deadline = time.monotonic() + ANSWER_WAIT_S
    while answered(path) < n:
        if proc.poll() is not None:
            raise SystemExit(f"FAIL: the runner ended before {n} answers")
        if time.monotonic() > deadline:
            raise SystemExit(f"FAIL: the runner gave no {n} answers within {ANSWER_WAIT_S} s")
        time.sleep(0.0005)


def tear(path, line, width, kept):
    """Appends `line` cut after the first `kept` bytes of its first character
    of `width` bytes, as a writer killed there leaves it."""
    data = line.encode()
    char = next(c for c in ALPHABET if len(c.encode()) == width)
    with open(path, "ab") as f:
        f.write(data[:data.index(char.encode()) + kept])


def read_back(env, data):
    """Ids and contents of the lines both files give back through their readers."""
    dates = [os.path.basename(day)[len("interaction-log-"):-len(".jsonl")]
             for day in sorted(glob.glob(os.path.join(data, "vault", "hot", "interaction-log-*.jsonl")))]
    answers = calls(env, [("sessions_load", {"id": CHAT, "scope": "active"})] +
                    [("vault_read_interaction_tail_for_date", {"date": date, "limit": 5000}) for date in dates] +
                    [("interaction_log_read_session", {"sessionId": CHAT})])
    got = answers[0]
    check("ok" in got, f"sessions_load answered {str(got)[:300]}")
    lines = {}
    for raw in got.get("ok", []):
        try:
            m = json.loads(raw)
        except ValueError:
            continue  # a torn line an ASCII cut left: the page skips it too
        lines[m["id"]] = m["content"]
    rows = {}
    for date, got in zip(dates, answers[1:-1]):
        check("ok" in got, f"the log's read for {date} answered {str(got)[:300]}")
        for raw in got.get("ok", []):
            try:
                r = json.loads(raw)
            except ValueError:
                continue  # a torn row that still shows its time: the page skips it too
            rows[r["interactionId"]] = r["content"]
    got = answers[-1]
    check("ok" in got, f"interaction_log_read_session answered {str(got)[:300]}")
    return lines, rows


def main():
    home = tempfile.mkdtemp()
    try:
        run_all(home)
    finally:
        shutil.rmtree(home, ignore_errors=True)


def run_all(home):
    env = home_env(home)
    data = os.path.join(home, "com.tamberlinsystems.zarn-vantor")
    check("ok" in call(env, "sessions_create_meta", {"id": CHAT, "metaRaw": "{}"}), "sessions_create_meta")
    transcript = os.path.join(data, "sessions", "active", CHAT + ".jsonl")
    acked_lines, acked_rows = set(), set()
    torn = 0
    first = 0
    started = time.monotonic()
    longest = 0.0
    run = 0
    while run < MIN_KILLS or (run < MAX_KILLS and time.monotonic() - started + 2 * longest < BUDGET_S):
        run_started = time.monotonic()
        if run > 0:
            width = 2 + (run - 1) % 3
            kept = 1 + (run - 1) // 3 % (width - 1)
            tear(transcript, transcript_line(10_000 + run), width, kept)
            days = sorted(glob.glob(os.path.join(data, "vault", "hot", "interaction-log-*.jsonl")))
            tear(days[-1], log_row(10_000 + run), width, kept)
        feed = os.path.join(home, f"in-{run}.jsonl")
        with open(feed, "w", encoding="utf-8") as f:
            for c in commands(first):
                f.write(json.dumps(c, ensure_ascii=False) + "\n")
        out = os.path.join(home, f"out-{run}.jsonl")
        with open(feed, "rb") as stdin, open(out, "wb") as stdout:
            proc = subprocess.Popen([INVOKE, "--timeout-ms", "600000"], stdin=stdin, stdout=stdout,
                                    stderr=subprocess.DEVNULL, env=env)
        day = os.path.join(data, "vault", "hot", f"interaction-log-{today()}.jsonl")
        try:
            start = 2 + random.randrange(4)
            wait_answers(out, start, proc)
            if run % 2 == 0:
                # Inside a write: the moment the file grows.
                watched = transcript if run % 4 == 0 else day
                before = size_of(watched)
                while size_of(watched) == before and proc.poll() is None:
                    pass
            else:
                # The interval between answers, over four; then the kill,
                # this run's fraction of it after the next answer. The
                # fractions step by the golden ratio, so however many runs
                # there are, they spread over the whole interval.
                t0 = time.monotonic()
                wait_answers(out, start + 4, proc)
                interval = (time.monotonic() - t0) / 4
                wait_answers(out, start + 5, proc)
                fraction = (run // 2 * 0.618034 + random.random() / MAX_KILLS) % 1
                time.sleep(interval * fraction)
        finally:
            proc.send_signal(signal.SIGKILL)
            proc.wait()
        for i, a in enumerate(answers(out)):
            n = first + i // 2
            check("ok" in a, f"run {run}: {a['cmd']} of line {n} answered {str(a)[:300]}")
            if "ok" in a:
                (acked_lines if a["cmd"] == "sessions_append" else acked_rows).add(n)
        torn += unended(transcript) + unended(day)
        lines, rows = read_back(env, data)
        for n in sorted(acked_lines):
            check(lines.get(f"m{n}") == text_of(n, TRANSCRIPT_CHARS),
                  f"run {run}: acknowledged transcript line m{n} not read back whole")
        for n in sorted(acked_rows):
            check(rows.get(f"r{n}") == text_of(n, ROW_CHARS), f"run {run}: acknowledged log row r{n} not read back whole")
        first += PER_RUN
        longest = max(longest, time.monotonic() - run_started)
        run += 1
    conclude(f"{run} kills over non-ASCII appends: {len(acked_lines)} transcript lines and {len(acked_rows)} "
             f"log rows acknowledged, all read back ({torn} lines left without end by the kills)")


if __name__ == "__main__":
    main()
