#!/usr/bin/env python3
"""Recomputes a day's audit chain from its files alone, with nothing but the
standard library: every line in canonical compact form with its 13 keys in
order, each seal hash from its seal input, each link, each time stamp hash,
and the anchor (or close receipt) against the last seal hash.

usage: check_audit_chain.py CHAIN [ANCHOR] [RECEIPT]
Exits 0 when the chain holds, 1 with the first fault on stderr otherwise.
"""
import hashlib
import json
import os
import sys

KEYS = ["schemaVersion", "eventType", "timestampMs", "deviceHash", "authenticatorHash",
        "activeModelHash", "routeModelHash", "timestampHash", "payloadHash", "previousHash",
        "riskTier", "approved", "sealHash"]
SEAL_INPUT = ["deviceHash", "authenticatorHash", "activeModelHash", "routeModelHash",
              "timestampHash", "payloadHash", "previousHash", "eventType"]
EMPTY = "0" * 64
RESTART_EVENT = "audit.vault.tamper_detected"


def h(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    chain, anchor_path = argv[1], argv[2] if len(argv) > 2 else None
    receipt_path = argv[3] if len(argv) > 3 else None
    with open(chain, "rb") as f:
        text = f.read().decode("utf-8")
    expected, last = EMPTY, None
    for number, raw in enumerate(text.split("\n"), start=1):
        line = raw.strip()
        if not line:
            continue
        try:
            obj = json.loads(line)
        except ValueError as e:
            return fault(number, "not JSON: %s" % e)
        if not isinstance(obj, dict) or list(obj.keys()) != KEYS:
            return fault(number, "keys are not the 13 keys in order")
        if json.dumps(obj, separators=(",", ":"), ensure_ascii=False) != line:
            return fault(number, "not in canonical compact form")
        if h(str(obj["timestampMs"])) != obj["timestampHash"]:
            return fault(number, "timestampHash does not match timestampMs")
        restarts = obj["previousHash"] == EMPTY and obj["eventType"] == RESTART_EVENT
        if not restarts and obj["previousHash"] != expected:
            return fault(number, "previousHash does not link to the line before")
        if h("|||".join(obj[k] for k in SEAL_INPUT)) != obj["sealHash"]:
            return fault(number, "sealHash does not match its seal input")
        expected = last = obj["sealHash"]
    if last is None:
        return 0
    anchor = receipt = None
    if anchor_path and os.path.exists(anchor_path):
        a = open(anchor_path, "rb").read().decode("utf-8").strip()
        anchor = a if len(a) == 64 else EMPTY
    if receipt_path and os.path.exists(receipt_path):
        receipt = open(receipt_path, "rb").read().decode("utf-8").strip().split("|", 1)[0]
    if anchor is None and receipt is None:
        return 0
    if last not in (anchor, receipt):
        print("anchor %r and receipt %r do not match the last seal %s" % (anchor, receipt, last), file=sys.stderr)
        return 1
    return 0


def fault(number, what):
    print("line %d: %s" % (number, what), file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
