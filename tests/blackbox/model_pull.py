"""Black-box checks of the runtime pull, pull-cancel and delete commands.

A scripted stand-in listens on 127.0.0.1:11434 inside a private network
namespace; zv-invoke drives the product exactly as the interface would. Every
expectation (event payloads, seal payloads, request bytes, error texts) is
written out here from the documented behaviour, not taken from the product.
"""
import json
import sys
import tempfile
import time

import blackbox_support
from blackbox_support import FakeRuntime, chain, chain_verifies, check, home_env, reply

ZV_INVOKE = sys.argv[1]


def chunked(pieces, finish=True, hold=False):
    return blackbox_support.chunked(pieces, 0.02, finish, hold)


def invoke_in(home):
    return blackbox_support.Invoke(ZV_INVOKE, home_env(home), timeout_ms=30000, wait=20)


def one_shot(cmd, args):
    return blackbox_support.one_shot(ZV_INVOKE, cmd, args)


def pull_request(model_id="llama3_8b", tag="llama3:8b"):
    return {"modelId": model_id, "registryTag": tag, "licenseAccepted": True, "displayName": "Llama 3",
            "estimatedSizeBytes": 4700000000, "licenseFamily": "llama3", "storagePath": "/models"}


def ev(status, percent, done, total, raw):
    return {"modelId": "llama3_8b", "status": status, "percent": percent, "bytesCompleted": done,
            "bytesTotal": total, "rawStatus": raw}


def payloads(seals, kind):
    return [json.loads(s["payloadHash"]) for s in seals if s["eventType"] == "audit.ai_runtime." + kind]


# --- scenarios ----------------------------------------------------------------

MODEL_ID_CASES = [("", "model_id length out of range (2..=48)"), ("x", "model_id length out of range (2..=48)"),
                  ("a" * 49, "model_id length out of range (2..=48)"), ("Ab", "model_id must match [a-z0-9_]+"),
                  ("a-b", "model_id must match [a-z0-9_]+"), (" ab", "model_id must match [a-z0-9_]+"),
                  ("a\u00e9", "model_id must match [a-z0-9_]+")]
TAG_CASES = [("x", "registry_tag length out of range (2..=96)"), ("a" * 97, "registry_tag length out of range (2..=96)"),
             ("library/llama3", "registry_tag contains forbidden path runes"),
             ("a\\b", "registry_tag contains forbidden path runes"),
             ("a..b", "registry_tag contains forbidden path runes"),
             ("Llama3", "registry_tag must match [a-z0-9._\\-:]+"), ("a b", "registry_tag must match [a-z0-9._\\-:]+")]


def bad_input(fake):
    fake.routes = {("GET", "/api/tags"): reply("{}")}
    fake.requests.clear()
    for mid, msg in MODEL_ID_CASES:
        want = {"code": "invalid_input", "msg": msg}
        out, seals = one_shot("ai_runtime_pull_model", {"request": pull_request(mid)})
        check(out[-1].get("err") == want, f"pull model id {mid!r}: {out[-1]}")
        out, _ = one_shot("ai_runtime_delete_model", {"request": {"modelId": mid, "registryTag": "bad/tag",
                                                                    "displayName": "x"}})
        check(out[-1].get("err") == want, f"delete model id {mid!r}: {out[-1]}")
        out, _ = one_shot("ai_runtime_pull_cancel", {"modelId": mid})
        check(out[-1].get("err") == json.dumps(want, separators=(",", ":"), ensure_ascii=False),
              f"cancel model id {mid!r}: {out[-1]}")
        out, seals2 = one_shot("ai_runtime_hf_pull_model", {"request": {
            "modelId": mid, "hfRepoId": "org/x", "hfToken": "", "displayName": "x", "estimatedSizeBytes": 1,
            "licenseAccepted": True, "licenseFamily": "mit"}})
        check(out[-1].get("err") == {"code": "unknown", "msg": "invalid model_id: " + mid}, f"hf pull id {mid!r}")
        out, _ = one_shot("ai_runtime_hf_delete_model", {"request": {"modelId": mid, "hfRepoId": "org/../x",
                                                                       "displayName": "x"}})
        check(out[-1].get("err") == {"code": "invalid_input", "msg": "invalid model_id: " + mid}, f"hf delete id {mid!r}")
        check(seals == [] and seals2 == [], f"no seal for bad id {mid!r}")
    for tag, msg in TAG_CASES:
        want = {"code": "invalid_input", "msg": msg}
        out, seals = one_shot("ai_runtime_pull_model", {"request": pull_request(tag=tag)})
        check(out[-1].get("err") == want and seals == [], f"pull tag {tag!r}: {out[-1]}")
        out, _ = one_shot("ai_runtime_delete_model", {"request": {"modelId": "ok_id", "registryTag": tag,
                                                                    "displayName": "x"}})
        check(out[-1].get("err") == want, f"delete tag {tag!r}: {out[-1]}")
    for repo in ["org", "org\\name", "org/../x", "  "]:
        out, _ = one_shot("ai_runtime_hf_delete_model", {"request": {"modelId": "ok_id", "hfRepoId": repo,
                                                                       "displayName": "x"}})
        check(out[-1].get("err") == {"code": "invalid_input", "msg": "invalid hf_repo_id: " + repo}, f"hf repo {repo!r}")
    req = pull_request()
    del req["storagePath"]
    out, _ = one_shot("ai_runtime_pull_model", {"request": req})
    check("missing field `storagePath`" in str(out[-1].get("err")), f"missing storagePath: {out[-1]}")
    check(fake.requests == [], "bad input sends nothing to the runtime")


