"""Drives zv-invoke through the retrieval commands against a stand-in runtime.

The stand-in serves /api/tags and /api/embed on 127.0.0.1:11434. Its vectors
are hashed bags of words (so a query lands on the chunk sharing its rare
words), it knows one model and answers 404 for any other, and it counts the
embed requests it gets.
"""
import hashlib
import json
import math
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import signal
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import blackbox_support
from blackbox_support import check

BUILD, FIXTURES = sys.argv[1], sys.argv[2]
INVOKE = os.path.join(BUILD, "zv-invoke")
DIM = 256
MODEL = "nomic-embed-text"
STOP = {"the", "a", "an", "in", "on", "of", "to", "at", "is", "are", "and", "for", "does", "where", "search_document",
        "search_query", "sheet"}
EMBED_CALLS = []
SLOW = threading.Event()  # set: each embed answer waits a little, so a run can be killed mid-way
HOLD = threading.Event()  # set: embed answers wait until RELEASE is set
HELD = threading.Event()  # an embed request is being held
RELEASE = threading.Event()


def vector(text):
    v = [0.0] * DIM
    for w in re.findall(r"[a-z0-9]+", text.lower()):
        if w not in STOP:
            v[zlib.crc32(w.encode()) % DIM] += 1.0
    n = math.sqrt(sum(x * x for x in v)) or 1.0
    return [x / n for x in v]


