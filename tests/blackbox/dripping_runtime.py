"""Black-box checks of a local runtime that drips its answers, through zv-invoke.

Runs inside a private network namespace: the stand-in runtime on 127.0.0.1:11434 answers every
request whole and valid, but one byte a second (a stuck or overloaded runtime). Each read is
prompt, so only a request's own deadline ends it.
"""
import hashlib
import json
import subprocess
import sys
import tempfile
import time

import blackbox_support
from blackbox_support import FakeRuntime, chain, check, home_env, meta, reply

ZV_INVOKE = sys.argv[1]


def dripped(body, every=1.0):
    """A script answering 200 with `body` (JSON), one byte each `every` seconds, until the client leaves."""
    raw = body.encode()
    text = (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + str(len(raw)).encode()
            + b"\r\nConnection: close\r\n\r\n" + raw)

    def script(conn):
        for i in range(len(text)):
            conn.sendall(text[i:i + 1])
            time.sleep(every)
    return script


def sha(text):
    return hashlib.sha256(text.encode()).hexdigest()


def shutdown_in_time(fake, name, routes, payload):
    """app_shutdown_safely answers within 10 s, its unload stage told and sealed as timed out, readably."""
    fake.routes = routes
    fake.requests.clear()
    with tempfile.TemporaryDirectory() as home:
        started = time.monotonic()
        out = subprocess.run([ZV_INVOKE, "app_shutdown_safely", "{}"], env=home_env(home), capture_output=True,
                             text=True, timeout=60)
        took = time.monotonic() - started
        lines = [json.loads(l) for l in out.stdout.splitlines()]
        check(took < 10, f"{name}: the shutdown answered in {took:.1f} s")
        stages = [(m["payload"]["stage"], m["payload"]["status"]) for m in lines if "event" in m]
        check(stages == [("0-ollama-unload", "starting"), ("0-ollama-unload", "timeout")],
              f"{name}: the unload stage timed out: {stages}")
        check(lines and lines[-1] == {"cmd": "app_shutdown_safely", "ok": "clean"}, f"{name}: answered clean: {lines}")
        seals = chain(home)
        check([(s["eventType"], s["riskTier"]) for s in seals] == [
            ("audit.lifecycle.local_model_failed", "medium"), ("audit.lifecycle.shutdown_clean", "low")],
            f"{name}: seals {seals}")
        check(seals and seals[0]["payloadHash"] == sha(payload), f"{name}: the unload payload")
        readable = [m["payload"] for m in meta(home) if seals and m["sealHash"] == seals[0]["sealHash"]]
        check(readable == [json.loads(payload)], f"{name}: the unload payload readable beside the chain: {readable}")
        check(fake.requests, f"{name}: the runtime was asked")


def runner_ends_with_its_input(fake):
    """A runner following the runtime ends within a few seconds of its input's end, a check under way."""
    fake.routes = {("GET", "/api/ps"): reply('{"models":[{"name":"m1"}]}')}
    fake.requests.clear()
    with tempfile.TemporaryDirectory() as home:
        inv = blackbox_support.Invoke(ZV_INVOKE, home_env(home), timeout_ms=20000, wait=20)
        answer = inv.call("verify_local_model_loaded", {"intendedModel": "m1", "watch": True})
        check(answer.get("ok") == {"kind": "match", "loaded": "m1"}, f"the first check: {answer}")
        # From now on every check drips; the watch asks again within seconds.
        fake.routes = {("GET", "/api/ps"): dripped('{"models":[{"name":"m1"}]}')}
        asked = len(fake.requests)
        check(blackbox_support.eventually(lambda: len(fake.requests) > asked, 20), "the watch checks again")
        ended = time.monotonic()
        inv.finish(timeout=60)
        took = time.monotonic() - ended
        check(took < 3, f"the runner ended {took:.1f} s after its input")
        check(inv.proc.returncode == 0, f"the runner's exit status {inv.proc.returncode}")


def main():
    fake = FakeRuntime()
    ps = '{"models":[{"name":"m1"}]}'
    shutdown_in_time(fake, "the listing drips", {("GET", "/api/ps"): dripped(ps)},
                     '{"attempted_count":0,"failed_count":0,"per_model":[],"reason":"timeout","unloaded_count":0}')
    shutdown_in_time(fake, "the unload drips",
                     {("GET", "/api/ps"): reply(ps), ("POST", "/api/generate"): dripped('{"done":true}')},
                     '{"attempted_count":1,"failed_count":1,"per_model":[{"error":"transport_error: Timeout",'
                     '"model":"m1","success":false}],"reason":"timeout","unloaded_count":0}')
    runner_ends_with_its_input(fake)
    blackbox_support.conclude("all dripping runtime black-box checks passed")


main()