def scripted_pull(fake):
    pieces = [
        b'{"status":"pulling manifest"}\r\n{"status":"pulling aa","digest":"sha256:aa","total":1000,"completed":60}\n',
        b'not json\n\n{"status":"pulling aa","completed":600}\r\n{"status":"pulling aa","comp',
        b'leted":800}\n{"status":"pulling aa","total":0,"completed":999}\n{"status":"verifying sha256 digest"}\n',
        b'{"status":"success"}\n',
    ]
    fake.routes = {("GET", "/api/tags"): reply("{}", "500 Internal Server Error"), ("POST", "/api/pull"): chunked(pieces)}
    fake.requests.clear()
    with tempfile.TemporaryDirectory() as home:
        inv = invoke_in(home)
        inv.send("ai_runtime_pull_model", {"request": pull_request()})
        _, done = inv.next(lambda m: m.get("cmd") == "ai_runtime_pull_model")
        msgs = inv.finish()
        check(done.get("ok", "missing") is None, f"pull succeeds: {done}")
        events = [m["payload"] for m in msgs if m.get("event") == "ai_runtime:pull_progress"]
        check(events == [ev("manifest", None, None, None, "pulling manifest"), ev("downloading", 6, 60, 1000, "pulling aa"),
                         ev("downloading", 60, 600, 1000, "pulling aa"), ev("downloading", 80, 800, 1000, "pulling aa"),
                         ev("downloading", 99, 999, 1000, "pulling aa"),
                         ev("verifying", 99, 999, 1000, "verifying sha256 digest"),
                         ev("success", 99, 999, 1000, "success")], f"event sequence: {events}")
        seals = chain(home)
        kinds = [s["eventType"].removeprefix("audit.ai_runtime.") for s in seals]
        check(kinds == ["model_pull_started", "model_pull_progress", "model_pull_progress", "model_pull_progress",
                        "model_pull_progress", "model_pull_completed"], f"seal kinds {kinds}")
        check([p["percentCompleted"] for p in payloads(seals, "model_pull_progress")] == [5, 50, 75, 95], "milestones")
        started = seals[0]["payloadHash"]
        check(started.startswith('{"displayName":"Llama 3","estimatedSizeBytes":4700000000,"licenseAccepted":true,'
                                 '"licenseFamily":"llama3","modelId":"llama3_8b","registryTag":"llama3:8b",'
                                 '"storagePath":"/models","timestampMs":'), f"started payload {started}")
        completed = payloads(seals, "model_pull_completed")[0]
        check(sorted(completed) == ["displayName", "durationMs", "finalSizeBytes", "manifestDigest", "modelId",
                                    "registryTag", "timestampMs"] and completed["finalSizeBytes"] == 999
              and completed["manifestDigest"] == "sha256:aa", f"completed payload {completed}")
        check([s["riskTier"] for s in seals] == ["medium", "low", "low", "low", "low", "medium"], "risk tiers")
        check(chain_verifies(home), "chain verifies after a pull")
    pull = [r for r in fake.requests if r["path"] == "/api/pull"]
    check(len(pull) == 1 and pull[0]["method"] == "POST" and pull[0]["body"] == b'{"name":"llama3:8b","stream":true}'
          and pull[0]["headers"].get("content-type") == "application/json", f"pull request {pull}")


def failing_pulls(fake):
    cases = [
        ("last line without LF", chunked([b'{"status":"pulling x"}\n{"status":"success"}']),
         {"code": "ollama_dropped", "msg": "stream ended before success"}),
        ("error line", chunked([b'{"status":"pulling x","total":10,"completed":1}\n{"error":"max retries exceeded: '
                                b'connection reset"}\n{"status":"success"}\n']),
         {"code": "network", "msg": "max retries exceeded: connection reset"}),
        ("error status", reply("pull model manifest: file does not exist", "404 Not Found"),
         {"code": "model_not_found", "msg": "registry 404: pull model manifest: file does not exist"}),
        ("disk status", reply("write: No Space left", "500 Internal Server Error"),
         {"code": "disk_full", "msg": "ollama status 500: write: No Space left"}),
    ]
    for name, script, want in cases:
        fake.routes = {("GET", "/api/tags"): reply("{}"), ("POST", "/api/pull"): script}
        out, seals = one_shot("ai_runtime_pull_model", {"request": pull_request()})
        check(out[-1].get("err") == want, f"{name}: {out[-1]}")
        failed = payloads(seals, "model_pull_failed")
        check(len(failed) == 1 and failed[0]["errorVariant"] == json.dumps(want, separators=(",", ":"))
              and seals[-1]["approved"] is False, f"{name}: failure seal {failed}")