class Runtime(BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def reply(self, status, obj):
        body = json.dumps(obj).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client was killed on purpose

    def do_GET(self):
        if self.path == "/api/tags":
            return self.reply(200, {"models": [{"name": MODEL + ":latest"}]})
        self.reply(404, {"error": "not found"})

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        if self.path != "/api/embed":
            return self.reply(404, {"error": "not found"})
        EMBED_CALLS.append(body)
        if SLOW.is_set():
            time.sleep(0.05)
        if HOLD.is_set():
            HELD.set()
            RELEASE.wait(150)
        if body["model"] != MODEL:
            return self.reply(404, {"error": 'model "%s" not found, try pulling it first' % body["model"]})
        self.reply(200, {"model": MODEL, "embeddings": [vector(t) for t in body["input"]]})


server = ThreadingHTTPServer(("127.0.0.1", 11434), Runtime)
threading.Thread(target=server.serve_forever, daemon=True).start()

DATA = tempfile.mkdtemp(prefix="zv-rag-")
ENV = dict(os.environ, XDG_DATA_HOME=DATA)
CORPORA = os.path.join(DATA, "com.tamberlinsystems.zarn-vantor", "corpora")


def invoke(*calls):
    """Runs commands in one zv-invoke; returns (events, replies)."""
    lines = "".join(json.dumps({"cmd": c, "args": a}) + "\n" for c, a in calls)
    out = subprocess.run([INVOKE, "--timeout-ms", "120000"], input=lines, capture_output=True, text=True, env=ENV,
                         timeout=180).stdout
    events, replies = [], []
    for line in out.splitlines():
        j = json.loads(line)
        (events if "event" in j else replies).append(j)
    return events, replies


def one(cmd, args):
    _, replies = invoke((cmd, args))
    return replies[0]


def store(cid):
    db = sqlite3.connect(os.path.join(CORPORA, cid, "corpus.db"))
    try:
        db.enable_load_extension(True)
        db.load_extension(os.path.join(BUILD, "vec0"))
        vec_table = "chunks_vec"
    except (AttributeError, sqlite3.Error):
        vec_table = "chunks_vec_rowids"  # the module's own row table, readable without it
    return db, vec_table


def consistent(cid, step):
    db, vec = store(cid)
    chunks = db.execute("SELECT count(*) FROM chunks").fetchone()[0]
    vectors = db.execute("SELECT count(*) FROM %s" % vec).fetchone()[0]
    check(chunks == vectors, "%s: count(chunks) %d = count(chunks_vec) %d" % (step, chunks, vectors))
    return db


def sha(b):
    return hashlib.sha256(b).hexdigest()


CID = "harbour_docs_01"
META = json.dumps({"embedDim": DIM, "embedModel": MODEL, "label": "Harbour"})
r = one("rag_create_corpus", {"id": CID, "metaRaw": META})
check(r.get("ok", "x") is None, "create: %s" % r)
DOCS = os.path.join(CORPORA, CID, "docs")
# The list names each corpus's documents folder, which the create made.
listed = [c for c in one("rag_list_corpora", {}).get("ok", []) if c["id"] == CID]
check([c.get("docsPath") for c in listed] == [DOCS] and os.path.isdir(DOCS), "the documents folder is listed: %s" % listed)
GOOD = ["notes.txt", "ports.csv", "vessel.json", "mooring.md", "speed.py", "log.docx", "stores.xlsx", "stores.xls",
        "briefing.pptx", "guide.pdf", "guide.html", "pier.rtf", "bundle.zip"]
os.makedirs(os.path.join(DOCS, "office"))
placed = {}
for name in GOOD:
    rel = ("office/" + name) if name.endswith(("docx", "pptx", "xlsx", "xls")) else name
    shutil.copy(os.path.join(FIXTURES, name), os.path.join(DOCS, rel))
    placed[rel] = open(os.path.join(DOCS, rel), "rb").read()
shutil.copy(os.path.join(FIXTURES, "notes.txt"), os.path.join(DOCS, "ignored.bin"))

# Scan: every document once, with its id, size and hash, none indexed.
r = one("rag_scan_docs", {"id": CID})
listed = {e["relPath"]: e for e in r.get("ok", [])}
check(set(listed) == set(placed), "scan lists the documents: %s" % sorted(listed))
for rel, e in listed.items():
    check(list(e) == ["docId", "relPath", "bytes", "contentHash", "indexed"], "scan keys %s" % list(e))
    check(e["docId"] == sha(rel.encode()) and e["contentHash"] == sha(placed[rel]) and e["bytes"] == len(placed[rel])
          and e["indexed"] is False, "scan entry %s" % e)

# First re-index: one event per document, then the summary.
events, replies = invoke(("rag_reindex", {"id": CID}))
n = len(placed)
summary = replies[0].get("ok", {})
check([e["event"] for e in events] == ["rag://reindex/" + CID] * n, "one event per document")
check([e["payload"]["docIndex"] for e in events] == list(range(1, n + 1)), "docIndex runs 1..N")
check(all(e["payload"]["docCount"] == n for e in events), "docCount is N")
check(list(summary) == ["docsScanned", "docsChanged", "docsRemoved", "chunksAdded", "chunksRemoved", "embedFailures",
                        "durationMs", "docCount", "chunkCount", "fileErrors"], "summary keys %s" % summary)
check(summary.get("docsScanned") == n and summary.get("docsChanged") == n and summary.get("embedFailures") == 0
      and summary.get("fileErrors") == [], "first summary %s" % summary)
db = consistent(CID, "first run")
check(db.execute("SELECT count(*) FROM chunks").fetchone()[0] == summary.get("chunksAdded"), "chunksAdded stored")
# The counts reported and kept in the meta are the store's.
stored_counts = [db.execute("SELECT count(*) FROM %s" % t).fetchone()[0] for t in ("docs", "chunks")]
kept_meta = json.load(open(os.path.join(CORPORA, CID, "meta.json")))
check([summary.get("docCount"), summary.get("chunkCount")] == stored_counts
      and [kept_meta.get("docCount"), kept_meta.get("chunkCount")] == stored_counts, "the store's counts %s" % stored_counts)
check(events[-1]["payload"]["chunksEmbedded"] == summary.get("chunksAdded"), "chunksEmbedded totals")
check(db.execute("SELECT count(*) FROM docs").fetchone()[0] == n, "a docs row per document")
bad_ids = db.execute("SELECT count(*) FROM chunks WHERE chunk_id != doc_id || '_' || chunk_ix").fetchone()[0]
check(bad_ids == 0, "chunk ids are docId_n")

# Second run: nothing changes and nothing is embedded.
calls = len(EMBED_CALLS)
events, replies = invoke(("rag_reindex", {"id": CID}))
s2 = replies[0].get("ok", {})
check(len(events) == n and all(e["payload"]["chunksEmbedded"] == 0 for e in events), "second run events")
check(s2.get("docsScanned") == n and all(s2.get(k) == 0 for k in ["docsChanged", "docsRemoved", "chunksAdded",
                                                                 "chunksRemoved", "embedFailures"]), "idempotent %s" % s2)
check(len(EMBED_CALLS) == calls, "second run sends no embed request")
consistent(CID, "second run")

# Edit one file, delete another, add one without a text layer.
with open(os.path.join(DOCS, "notes.txt"), "a") as f:
    f.write("The winter mooring fees are paid at the quay.\n")
os.remove(os.path.join(DOCS, "ports.csv"))
shutil.copy(os.path.join(FIXTURES, "scanned.pdf"), os.path.join(DOCS, "scanned.pdf"))
db = consistent(CID, "before edit")
ports_chunks = db.execute("SELECT count(*) FROM chunks WHERE doc_path = 'ports.csv'").fetchone()[0]
events, replies = invoke(("rag_reindex", {"id": CID}))
s3 = replies[0].get("ok", {})
check(s3.get("docsChanged") == 1 and s3.get("docsRemoved") == 1 and s3.get("chunksAdded") == 1
      and s3.get("chunksRemoved") == 1 + ports_chunks and s3.get("embedFailures") == 1, "edit summary %s" % s3)
check(s3.get("fileErrors") == [{"relPath": "scanned.pdf",
                                "reason": "PDF has no extractable text layer (may be a scanned image)"}],
      "file error for the scanned PDF")
db = consistent(CID, "after edit")
text = db.execute("SELECT text FROM chunks WHERE doc_path = 'notes.txt'").fetchall()
check(len(text) == 1 and "winter mooring fees" in text[0][0], "the edited file is re-embedded")
check(db.execute("SELECT count(*) FROM chunks WHERE doc_path = 'ports.csv'").fetchone()[0] == 0, "deleted file's chunks gone")
check(db.execute("SELECT count(*) FROM docs WHERE rel_path = 'ports.csv'").fetchone()[0] == 0, "deleted file's row gone")

# Query: the planted passage comes first.
r = one("rag_query", {"id": CID, "queryText": "Which cabinet holds the spare lenses?", "topK": 3})
hits = r.get("ok", [])
check(len(hits) == 3, "topK 3 gives 3 hits: %s" % r)
if hits:
    check(hits[0]["docPath"] == "office/log.docx" and "spare lenses in the blue cabinet" in hits[0]["text"],
          "planted passage first: %s" % hits[0])
    check(list(hits[0]) == ["chunkId", "docId", "docPath", "text", "distance", "charStart", "charEnd"], "hit keys")
    check([h["distance"] for h in hits] == sorted(h["distance"] for h in hits), "nearest first")
check(EMBED_CALLS[-1]["input"] == ["search_query: Which cabinet holds the spare lenses?"], "query prefix")
r = one("rag_query", {"id": CID, "queryText": "lenses", "topK": 0})
check(len(r.get("ok", [])) == 1, "topK 0 gives one hit")

# A model the runtime lacks.
MISSING = "harbour_missing"
one("rag_create_corpus", {"id": MISSING, "metaRaw": json.dumps({"embedDim": DIM, "embedModel": "all-minilm"})})
shutil.copy(os.path.join(FIXTURES, "notes.txt"), os.path.join(CORPORA, MISSING, "docs", "notes.txt"))
not_pulled = "embed_model_not_pulled: Embedding model 'all-minilm' is not pulled. Run `ollama pull all-minilm` and try again."
check(one("rag_reindex", {"id": MISSING}).get("err") == not_pulled, "reindex: model not pulled")
check(one("rag_query", {"id": MISSING, "queryText": "q", "topK": 5}).get("err") == not_pulled, "query: model not pulled")

# Bad input: exact texts, and no file touched.
before = sorted(os.listdir(CORPORA))
for cid, text in [("../x_abcdefgh", "invalid_corpus_id: invalid characters"),
                  ("abcdefghijk", "invalid_corpus_id: length 11 out of range"),
                  ("a" * 49, "invalid_corpus_id: length 49 out of range"),
                  ("Harbour_docs_01", "invalid_corpus_id: invalid characters")]:
    for cmd, args in [("rag_create_corpus", {"id": cid, "metaRaw": META}), ("rag_delete_corpus", {"id": cid}),
                      ("rag_scan_docs", {"id": cid}), ("rag_reindex", {"id": cid}),
                      ("rag_query", {"id": cid, "queryText": "q", "topK": 1})]:
        check(one(cmd, args).get("err") == text, "%s %r" % (cmd, cid))
check(sorted(os.listdir(CORPORA)) == before and not os.path.exists(os.path.join(DATA, "x_abcdefgh")),
      "hostile ids touch no file")

# A create with a meta no corpus can hold is refused before anything is
# made, naming what is wrong, and the id stays free.
DIM_RULE = "invalid_meta_json: embedDim must be a whole number from 1 to 8192"
for meta, text in [({"embedDim": 0, "embedModel": MODEL}, DIM_RULE),
                   ({"embedDim": "256", "embedModel": MODEL}, DIM_RULE),
                   ({"embedDim": 256.0, "embedModel": MODEL}, DIM_RULE),
                   ({"embedDim": 9000, "embedModel": MODEL}, DIM_RULE),
                   ({"embedDim": 256, "embedModel": ""}, "invalid_meta_json: embedModel is empty"),
                   ({"embedDim": 256, "embedModel": 5}, "invalid_meta_json: embedModel must be a string"),
                   ({"embedModel": MODEL}, "invalid_meta_json: missing embedDim")]:
    r = one("rag_create_corpus", {"id": "harbour_refused", "metaRaw": json.dumps(meta)})
    check(r.get("err") == text, "create with %s: %s" % (meta, r))
check(sorted(os.listdir(CORPORA)) == before, "a refused create leaves nothing: %s" % sorted(os.listdir(CORPORA)))
check(one("rag_create_corpus", {"id": "harbour_refused", "metaRaw": META}).get("ok", "x") is None,
      "the id of a refused create is free")
check(one("rag_delete_corpus", {"id": "harbour_refused"}).get("ok", "x") is None, "delete the refused id's corpus")

# A run killed with SIGKILL in the middle of a document leaves a consistent
# store, and once a file is deleted its text is never served again.
CRASH = "harbour_crash_01"
one("rag_create_corpus", {"id": CRASH, "metaRaw": META})
CRASH_DOCS = os.path.join(CORPORA, CRASH, "docs")
for i in range(6):
    words = " ".join("crashword%d token%d" % (i, k) for k in range(1200))  # ~60 chunks, two batches
    with open(os.path.join(CRASH_DOCS, "doc%d.txt" % i), "w") as f:
        f.write(words)
SLOW.set()
start_calls = len(EMBED_CALLS)
proc = subprocess.Popen([INVOKE, "--timeout-ms", "120000"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL, env=ENV, text=True)
proc.stdin.write(json.dumps({"cmd": "rag_reindex", "args": {"id": CRASH}}) + "\n")
proc.stdin.flush()
check(blackbox_support.eventually(lambda: len(EMBED_CALLS) >= start_calls + 5, 60),
      "the crash run reached its fifth embed request")
proc.send_signal(signal.SIGKILL)
proc.wait()
SLOW.clear()
db = consistent(CRASH, "after kill -9")
check(db.execute("PRAGMA integrity_check").fetchone()[0] == "ok", "integrity after kill -9")
orphans = db.execute("SELECT count(*) FROM chunks WHERE doc_id NOT IN (SELECT doc_id FROM docs)").fetchone()[0]
check(orphans == 0, "no chunk without its docs row after kill -9 (%d)" % orphans)
done = [r[0] for r in db.execute("SELECT rel_path FROM docs")]
check(0 < len(done) < 6, "some documents were finished before the kill: %s" % done)
db.close()
os.remove(os.path.join(CRASH_DOCS, "doc0.txt"))  # finished before the kill
os.remove(os.path.join(CRASH_DOCS, "doc5.txt"))  # not reached
_, replies = invoke(("rag_reindex", {"id": CRASH}))
check("ok" in replies[0], "re-index after the kill: %s" % replies[0])
db = consistent(CRASH, "after the re-run")
check(sorted(r[0] for r in db.execute("SELECT rel_path FROM docs")) == ["doc%d.txt" % i for i in range(1, 5)],
      "every remaining document indexed once")
for gone in ("crashword0", "crashword5"):
    r = one("rag_query", {"id": CRASH, "queryText": gone + " token7", "topK": 50})
    check(r.get("ok") and all(gone not in h["text"] for h in r["ok"]), "deleted text is not served: " + gone)

# Hostile folders: a FIFO and a link to a device under document names, and
# nine folders all linked to each other. Nothing hangs; each folder is walked
# once; the specials are file errors.
HOSTILE = "harbour_hostile1"
one("rag_create_corpus", {"id": HOSTILE, "metaRaw": META})
HDOCS = os.path.join(CORPORA, HOSTILE, "docs")
os.mkfifo(os.path.join(HDOCS, "pipe.txt"))
os.symlink("/dev/zero", os.path.join(HDOCS, "zero.txt"))
for i in range(9):
    os.makedirs(os.path.join(HDOCS, "f%d" % i))
    with open(os.path.join(HDOCS, "f%d" % i, "n%d.txt" % i), "w") as f:
        f.write("node %d" % i)
for i in range(9):
    for j in range(9):
        if i != j:
            os.symlink(os.path.join(HDOCS, "f%d" % j), os.path.join(HDOCS, "f%d" % i, "to%d" % j))
r = one("rag_scan_docs", {"id": HOSTILE})
check(len(r.get("ok", [])) == 9, "hostile scan lists each real document once: %d" % len(r.get("ok", [])))
_, replies = invoke(("rag_reindex", {"id": HOSTILE}))
hs = replies[0].get("ok", {})
check(sorted(e["relPath"] for e in hs.get("fileErrors", [])) == ["pipe.txt", "zero.txt"]
      and all(e["reason"] == "Could not read file: not a regular file" for e in hs.get("fileErrors", [])),
      "specials are file errors: %s" % hs)
check(hs.get("docsChanged") == 9, "the nine real documents are indexed: %s" % hs)

# embedDim cannot change under stored vectors; a linked corpus folder is
# not deleted through its link.
wider = json.dumps({"embedDim": DIM * 2, "embedModel": MODEL})
r = one("rag_update_meta", {"id": HOSTILE, "metaRaw": wider})
check(r.get("err", "").startswith("Failed to update corpus meta: embedDim cannot change from 256 to 512"), "dim change: %s" % r)
os.symlink(os.path.join(CORPORA, HOSTILE), os.path.join(CORPORA, "harbour_linked_1"))
check(one("rag_delete_corpus", {"id": "harbour_linked_1"}).get("err") == "corpus_not_found", "linked corpus delete")
check(os.path.isdir(HDOCS) and os.path.islink(os.path.join(CORPORA, "harbour_linked_1")), "the link and its target stay")
os.remove(os.path.join(HDOCS, "pipe.txt"))

# Every file is its own document: names that differ only in bytes that are
# not UTF-8, and a name holding a backslash beside the folder it seems to
# name. Noise named .txt is a file error, not text; an unchanged folder
# changes nothing on the next run.
ODD = "harbour_oddnames"
one("rag_create_corpus", {"id": ODD, "metaRaw": META})
ODOCS = os.path.join(CORPORA, ODD, "docs").encode()
os.makedirs(os.path.join(ODOCS, b"a"))
ODD_FILES = [(b"caf\xe9.txt", "espresso crema"), (b"caf\xe8.txt", "latte foam"), (b"a/b.txt", "anchor chain"),
             (b"a\\b.txt", "buoy light")]
for name, words in ODD_FILES:
    with open(os.path.join(ODOCS, name), "w") as f:
        f.write(words)
with open(os.path.join(ODOCS, b"noise.txt"), "wb") as f:
    f.write(os.urandom(200000))
_, replies = invoke(("rag_reindex", {"id": ODD}))
o1 = replies[0].get("ok", {})
check(o1.get("docsChanged") == 4 and o1.get("fileErrors") == [{"relPath": "noise.txt", "reason": "not a text file"}],
      "odd names and noise: %s" % o1)
for _, words in ODD_FILES:
    r = one("rag_query", {"id": ODD, "queryText": words.split()[0], "topK": 1})
    check(r.get("ok") and r["ok"][0]["text"] == words, "each file is served: %s %s" % (words, r))
_, replies = invoke(("rag_reindex", {"id": ODD}))
o2 = replies[0].get("ok", {})
check(o2.get("docsChanged") == 0 and o2.get("chunksAdded") == 0, "an unchanged folder changes nothing: %s" % o2)

# What cannot be read now inside the folder (a link to a document, or to a
# folder of them, whose target is gone) is named with its reason and keeps
# what the store holds for it; the rest is indexed.
FAR = os.path.join(DATA, "far")
os.makedirs(FAR)
with open(os.path.join(FAR, "far.txt"), "w") as f:
    f.write("breakwater lantern")
os.symlink(FAR, os.path.join(ODOCS, b"linked"))
_, replies = invoke(("rag_reindex", {"id": ODD}))
check(replies[0].get("ok", {}).get("docsChanged") == 1, "a linked folder is indexed: %s" % replies[0])
os.rename(FAR, FAR + ".unplugged")
os.symlink(os.path.join(DATA, "nowhere"), os.path.join(ODOCS, b"gone.txt"))
with open(os.path.join(ODOCS, b"beside.txt"), "w") as f:
    f.write("slipway winch")
_, replies = invoke(("rag_reindex", {"id": ODD}))
u = replies[0].get("ok", {})
missing = ": No such file or directory (os error 2)"
check(u.get("docsChanged") == 1 and u.get("docsRemoved") == 0
      and sorted(u.get("fileErrors", []), key=lambda e: e["relPath"]) == [
          {"relPath": "gone.txt", "reason": "Could not read (a link to %s)%s" % (os.path.join(DATA, "nowhere"), missing)},
          {"relPath": "linked", "reason": "Could not read (a link to %s)%s" % (FAR, missing)},
          {"relPath": "noise.txt", "reason": "not a text file"}],
      "links whose targets are gone: %s" % u)
r = one("rag_query", {"id": ODD, "queryText": "breakwater lantern", "topK": 1})
check(r.get("ok") and r["ok"][0]["docPath"] == "linked/far.txt", "a gone folder's documents stay: %s" % r)
r = one("rag_query", {"id": ODD, "queryText": "slipway winch", "topK": 1})
check(r.get("ok") and r["ok"][0]["docPath"] == "beside.txt", "the rest is indexed: %s" % r)
os.remove(os.path.join(ODOCS, b"gone.txt"))
os.remove(os.path.join(ODOCS, b"linked"))
os.rename(FAR + ".unplugged", FAR)

# Errors name their cause: a second run on a corpus while one runs; it does
# not blame the database.
for i in range(4):
    with open(os.path.join(ODOCS, b"long%d.txt" % i), "w") as f:
        f.write(" ".join("longword%d token%d" % (i, k) for k in range(1200)))
SLOW.set()
_, replies = invoke(("rag_reindex", {"id": ODD}), ("rag_reindex", {"id": ODD}))
SLOW.clear()
running = "reindex_already_running: A re-index of this corpus is already running."
check(sorted(("ok" in r, r.get("err")) for r in replies) == [(False, running), (True, None)],
      "a second run while one runs: %s" % replies)

# Two processes: a run started in another process while one runs is told
# so at once, as in one process, instead of waiting on the store's lock.
with open(os.path.join(ODOCS, b"fresh.txt"), "w") as f:
    f.write("harbour master office hours")
HOLD.set()
HELD.clear()
RELEASE.clear()
first = subprocess.Popen([INVOKE, "--timeout-ms", "120000"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, env=ENV, text=True)
first.stdin.write(json.dumps({"cmd": "rag_reindex", "args": {"id": ODD}}) + "\n")
first.stdin.flush()
check(HELD.wait(60), "the first process's run reached an embed request")
r = one("rag_reindex", {"id": ODD})
check(r.get("err") == running, "a second run in another process: %s" % r)
HOLD.clear()
RELEASE.set()
out, _ = first.communicate(timeout=150)
first_replies = [json.loads(line) for line in out.splitlines() if '"cmd"' in line]
check(len(first_replies) == 1 and "ok" in first_replies[0], "the first process's run ends well: %s" % first_replies)

# A documents folder that is gone (deleted, or a link to a drive that is not
# plugged in) is not an empty one: the index stays, and the run says why.
db, _ = store(ODD)
kept = db.execute("SELECT count(*) FROM docs").fetchone()[0]
db.close()
os.rename(ODOCS, ODOCS + b".away")
unplug = lambda: os.symlink(os.path.join(DATA, "unplugged"), ODOCS.decode())
for make, what in [(lambda: None, "missing"), (unplug, "dangling link")]:
    make()
    r = one("rag_reindex", {"id": ODD})
    check(r.get("err", "").startswith("docs_unreadable: Cannot read the corpus documents: Failed to read "
                                      + ODOCS.decode())
          and r.get("err", "").endswith("No such file or directory (os error 2)"), "docs folder %s: %s" % (what, r))
    db, _ = store(ODD)
    check(db.execute("SELECT count(*) FROM docs").fetchone()[0] == kept, "docs folder %s: the index stays" % what)
    db.close()
os.remove(ODOCS)
os.rename(ODOCS + b".away", ODOCS)

# Text as editors save it: UTF-16 with a byte-order mark is read as the text
# it is; a single-byte code page is refused as not UTF-8.
ENC = "harbour_encoding"
one("rag_create_corpus", {"id": ENC, "metaRaw": META})
EDOCS = os.path.join(CORPORA, ENC, "docs")
with open(os.path.join(EDOCS, "unicode.txt"), "wb") as f:
    f.write("Die Schleuse öffnet um sieben, lighthouse keeper Jürgen".encode("utf-16"))
with open(os.path.join(EDOCS, "cyrillic.txt"), "wb") as f:
    f.write("Маяк на северном молу".encode("cp1251"))
_, replies = invoke(("rag_reindex", {"id": ENC}))
e1 = replies[0].get("ok", {})
check(e1.get("docsChanged") == 1 and e1.get("fileErrors") == [
    {"relPath": "cyrillic.txt", "reason": "not UTF-8 text: save the file as UTF-8 to index it"}], "encodings: %s" % e1)
r = one("rag_query", {"id": ENC, "queryText": "lighthouse keeper", "topK": 1})
check(r.get("ok") and r["ok"][0]["text"] == "Die Schleuse öffnet um sieben, lighthouse keeper Jürgen",
      "UTF-16 text is served as text: %s" % r)

# A create killed at any point leaves either the whole corpus or nothing
# behind its id: the id is listed with its meta, or it can be created again.
# What a killed create was building is removed by self-healing.
killed = []
for i in range(12):
    kid = "harbour_killed_%02d" % i
    proc = subprocess.Popen([INVOKE, "--timeout-ms", "120000"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env=ENV, text=True)
    proc.stdin.write(json.dumps({"cmd": "rag_create_corpus", "args": {"id": kid, "metaRaw": META}}) + "\n")
    proc.stdin.flush()
    # Killed as soon as the create has begun to write, then later each time.
    blackbox_support.eventually(lambda: proc.poll() is not None or any(n.startswith(kid) for n in os.listdir(CORPORA)),
                                60)
    if i:
        time.sleep(0.003 * i)
    proc.kill()
    proc.wait()
    killed.append(kid)
listed = {c["id"]: c["metaRaw"] for c in one("rag_list_corpora", {}).get("ok", [])}
for kid in killed:
    if kid in listed:
        check(listed[kid] == META, "a killed create listed whole: %s" % kid)
    else:
        check(not os.path.lexists(os.path.join(CORPORA, kid)), "a killed create left no debris at its id: %s %s"
              % (kid, sorted(os.listdir(os.path.join(CORPORA, kid))) if os.path.isdir(os.path.join(CORPORA, kid))
                 else ""))
        r = one("rag_create_corpus", {"id": kid, "metaRaw": META})
        check(r.get("ok", "x") is None, "the id of a killed create is free again: %s %s" % (kid, r))
check("ok" in one("run_self_healing", {}), "self-healing runs")
left = [n for n in os.listdir(CORPORA) if ".tmp-" in n]
check(left == [], "self-healing removes what killed creates were building: %s" % left)

# Runtime down: the run fails before the store is opened.
server.shutdown()
server.server_close()
os.remove(os.path.join(CORPORA, MISSING, "corpus.db"))
down = "ollama_unreachable: Cannot reach Ollama at 127.0.0.1:11434. Start Ollama and try again."
check(one("rag_reindex", {"id": MISSING}).get("err") == down, "reindex: runtime down")
check(not os.path.exists(os.path.join(CORPORA, MISSING, "corpus.db")), "store not opened when the runtime is down")
check(one("rag_query", {"id": CID, "queryText": "q", "topK": 1}).get("err") == down, "query: runtime down")

shutil.rmtree(DATA, ignore_errors=True)
blackbox_support.conclude("rag corpus black box: all checks passed")
