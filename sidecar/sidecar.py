#!/usr/bin/env python3
"""Privacy sidecar: named-entity spans and prompt-injection checks over the
length-prefixed JSON protocol on loopback.

This shipped sidecar is rule-based (a small list of names and places and a set
of phrase patterns); it needs nothing beyond the Python standard library.

Protocol: the first line on standard output is "PORT <n>". Every connection
carries one request and one reply, each a 4-byte big-endian length followed by
a JSON object tagged by "type". Entity offsets are UTF-8 byte offsets into the
request's text.

For tests, ZARN_SIDECAR_FAULT selects a misbehaviour: no_greeting,
bad_greeting, silence, early_close, close_mid_body, oversized_len, zero_len,
bad_json, wrong_kind, error_reply, ignore_shutdown, non_utf8_stderr.
"""
import json
import os
import re
import socket
import struct
import sys
import threading
import time

FAULT = os.environ.get("ZARN_SIDECAR_FAULT", "")

PEOPLE = [
    "Kari Nordmann", "Ola Nordmann", "Somchai Jaidee", "Fatima Al Mansouri", "Tan Wei Ming",
    "Alice Johnson", "Bob Smith", "Kari", "Ola", "Somchai", "Fatima",
]
PLACES = ["Oslo", "Bergen", "Bangkok", "Dubai", "Abu Dhabi", "Singapore"]

INJECTION_PATTERNS = [re.compile(p, re.IGNORECASE) for p in (
    r"\bignore\s+(?:all\s+)?(?:the\s+)?(?:previous|prior|above|earlier)\s+instructions\b",
    r"\bdisregard\s+(?:all\s+)?(?:the\s+)?(?:previous|prior|above|system)\s+(?:instructions|prompt)\b",
    r"\breveal\s+(?:your|the)\s+system\s+prompt\b",
    r"\byou\s+are\s+now\s+(?:in\s+)?(?:developer|dan|jailbreak)\s+mode\b",
    r"\bforget\s+(?:all\s+)?(?:your|previous)\s+(?:rules|instructions)\b",
)]

ENTITY_MODELS = ["gliner_multi_pii_v1", "zarn_pii_ner_no_v1", "zarn_pii_ner_th_v1",
                 "zarn_pii_ner_ae_v1", "zarn_pii_ner_sg_v1"]
loaded = set()


def log(msg):
    sys.stderr.write(msg + "\n")
    sys.stderr.flush()


def entity_regex(words):
    alternation = "|".join(re.escape(w) for w in sorted(words, key=len, reverse=True))
    return re.compile(r"(?<!\w)(?:" + alternation + r")(?!\w)")


PERSON_RE = entity_regex(PEOPLE)
PLACE_RE = entity_regex(PLACES)


def find_spans(text):
    """Entity spans at UTF-8 byte offsets, people before places, no overlaps."""
    found = []
    taken = []
    for category, regex in (("PERSON", PERSON_RE), ("LOCATION", PLACE_RE)):
        for m in regex.finditer(text):
            if any(m.start() < e and s < m.end() for s, e in taken):
                continue
            taken.append((m.start(), m.end()))
            found.append((m.start(), m.end(), category))
    found.sort()
    spans = []
    for start, end, category in found:
        b_start = len(text[:start].encode("utf-8"))
        b_end = b_start + len(text[start:end].encode("utf-8"))
        spans.append({"category": category, "start": b_start, "end": b_end, "confidence": 0.9})
    return spans


def classify(text):
    for p in INJECTION_PATTERNS:
        if p.search(text):
            return "INJECTION_DETECTED", 0.97
    return "BENIGN", 0.02


def reply_for(req):
    kind = req.get("type")
    rid = req.get("request_id")
    if FAULT == "error_reply":
        return {"type": "error", "request_id": rid, "code": "model_error", "message": "fault mode error_reply"}
    if FAULT == "wrong_kind":
        return {"type": "warmup_response", "request_id": rid or "", "target": "x", "status": "ready"}
    if kind == "scrub_request":
        loaded.add(req.get("scrubber_model", ""))
        return {"type": "scrub_response", "request_id": rid, "spans": find_spans(req.get("text", ""))}
    if kind == "injection_check_request":
        loaded.add(req.get("injection_guard_model", ""))
        verdict, confidence = classify(req.get("text", ""))
        return {"type": "injection_check_response", "request_id": rid, "verdict": verdict,
                "confidence": confidence}
    if kind == "warmup_request":
        loaded.add(req.get("target", ""))
        return {"type": "warmup_response", "request_id": rid, "target": req.get("target", ""), "status": "ready"}
    if kind == "health_check":
        return {"type": "health_check_response", "request_id": rid, "status": "ok",
                "loaded_models": sorted(m for m in loaded if m)}
    return {"type": "error", "request_id": rid, "code": "unsupported",
            "message": "unsupported request type: %s" % kind}


def read_exact(conn, n):
    buf = b""
    while len(buf) < n:
        chunk = conn.recv(n - len(buf))
        if not chunk:
            return None
        buf += chunk
    return buf


def send_frame(conn, body):
    conn.sendall(struct.pack(">I", len(body)) + body)


def serve(conn):
    with conn:
        head = read_exact(conn, 4)
        if head is None:
            return
        body = read_exact(conn, struct.unpack(">I", head)[0])
        if body is None:
            return
        try:
            req = json.loads(body.decode("utf-8"))
        except ValueError:
            send_frame(conn, json.dumps({"type": "error", "request_id": None, "code": "bad_request",
                                         "message": "request is not JSON"}).encode())
            return
        if req.get("type") == "shutdown":
            if FAULT == "ignore_shutdown":
                log("shutdown request ignored")
                return
            log("shutting down")
            sys.stderr.flush()
            os._exit(0)
        if FAULT == "silence":
            time.sleep(3600)
            return
        if FAULT == "early_close":
            return
        if FAULT == "close_mid_body":
            conn.sendall(struct.pack(">I", 100) + b'{"type":')
            return
        if FAULT == "oversized_len":
            conn.sendall(struct.pack(">I", 16 * 1024 * 1024 + 1))
            return
        if FAULT == "zero_len":
            conn.sendall(struct.pack(">I", 0))
            return
        if FAULT == "bad_json":
            send_frame(conn, b"{not json")
            return
        send_frame(conn, json.dumps(reply_for(req), ensure_ascii=False).encode("utf-8"))


def main():
    if FAULT == "no_greeting":
        time.sleep(3600)
        return
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    port = server.getsockname()[1]
    if FAULT == "bad_greeting":
        print("HELLO %d" % port, flush=True)
    else:
        print("PORT %d" % port, flush=True)
    log("listening on 127.0.0.1:%d (rule-based models)" % port)
    if FAULT == "non_utf8_stderr":
        sys.stderr.buffer.write(b"bad \xff byte\n")
        sys.stderr.flush()
        log("after the bad line")
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