def stall_cancel_duplicate(fake):
    fake.routes = {("GET", "/api/tags"): reply("{}"),
                   ("POST", "/api/pull"): chunked([b'{"status":"pulling x","total":400,"completed":100}\n'],
                                                  finish=False, hold=True)}
    with tempfile.TemporaryDirectory() as home:
        inv = invoke_in(home)
        inv.send("ai_runtime_pull_model", {"request": pull_request()})
        inv.next(lambda m: m.get("event") == "ai_runtime:pull_progress")
        inv.send("ai_runtime_pull_model", {"request": pull_request()})
        _, dup = inv.next(lambda m: m.get("cmd") == "ai_runtime_pull_model")
        check(dup.get("err") == {"code": "invalid_input", "msg": "pull already in progress for this model"},
              f"duplicate refused: {dup}")
        sent = time.monotonic()
        inv.send("ai_runtime_pull_cancel", {"modelId": "llama3_8b"})
        _, ack = inv.next(lambda m: m.get("cmd") == "ai_runtime_pull_cancel")
        check(ack.get("ok", "missing") is None, "cancel answers null")
        at, ended = inv.next(lambda m: m.get("cmd") == "ai_runtime_pull_model")
        check(at - sent < 1.0, f"cancel during a stall answered within 1 s ({at - sent:.3f} s)")
        check(ended.get("err") == {"code": "cancelled"}, f"cancelled: {ended}")
        msgs = inv.finish()
        events = [m["payload"] for m in msgs if m.get("event") == "ai_runtime:pull_progress"]
        check(events[-1] == ev("cancelling", 25, 100, 400, "cancelling"), f"cancel event {events[-1]}")
        seals = chain(home)
        kinds = [s["eventType"].removeprefix("audit.ai_runtime.") for s in seals]
        check(kinds == ["model_pull_started", "model_pull_progress", "model_pull_cancelled"], f"cancel seals {kinds}")
        check(payloads(seals, "model_pull_cancelled")[0]["bytesCompletedBeforeCancel"] == 100, "bytes before cancel")
        check(chain_verifies(home), "chain verifies after a cancel")


def deletes(fake):
    cases = [
        (reply("", "200 OK"), None),
        (reply("", "204 No Content"), None),
        (reply('{"error":"model \'x\' not found"}', "404 Not Found"),
         {"code": "model_not_found", "msg": "ollama 404: {\"error\":\"model 'x' not found\"}"}),
        (reply("Model Not Found", "400 Bad Request"), {"code": "model_not_found", "msg": "ollama status 400: Model Not Found"}),
        (reply("", "500 Internal Server Error"), {"code": "unknown", "msg": "ollama status 500: "}),
    ]
    for script, want in cases:
        fake.routes = {("GET", "/api/tags"): reply("{}", "500 Internal Server Error"), ("DELETE", "/api/delete"): script}
        fake.requests.clear()
        out, seals = one_shot("ai_runtime_delete_model", {"request": {"modelId": "llama3_8b", "registryTag": "llama3:8b",
                                                                        "displayName": "Llama"}})
        got = out[-1].get("err") if want else out[-1].get("ok", "missing")
        check(got == want, f"delete answer {out[-1]} != {want}")
        check([(r["method"], r["path"]) for r in fake.requests] == [("GET", "/api/tags"), ("DELETE", "/api/delete")],
              "preflight then delete")
        d = fake.requests[-1]
        check(d["body"] == b'{"model":"llama3:8b"}' and d["headers"].get("content-type") == "application/json",
              f"exact delete request {d}")
        check(seals == [], "a delete seals nothing")


def unreachable():
    out, seals = one_shot("ai_runtime_pull_model", {"request": pull_request()})
    check(out[-1].get("err", {}).get("code") == "ollama_unreachable" and seals == [], f"nobody listening: {out[-1]}")
    out, _ = one_shot("ai_runtime_delete_model", {"request": {"modelId": "llama3_8b", "registryTag": "llama3:8b",
                                                                "displayName": "Llama"}})
    check(out[-1].get("err", {}).get("code") == "ollama_unreachable", f"delete with nobody listening: {out[-1]}")


def main():
    unreachable()
    fake = FakeRuntime()
    bad_input(fake)
    scripted_pull(fake)
    failing_pulls(fake)
    stall_cancel_duplicate(fake)
    deletes(fake)
    blackbox_support.conclude("all model pull black-box checks passed")


main()
