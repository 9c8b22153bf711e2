#!/usr/bin/env python3
"""Recomputes a day's audit chain from its files alone, with nothing but the
standard library: every line in canonical compact form with its 13 keys in
order, each seal hash from its seal input, each link, each time stamp hash,
and the anchor (or close receipt) against the last seal hash.

A line is one seal. The one exception is what a writer killed inside its line
leaves: the start of a line exactly as the writer writes it (its keys in
order, each value of its form, its previousHash, as far as it reaches, naming
the seal before), cut anywhere before its closing brace. After the last line
end it is a crash's trace, no tampering, unless the anchor names a seal past
the whole lines; glued in front of the next seal (an older writer appended
without ending it first) the line reads as that seal. Any other bytes in a
line are a fault, wherever the line stands.

usage: check_audit_chain.py CHAIN [ANCHOR] [RECEIPT]
Exits 0 when the chain holds, 1 with the first fault on stderr otherwise.
"""
import codecs
import hashlib
import json
import os
import sys

KEYS = ["schemaVersion", "eventType", "timestampMs", "deviceHash", "authenticatorHash",
        "activeModelHash", "routeModelHash", "timestampHash", "payloadHash", "previousHash",
        "riskTier", "approved", "sealHash"]
# The form the writer gives each value, in key order.
FORMS = ["version", "text", "time", "hash", "text", "text", "text", "hash", "text", "hash",
         "text", "bool", "hash"]
SEAL_INPUT = ["deviceHash", "authenticatorHash", "activeModelHash", "routeModelHash",
              "timestampHash", "payloadHash", "previousHash", "eventType"]
EMPTY = "0" * 64
RESTART_EVENT = "audit.vault.tamper_detected"
OPENING = b'{"schemaVersion":'
WHITE = b" \t\r\n\x0b\x0c"


