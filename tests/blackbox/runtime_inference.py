"""Black-box checks of the runtime and inference commands through zv-invoke.

Runs inside a private network namespace: a scripted fake runtime listens on
127.0.0.1:11434, the product talks to it exactly as it would to the real one,
and every expectation (events, request bytes, seal payload hashes) is worked
out here independently of the product's code.
"""
import hashlib
import json
import struct
import sys
import tempfile

import blackbox_support
from blackbox_support import FakeRuntime, chain, check, chunked, home_env, reply

ZV_INVOKE = sys.argv[1]


def sha(text):
    return hashlib.sha256(text.encode()).hexdigest()


def canon(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


# --- the stand-in runtime's streamed answers ---------------------------------

def ndjson(lines, piece=7, delay=0.0, finish=True, hold=False):
    """The lines as one NDJSON body cut into chunks of `piece` bytes."""
    body = "".join(lines).encode()
    return chunked([body[i:i + piece] for i in range(0, len(body), piece)], delay, finish, hold)


# --- driving zv-invoke --------------------------------------------------------

def invoke_in(data_home):
    return blackbox_support.Invoke(ZV_INVOKE, home_env(data_home), timeout_ms=20000, wait=10)


def one_shot(cmd, args):
    return blackbox_support.one_shot(ZV_INVOKE, cmd, args)


def stream_events(msgs, rid):
    return [m["payload"] for m in msgs if m.get("event") == "inference://stream" and m["payload"]["requestId"] == rid]


def terminals(events):
    return [e for e in events if e["type"] != "token"]


def until_terminal(inv, rid):
    """Every line once the stream's terminal has arrived: closing the input first would shut the app down
    under a stream still running on a slow machine."""
    try:
        inv.seen(lambda m: m.get("event") == "inference://stream" and m["payload"]["requestId"] == rid
                 and m["payload"]["type"] != "token", timeout=30)
    except TimeoutError:
        pass  # the checks below say what is missing
    return inv.finish()


def hash_with_duration(target, payload):
    for d in range(0, 30000):
        payload["duration_ms"] = d
        if sha(canon(payload)) == target:
            return True
    return False


# --- scenarios ----------------------------------------------------------------

def no_runtime():
    out, seals = one_shot("detect_local_ai_runtime", {})
    report = out[-1]["ok"]
    check(report["status"] == "missing", "nothing listening gives missing")
    check(report["message"] == "No Ollama-compatible runtime is listening on localhost.", "missing message")
    check([s["eventType"] for s in seals] == ["audit.ai_runtime.detected"], "one detection seal")
    check(seals and seals[0]["payloadHash"] == canon_report(report), "detection payload field holds the report")


def canon_report(report):
    return json.dumps(report, separators=(",", ":"), ensure_ascii=False)


def runtime_commands(fake):
    fake.routes = {
        ("GET", "/api/tags"): reply('{"models":[{"name":"m1","size":7,"details":{"family":"llama","x":1}}]}'),
        ("GET", "/api/ps"): reply('{"models":[{"name":"m1"}]}'),
        ("POST", "/api/generate"): reply('{"done":true}'),
    }
    fake.requests.clear()
    out, seals = one_shot("detect_local_ai_runtime", {})
    report = out[-1]["ok"]
    check(report["status"] == "detected", "detected")
    check(report["models"][0] == {"name": "m1", "model": None, "modified_at": None, "size": 7, "digest": None,
                                  "details": {"format": None, "family": "llama", "parameter_size": None,
                                              "quantization_level": None}}, "installed model record")
    check([m["name"] for m in report["loaded_models"]] == ["m1"], "loaded models listed")
    check([r["raw"] for r in fake.requests] == [
        b"GET /api/tags HTTP/1.1\r\nHost: 127.0.0.1:11434\r\nAccept: application/json\r\nConnection: close\r\n\r\n",
        b"GET /api/ps HTTP/1.1\r\nHost: 127.0.0.1:11434\r\nAccept: application/json\r\nConnection: close\r\n\r\n",
    ], "exact GET bytes")

    out, _ = one_shot("verify_local_model_loaded", {"intendedModel": " m1 "})
    check(out[-1].get("ok") == {"kind": "match", "loaded": "m1"}, "loaded-model check")

    fake.requests.clear()
    out, seals = one_shot("sync_local_ai_model", {"request": {"model": " m1 ", "keep_alive": "-1"}})
    check(out[-1].get("ok", {}).get("synced") is True, "sync ok")
    body = b'{"keep_alive":-1,"model":"m1","prompt":"","stream":false}'
    check(fake.requests and fake.requests[0]["raw"] ==
          b"POST /api/generate HTTP/1.1\r\nHost: 127.0.0.1:11434\r\nAccept: application/json\r\n"
          b"Content-Type: application/json\r\nContent-Length: " + str(len(body)).encode() +
          b"\r\nConnection: close\r\n\r\n" + body, "exact POST bytes")
    check([s["eventType"] for s in seals] == ["audit.ai_runtime.model_synced"] and seals[0]["activeModelHash"] == "m1",
          "sync seal")


def start(inv, request):
    inv.send("start_inference_stream", {"request": request})
    _, ack = inv.next(lambda m: m.get("cmd") == "start_inference_stream")
    check("ok" in ack, f"stream started: {ack}")
    return ack.get("ok", {}).get("requestId", "")


def stream_done(fake):
    lines = [json.dumps({"message": {"role": "assistant", "content": t}}) + "\n" for t in ["Hel", "lo", " w\u00f6rld"]]
    lines.append(json.dumps({"done": True, "eval_count": 3}) + "\n")
    fake.routes = {("GET", "/api/ps"): reply('{"models":[{"name":"m1"}]}'), ("POST", "/api/chat"): ndjson(lines, piece=5)}
    fake.requests.clear()
    with tempfile.TemporaryDirectory() as home:
        inv = invoke_in(home)
        request = {"model": "m1", "messages": [{"role": "system", "content": "be brief"},
                                               {"role": "user", "content": "h\u00e9llo"}],
                   "options": {"temperature": 0.7, "numPredict": 64, "stop": ["x", "y"]},
                   "verifiedInferenceModel": "m1"}
        rid = start(inv, request)
        msgs = until_terminal(inv, rid)
        events = stream_events(msgs, rid)
        check(events == [{"type": "token", "requestId": rid, "text": "Hel"},
                         {"type": "token", "requestId": rid, "text": "lo"},
                         {"type": "token", "requestId": rid, "text": " w\u00f6rld"},
                         {"type": "done", "requestId": rid, "totalTokens": 3}], f"token events then done: {events}")
        posted = [r for r in fake.requests if r["path"] == "/api/chat"]
        check(posted and posted[0]["body"].decode() ==
              '{"messages":[{"content":"be brief","role":"system"},{"content":"h\u00e9llo","role":"user"}],'
              '"model":"m1","options":{"num_predict":64,"stop":["x","y"],"temperature":0.699999988079071},'
              '"stream":true}', "chat request body")
        seals = chain(home)
        check([s["eventType"] for s in seals] == ["audit.inference.started", "audit.inference.route_checked",
                                                   "audit.inference.completed"], "three seals")
        started = {"message_count": 2, "model": "m1",
                   "options": {"num_predict": 64, "stop_count": 2, "temperature": f32(0.7), "top_p": None},
                   "persistence_mode": "session", "pipeline_stage": "local_direct", "protocol": "chat",
                   "request_id": rid, "system_prompt_present": True, "user_prompt_chars": 5}
        check(seals[0]["payloadHash"] == sha(canon(started)), "started payload hash")
        check(seals[0]["activeModelHash"] == sha("model:m1") and seals[0]["routeModelHash"] == sha("route:local"),
              "started model and route hashes")
        route = {"external_allowed": False, "frontend_claimed_verified_model": "m1", "inference_model_match": True,
                 "pipeline_stage": "local_direct", "provider": "none", "request_id": rid, "route_mode": "local",
                 "verified_inference_model": "m1"}
        check(seals[1]["payloadHash"] == sha(canon(route)), "route-check payload hash")
        completed = {"persistence_mode": "session", "pipeline_stage": "local_direct", "protocol": "chat",
                     "request_id": rid, "response_chars": 11, "total_tokens": 3}
        check(hash_with_duration(seals[2]["payloadHash"], completed), "completed payload hash")


def stream_error(fake, name, script, code, message_prefix):
    fake.routes = {("GET", "/api/ps"): reply('{"models":[]}'), ("POST", "/api/generate"): script}
    with tempfile.TemporaryDirectory() as home:
        inv = invoke_in(home)
        rid = start(inv, {"model": "m1", "protocol": "generate", "messages": [{"role": "user", "content": "q"}]})
        events = stream_events(until_terminal(inv, rid), rid)
        ends = terminals(events)
        check(len(ends) == 1 and ends[0]["type"] == "error" and ends[0]["code"] == code
              and ends[0]["message"].startswith(message_prefix), f"{name}: one error terminal: {ends}")
        seals = chain(home)
        check(len(seals) == 3 and seals[2]["eventType"] == "audit.inference.failed" and seals[2]["riskTier"] == "medium"
              and seals[2]["approved"] is False, f"{name}: failure seal")
        stage = {"http_status": "request", "unreachable": "connect"}.get(code, "stream")
        check(hash_with_duration(seals[2]["payloadHash"], {"error_code": code, "pipeline_stage": "local_direct",
                                                           "protocol": "generate", "request_id": rid, "stage": stage}),
              f"{name}: failure payload hash")


def stream_abort(fake):
    lines = [json.dumps({"message": {"content": "t"}}) + "\n"] * 100
    fake.routes = {("GET", "/api/ps"): reply('{"models":[]}'),
                   ("POST", "/api/chat"): ndjson(lines, piece=len(lines[0]), delay=0.1, finish=False, hold=True)}
    with tempfile.TemporaryDirectory() as home:
        inv = invoke_in(home)
        rid = start(inv, {"model": "m1", "messages": [{"role": "user", "content": "q"}]})
        inv.next(lambda m: m.get("event") == "inference://stream")
        inv.send("abort_inference_stream", {"requestId": rid})
        inv.next(lambda m: m.get("cmd") == "abort_inference_stream")
        # The stream ends with its terminal; nothing may follow it, not even
        # once the forced-drop deadline (2 s after the abort) has passed.
        inv.seen(lambda m: m.get("event") == "inference://stream" and m["payload"]["type"] != "token")
        check(inv.quiet(lambda m: m.get("event") == "inference://stream", 2.5),
              "abort: no stream event after the terminal, past the forced-drop deadline")
        inv.send("abort_inference_stream", {"requestId": rid})
        inv.send("abort_inference_stream", {"requestId": "never-issued"})
        events = stream_events(inv.finish(), rid)
        ends = terminals(events)
        check(ends == [{"type": "aborted", "requestId": rid, "reason": "user_requested"}],
              f"abort: exactly one aborted terminal: {ends}")
        check(events[-1]["type"] == "aborted", "abort: nothing after the terminal")
        seals = chain(home)
        tokens = len(events) - 1
        check(len(seals) == 3 and hash_with_duration(seals[2]["payloadHash"], {
            "pipeline_stage": "local_direct", "protocol": "chat", "reason": "user_requested", "request_id": rid,
            "tokens_emitted": tokens}), "abort seal")


def main():
    no_runtime()
    fake = FakeRuntime()
    runtime_commands(fake)
    stream_done(fake)
    stream_error(fake, "error line", ndjson([json.dumps({"response": "a"}) + "\n", '{"error":"out of memory"}\n']),
                 "invalid_response", "stream ended before done")
    stream_error(fake, "early close", ndjson([json.dumps({"response": "a"}) + "\n", '{"respon'], finish=False),
                 "invalid_response", "")
    stream_error(fake, "404", reply('{"error":"model not found"}', "404 Not Found"), "http_status", "HTTP 404")
    stream_abort(fake)
    blackbox_support.conclude("all runtime black-box checks passed")


main()
