"""The safe shutdown with more re-indexes waiting on the runtime than the run time has workers, through zv-invoke.

Runs inside a private network namespace: the stand-in runtime on 127.0.0.1:11434 takes every embedding request and
never answers it, and lists the embedding model as loaded but hangs on its unload, which runs out of its time. Re-indexes of more
corpora than the run time's 32 workers are asked for at once: 32 runs hold the workers, the rest wait for one. The
shutdown asked for then begins at once, stops the held runs together and answers within the 10 s Quit has; the runs
still queued never start: no request of theirs reaches the runtime, and each is sealed as stopped with nothing
committed, as the page may have sealed its start.
"""
import hashlib
import json
import os
import re
import sys
import tempfile
import time

import blackbox_support
from blackbox_support import FakeRuntime, chain, check, home_env, reply

ZV_INVOKE = sys.argv[1]
WORKERS = 32  # the run time's worker pool
CORPORA = 40
MODEL = "nomic-embed-text"
REFUSED = "Not sealed: the app is shutting down, and its shutdown's seals are the day's last."


def held(conn):
    """Takes the request and answers nothing until the client leaves (or two minutes pass)."""
    conn.settimeout(120)
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass


def corpus(i):
    return "quay_docs_%04d" % i


def stopped_seal_hashes(cid):
    """The payload hashes the core's seal of a run the shutdown stopped may have: the run ended on its stop with
    nothing committed, or it had not started (or the shutdown's deadline came first) and its store's counts are
    unknown."""
    out = set()
    for counts in (0, None):
        p = {"chunk_count": counts, "chunks_added": 0, "corpus_id": cid, "doc_count": counts, "embed_model": MODEL,
             "followsSeal": None, "reason": "stopped_at_shutdown"}
        out.add(hashlib.sha256(json.dumps(p, sort_keys=True, separators=(",", ":")).encode()).hexdigest())
    return out


def main():
    fake = FakeRuntime()
    fake.routes = {("GET", "/api/tags"): reply('{"models":[{"name":"%s:latest"}]}' % MODEL),
                   ("GET", "/api/ps"): reply('{"models":[{"name":"%s:latest"}]}' % MODEL),
                   ("POST", "/api/embed"): held, ("POST", "/api/generate"): held}
    with tempfile.TemporaryDirectory() as home:
        inv = blackbox_support.Invoke(ZV_INVOKE, home_env(home), timeout_ms=60000, wait=30)
        meta = json.dumps({"embedDim": 3, "embedModel": MODEL})
        for i in range(CORPORA):
            made = inv.call("rag_create_corpus", {"id": corpus(i), "metaRaw": meta})
            check("ok" in made, f"corpus {i} made: {made}")
            docs = os.path.join(home, "com.tamberlinsystems.zarn-vantor", "corpora", corpus(i), "docs")
            with open(os.path.join(docs, "notes.txt"), "w") as f:
                f.write("harbour notes of quay %04d" % i)
        for i in range(CORPORA):
            inv.send("rag_reindex", {"id": corpus(i)})
        embeds = lambda: [r for r in fake.requests if r["path"] == "/api/embed"]
        check(blackbox_support.eventually(lambda: len(embeds()) >= WORKERS, 60), "every worker holds a run")

        asked = time.monotonic()
        inv.send("app_shutdown_safely", {})
        is_stage = lambda m: m.get("event") == "zarn://shutdown-stage"
        try:
            began, _ = inv.next(is_stage, 30)
            answered, answer = inv.next(lambda m: m.get("cmd") == "app_shutdown_safely", 30)
        except TimeoutError:
            check(False, "the shutdown began and answered within 30 s")
            inv.proc.kill()
            blackbox_support.conclude("")
        print(f"the shutdown began after {began - asked:.2f} s and answered after {answered - asked:.2f} s", flush=True)
        check(began - asked < 5, f"the shutdown began {began - asked:.1f} s after it was asked for")
        check(answered - asked < 10, f"the shutdown answered {answered - asked:.1f} s after it was asked for")
        check(answer.get("ok") == "clean", f"the shutdown's answer: {answer}")
        closed = time.monotonic()
        lines = inv.finish(timeout=60)
        check(time.monotonic() - closed < 5, f"the runner ended {time.monotonic() - closed:.1f} s after its input")

        stages = [(m["payload"]["stage"], m["payload"]["status"]) for m in lines if is_stage(m)]
        check(stages == [("0-ollama-unload", "starting"), ("0-ollama-unload", "timeout")], f"the stages: {stages}")
        runs = [m for m in lines if m.get("cmd") == "rag_reindex"]
        check(len(runs) == CORPORA and all("err" in m for m in runs), f"every run answered as stopped: {runs}")
        never_started = [m for m in runs if m.get("err") == REFUSED]
        check(len(never_started) == CORPORA - WORKERS, f"the queued runs were refused: {len(never_started)}")

        # Only the runs that held a worker asked the runtime anything, each once for its document.
        started = [int(re.search(r"quay (\d{4})", r["body"].decode()).group(1)) for r in embeds()]
        check(len(started) == WORKERS and len(set(started)) == WORKERS, f"the runs that reached the runtime: {started}")
        tags = [r for r in fake.requests if r["path"] == "/api/tags"]
        check(len(tags) == WORKERS, f"{len(tags)} runs checked the runtime")

        seals = chain(home)
        events = [s["eventType"] for s in seals]
        check(events == ["audit.rag.reindex_started.failed"] * CORPORA + ["audit.lifecycle.local_model_failed",
                                                                        "audit.lifecycle.shutdown_clean"],
              f"the seals: {events}")
        for i in range(CORPORA):
            sealed = [s for s in seals[:CORPORA] if s["payloadHash"] in stopped_seal_hashes(corpus(i))]
            check(len(sealed) == 1, f"the run of {corpus(i)} sealed once as stopped at shutdown")
        check(blackbox_support.chain_verifies(home), "the chain verifies")
    blackbox_support.conclude("held re-indexes at quit black-box: ok")


main()