def h(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


class Cut(Exception):
    """The bytes end inside the part being read: all of them were as written."""


class Foreign(Exception):
    """A byte no writer writes there."""


class TornStart:
    def __init__(self, data, previous):
        self.b, self.i, self.previous = data, 0, previous.encode()

    def next(self):
        if self.i == len(self.b):
            raise Cut()
        self.i += 1
        return self.b[self.i - 1]

    def peek(self):
        if self.i == len(self.b):
            raise Cut()
        return self.b[self.i]

    def literal(self, text):
        for c in text:
            if self.next() != c:
                raise Foreign()

    def digits(self, most):
        start = self.i
        while self.i < len(self.b) and 0x30 <= self.b[self.i] <= 0x39:
            self.i += 1
        d = self.b[start:self.i]
        if d and ((len(d) > 1 and d[:1] == b"0") or int(d) > most):
            raise Foreign()
        if self.i == len(self.b):
            raise Cut()
        if not d:
            raise Foreign()
        return d

    def hash(self, known):
        self.literal(b'"')
        for n in range(64):
            c = self.next()
            if c not in b"0123456789abcdef" or (known is not None and known[n:n + 1] != bytes([c])):
                raise Foreign()
        self.literal(b'"')

    def text(self):
        self.literal(b'"')
        while True:
            start = self.i
            c = self.next()
            if c == 0x22:
                return
            if c < 0x20:
                raise Foreign()
            if c == 0x5C:
                e = self.next()
                if e == 0x75:
                    self.literal(b"00")
                    if self.next() not in b"01" or self.next() not in b"0123456789abcdef":
                        raise Foreign()
                elif e not in b'"\\bfnrt':
                    raise Foreign()
            elif c >= 0x80:
                size = 2 if 0xC2 <= c <= 0xDF else 3 if 0xE0 <= c <= 0xEF else 4 if 0xF0 <= c <= 0xF4 else 0
                if not size:
                    raise Foreign()
                char = self.b[start:start + size]
                try:
                    codecs.getincrementaldecoder("utf-8")().decode(char, final=False)
                except UnicodeDecodeError:
                    raise Foreign()
                if len(char) < size:
                    raise Cut()
                self.i = start + size

    def is_torn_start(self):
        time = None
        try:
            for k, key in enumerate(KEYS):
                self.literal((b'{"' if k == 0 else b',"') + key.encode() + b'":')
                form = FORMS[k]
                if form == "version":
                    self.digits(255)
                elif form == "time":
                    time = self.digits(2 ** 64 - 1)
                elif form == "hash":
                    known = {"timestampHash": h(time.decode()).encode() if time else None,
                             "previousHash": self.previous}.get(key)
                    self.hash(known)
                elif form == "text":
                    self.text()
                else:
                    self.literal(b"true" if self.peek() == 0x74 else b"false")
            # Every value is there: only the closing brace can follow, which
            # makes the line whole.
            return self.i == len(self.b)
        except Cut:
            return True
        except Foreign:
            return False



def torn_start(data, previous):
    return bool(data) and TornStart(data, previous).is_torn_start()


def seal_of(line):
    """The line's record when it is one canonical seal, else (None, the fault)."""
    try:
        text = line.decode("utf-8")
        obj = json.loads(text)
    except ValueError as e:
        return None, "not JSON: %s" % e
    if not isinstance(obj, dict) or list(obj.keys()) != KEYS:
        return None, "keys are not the 13 keys in order"
    if json.dumps(obj, separators=(",", ":"), ensure_ascii=False) != text:
        return None, "not in canonical compact form"
    if h(str(obj["timestampMs"])) != obj["timestampHash"]:
        return None, "timestampHash does not match timestampMs"
    if h("|||".join(obj[k] for k in SEAL_INPUT)) != obj["sealHash"]:
        return None, "sealHash does not match its seal input"
    return obj, None


def chain_line(line):
    """A line as a seal, or one an older writer glued onto a torn seal's start."""
    obj, fault = seal_of(line)
    if obj is not None:
        return obj, None
    at = line.rfind(OPENING)
    if at > 0:
        glued, _ = seal_of(line[at:])
        if glued is not None and torn_start(line[:at], glued["previousHash"]):
            return glued, None
    return None, fault


def links(obj, expected):
    restarts = obj["previousHash"] == EMPTY and obj["eventType"] == RESTART_EVENT
    return restarts or obj["previousHash"] == expected


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    chain, anchor_path = argv[1], argv[2] if len(argv) > 2 else None
    receipt_path = argv[3] if len(argv) > 3 else None
    with open(chain, "rb") as f:
        data = f.read()
    anchor = receipt = None
    if anchor_path and os.path.exists(anchor_path):
        a = open(anchor_path, "rb").read().decode("utf-8").strip()
        anchor = a if len(a) == 64 else EMPTY
    if receipt_path and os.path.exists(receipt_path):
        receipt = open(receipt_path, "rb").read().decode("utf-8").strip().split("|", 1)[0]
    *lines, tail = data.split(b"\n")
    expected, last, before_last = EMPTY, None, None
    for number, raw in enumerate(lines, start=1):
        line = raw.strip(WHITE)
        if not line:
            continue
        obj, fault = chain_line(line)
        if obj is None:
            return fail(number, fault)
        if not links(obj, expected):
            return fail(number, "previousHash does not link to the line before")
        expected, last, before_last = obj["sealHash"], obj["sealHash"], last
    if tail.strip(WHITE):
        obj, _ = chain_line(tail.strip(WHITE))
        if obj is not None and links(obj, expected):
            # A whole seal that lacks only its line end.
            last = obj["sealHash"]
        elif not torn_start(tail, expected):
            return fail(len(lines) + 1, "the bytes after the last line end are no seal's start")
        elif anchor is not None and anchor not in (last or EMPTY, before_last or EMPTY):
            return fail(len(lines) + 1, "a torn seal's start after a seal the anchor does not name")
    if last is None:
        return 0
    if anchor is None and receipt is None:
        return 0
    if last not in (anchor, receipt):
        print("anchor %r and receipt %r do not match the last seal %s" % (anchor, receipt, last), file=sys.stderr)
        return 1
    return 0


def fail(number, what):
    print("line %d: %s" % (number, what), file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
