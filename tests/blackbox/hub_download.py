"""Black-box checks of hub downloads, the hub cache scan and delete.

Runs inside private network and mount namespaces where huggingface.co and
cdn-lfs.huggingface.co resolve to a stand-in on 127.0.0.1:443 whose
certificate comes from a CA made for this run. The stand-in follows the hub's
public HTTP interface: repository info at /api/models/{repo}/revision/main,
file metadata by HEAD on /{repo}/resolve/{revision}/{path} (small files answer
with their ETag and size, large ones redirect to the content host with
X-Linked-Etag and X-Linked-Size), bodies by GET. Every request is logged.
"""
import hashlib
import http.server
import json
import os
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time

import blackbox_support
from blackbox_support import chain, chain_verifies, check

ZV_INVOKE, TMP, READER = sys.argv[1:4]
SHA = "a1b2c3d4e5f60718293a4b5c6d7e8f9012345678"
TOKEN = "hf_test_token_123"


def git_etag(data):
    return hashlib.sha1(b"blob %d\0" % len(data) + data).hexdigest()


# --- the stand-in hub --------------------------------------------------------

REPOS = {}      # repo id -> {"files": [...], "info_status": int, "file_status": int}
BLOBS = {}      # sha256 -> file
LOG = []
STALL = threading.Event()


def add_repo(repo, files, info_status=200, file_status=200):
    REPOS[repo] = {"files": files, "info_status": info_status, "file_status": file_status}
    for f in files:
        if f.get("large"):
            BLOBS[f.get("etag") or hashlib.sha256(f["data"]).hexdigest()] = f


def file_etag(f):
    return f.get("etag") or (hashlib.sha256(f["data"]).hexdigest() if f.get("large") else git_etag(f["data"]))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        self.close_connection = True

    def route(self):
        host = self.headers.get("Host", "").split(":")[0]
        LOG.append({"host": host, "port": self.server.server_address[1], "method": self.command, "path": self.path,
                    "auth": self.headers.get("Authorization")})
        from urllib.parse import unquote
        parts = [unquote(p) for p in self.path.split("?")[0].lstrip("/").split("/")]
        if host == "cdn-lfs.huggingface.co" and len(parts) == 2 and parts[0] == "blobs" and parts[1] in BLOBS:
            f = BLOBS[parts[1]]
            if f.get("stall") or f.get("hold"):
                # Sends part of the body, then holds the connection: until the
                # run ends (stall) or the file's hold is released (hold, once).
                hold = f.get("hold")
                f.pop("hold", None)
                self.send_response(200)
                self.send_header("Content-Length", str(len(f["data"])))
                self.end_headers()
                sent = int(len(f["data"]) * f.get("sent", 0.5))
                self.wfile.write(f["data"][:sent])
                self.wfile.flush()
                (hold or STALL).wait(60)
                if f.get("resume"):
                    self.wfile.write(f["data"][sent:])  # a gate: the rest once released
                self.close_connection = True
                return
            return self.send(200, f["data"])
        if host != "huggingface.co":
            return self.send(404)
        if len(parts) == 6 and parts[:2] == ["api", "models"] and parts[4:] == ["revision", "main"]:
            repo = REPOS.get(parts[2] + "/" + parts[3])
            if repo is None:
                return self.send(401, b'{"error":"Repository not found"}', [("X-Error-Code", "RepoNotFound")])
            if repo["info_status"] != 200:
                return self.send(repo["info_status"], b'{"error":"gated"}', [("X-Error-Code", "GatedRepo")])
            info = {"id": parts[2] + "/" + parts[3], "sha": SHA, "siblings": [{"rfilename": f["name"], "size": len(f["data"])} for f in repo["files"]]}
            return self.send(200, json.dumps(info).encode(), [("Content-Type", "application/json")])
        if len(parts) >= 5 and parts[2] == "resolve":
            repo = REPOS.get(parts[0] + "/" + parts[1])
            if repo is None:
                return self.send(404)
            if repo["file_status"] != 200:
                return self.send(repo["file_status"], b"", [("X-Error-Code", "GatedRepo")])
            path = "/".join(parts[4:])
            for f in repo["files"]:
                if f["name"] != path:
                    continue
                size = str(f.get("size", len(f["data"])))
                if f.get("large"):
                    scheme = f.get("scheme", "https")
                    return self.send(302, b"", [("Location", f"{scheme}://cdn-lfs.huggingface.co/blobs/{file_etag(f)}"),
                                                ("X-Linked-Etag", '"%s"' % file_etag(f)), ("X-Linked-Size", size),
                                                ("X-Repo-Commit", SHA)])
                if self.command == "HEAD":
                    self.send_response(200)
                    self.send_header("ETag", '"%s"' % file_etag(f))
                    self.send_header("X-Repo-Commit", SHA)
                    self.send_header("Content-Length", size)
                    self.send_header("Connection", "close")
                    self.end_headers()
                    self.close_connection = True
                    return
                return self.send(200, f["data"], [("ETag", '"%s"' % file_etag(f)), ("X-Repo-Commit", SHA)])
        return self.send(404)

    do_GET = route
    do_HEAD = route


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def start_servers():
    tls = Server(("127.0.0.1", 443), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(TMP, "hub.pem"), os.path.join(TMP, "hub.key"))
    tls.socket = ctx.wrap_socket(tls.socket, server_side=True)
    plain = Server(("127.0.0.1", 80), Handler)
    for s in (tls, plain):
        threading.Thread(target=s.serve_forever, daemon=True).start()


# --- driving the product -------------------------------------------------------

def env_for(home, hf_home):
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    env.update(XDG_DATA_HOME=home, HOME=home, HF_HOME=hf_home, HF_TOKEN="hf_stored_token_must_not_be_used")
    env.pop("HF_ENDPOINT", None)
    env.pop("USERPROFILE", None)
    return env


def invoke_in(env):
    return blackbox_support.Invoke(ZV_INVOKE, env, timeout_ms=60000, wait=60)


def pull_args(repo, token="", model_id="tiny_model"):
    return {"request": {"modelId": model_id, "hfRepoId": repo, "hfToken": token, "displayName": "Tiny",
                        "estimatedSizeBytes": 1234, "licenseAccepted": True, "licenseFamily": "apache-2.0"}}


def tree(root):
    out = []
    for d, dirs, files in os.walk(root):
        for name in files + [x for x in dirs if os.path.islink(os.path.join(d, x))]:
            out.append(os.path.relpath(os.path.join(d, name), root))
    return sorted(out)


# --- scenarios ----------------------------------------------------------------

def good_repository():
    weights = os.urandom(3 * 1024 * 1024 + 17)
    files = [{"name": ".gitattributes", "data": b"*.safetensors filter=lfs\n"},
             {"name": "README.md", "data": b"# tiny\n"},
             {"name": "config.json", "data": b'{"hidden_size": 8}'},
             {"name": "model.safetensors", "data": weights, "large": True},
             {"name": "pytorch_model.bin", "data": b"old weights", "large": True},
             {"name": "tokenizer/tokenizer.json", "data": b'{"version":"1.0"}'}]
    add_repo("org/tiny", files)
    kept = [files[2], files[3], files[5]]
    with tempfile.TemporaryDirectory() as home:
        hf_home = os.path.join(home, "hf")
        os.makedirs(hf_home)
        with open(os.path.join(hf_home, "token"), "w") as f:
            f.write("hf_stored_token_must_not_be_used")
        del LOG[:]
        inv = invoke_in(env_for(home, hf_home))
        result = inv.call("ai_runtime_hf_pull_model", pull_args("org/tiny", TOKEN))
        check(result.get("ok", "missing") is None, f"download succeeds: {result}")
        folder = os.path.join(hf_home, "hub", "models--org--tiny")
        with open(os.path.join(folder, "refs", "main")) as f:
            check(f.read() == SHA, "refs/main holds the commit")
        for fdesc in kept:
            link = os.path.join(folder, "snapshots", SHA, fdesc["name"])
            up = "../" * (fdesc["name"].count("/") + 2)
            check(os.path.islink(link) and os.readlink(link) == up + "blobs/" + file_etag(fdesc),
                  f"relative link for {fdesc['name']}")
            with open(link, "rb") as f:
                check(f.read() == fdesc["data"], f"{fdesc['name']} byte-equal")
        check(tree(os.path.join(folder, "snapshots", SHA)) == sorted(f["name"] for f in kept), "only the kept files")
        # An independent reader of the cache layout sees the same repository,
        # revision, ref, files and sizes (that reader lists only the files at
        # the top of a snapshot, so the nested one is checked above alone).
        seen = json.loads(subprocess.run(["node", READER, os.path.join(hf_home, "hub")], capture_output=True,
                                         text=True, check=True).stdout)
        top = sorted(({"path": f["name"], "size": len(f["data"])} for f in kept if "/" not in f["name"]),
                     key=lambda x: x["path"])
        check(seen["repos"] == [{"id": "org/tiny", "type": "model", "revisions": [
            {"commit": SHA, "refs": ["main"], "files": top}]}] and seen["warnings"] == [],
              f"independent reader: {seen}")
        hub_reqs = [r for r in LOG if r["host"] == "huggingface.co"]
        cdn_reqs = [r for r in LOG if r["host"] == "cdn-lfs.huggingface.co"]
        check(hub_reqs and all(r["auth"] == "Bearer " + TOKEN for r in hub_reqs), "token goes to the hub")
        check(cdn_reqs and all(r["auth"] is None for r in cdn_reqs), "token never goes to the content host")
        events = [m["payload"] for m in inv.all if m.get("event") == "ai_runtime:hf_pull_progress"]
        check(events and events[0] == {"modelId": "tiny_model", "fileIndex": 0, "fileCount": 3, "fileName": "",
                                       "percent": None, "bytesDone": 0, "bytesTotal": 0}, f"opening event {events[:1]}")
        # Progress is paced (a file may go unreported); the last event is the
        # download's end.
        big = [e for e in events if e["fileName"] == "model.safetensors"]
        check(all(e["fileIndex"] == 2 and e["bytesTotal"] == len(weights) for e in big), "progress of the big file")
        check(all(a["bytesDone"] <= b["bytesDone"] for a, b in zip(big, big[1:])), "progress never goes back")
        check(events[-1]["fileIndex"] == 3 and events[-1]["fileCount"] == 3 and events[-1]["percent"] == 100,
              f"the last event ends the download: {events[-1]}")

        scan = inv.call("ai_runtime_hf_cache_scan", {})
        check(scan.get("ok") == ["org/tiny"], f"scan lists it: {scan}")
        deleted = inv.call("ai_runtime_hf_delete_model",
                           {"request": {"modelId": "tiny_model", "hfRepoId": " org/tiny ", "displayName": "Tiny"}})
        check(deleted.get("ok", "missing") is None and not os.path.exists(folder), f"delete removes it: {deleted}")
        again = inv.call("ai_runtime_hf_delete_model",
                         {"request": {"modelId": "tiny_model", "hfRepoId": "org/tiny", "displayName": "Tiny"}})
        check(again.get("err") == {"code": "not_found"}, f"second delete: {again}")
        check(inv.call("ai_runtime_hf_cache_scan", {}).get("ok") == [], "scan empty after delete")
        inv.finish()
        seals = chain(home)
        kinds = [s["eventType"].removeprefix("audit.ai_runtime.") for s in seals]
        check(kinds == ["model_hf_pull_started", "model_hf_pull_completed", "model_hf_deleted"], f"seals {kinds}")
        started = json.loads(seals[0]["payloadHash"])
        check(started["hfTokenProvided"] is True and started["hfRepo"] == "org/tiny", "started payload")
        deleted_payload = json.loads(seals[2]["payloadHash"])
        check(deleted_payload["hfRepo"] == "org/tiny" and seals[2]["riskTier"] == "medium", "deleted payload")
        check(all(TOKEN not in json.dumps(s) for s in seals), "the token is never sealed")
        check(chain_verifies(home), "chain verifies")

    # Without a token of the request, no credentials go out, whatever is stored.
    with tempfile.TemporaryDirectory() as home:
        hf_home = os.path.join(home, "hf")
        del LOG[:]
        inv = invoke_in(env_for(home, hf_home))
        result = inv.call("ai_runtime_hf_pull_model", pull_args("org/tiny"))
        inv.finish()
        check(result.get("ok", "missing") is None, "download without a token")
        check(LOG and all(r["auth"] is None for r in LOG), "no stored token is used")


def refusals():
    good = {"name": "config.json", "data": b"{}"}
    payload = os.urandom(4096)
    cases = [
        ("parent", [good, {"name": "../../x", "data": b"evil"}], "network"),
        ("absolute", [good, {"name": "/etc/passwd", "data": b"evil"}], "network"),
        ("backslash", [good, {"name": "a\\b", "data": b"evil"}], "network"),
        ("wrong size", [good, {"name": "w.safetensors", "data": payload, "large": True, "size": len(payload) + 5}],
         "network"),
        ("wrong sha256", [good, {"name": "w.safetensors", "data": payload, "large": True,
                                 "etag": hashlib.sha256(b"other").hexdigest()}], "network"),
        ("http redirect", [good, {"name": "w.safetensors", "data": payload, "large": True, "scheme": "http"}],
         "network"),
    ]
    for i, (name, files, code) in enumerate(cases):
        repo = f"org/evil{i}"
        add_repo(repo, files)
        with tempfile.TemporaryDirectory() as home:
            hf_home = os.path.join(home, "hf")
            del LOG[:]
            inv = invoke_in(env_for(home, hf_home))
            result = inv.call("ai_runtime_hf_pull_model", pull_args(repo, TOKEN))
            inv.finish()
            check(result.get("err", {}).get("code") == code, f"{name}: {result}")
            everything = tree(home)
            folder = f"hf/hub/models--org--evil{i}/"
            outside = [p for p in everything if not p.startswith(folder) and not p.startswith("com.tamberlinsystems")]
            check(outside == [], f"{name}: nothing outside the repository folder: {outside}")
            blobs = [p for p in everything if "/blobs/" in p]
            check(all(p == folder + "blobs/" + git_etag(b"{}") for p in blobs), f"{name}: no bad blob: {blobs}")
            check(not any(p.endswith(".incomplete") for p in everything), f"{name}: no partial file")
            check(not os.path.exists(os.path.join(home, "x")) and not os.path.exists(os.path.join(TMP, "x")),
                  f"{name}: no escape")
            kinds = [s["eventType"] for s in chain(home)]
            check(kinds[-1] == "audit.ai_runtime.model_hf_pull_failed", f"{name}: failure sealed")
    check(not any(r["port"] == 80 for r in LOG), "an http redirect is never followed")

    for name, kwargs, code in [("gated listing", {"info_status": 401}, "hf_auth_failed"),
                               ("gated file", {"file_status": 403}, "hf_gated_not_accepted")]:
        add_repo("org/" + name.replace(" ", "_"), [good], **kwargs)
        with tempfile.TemporaryDirectory() as home:
            inv = invoke_in(env_for(home, os.path.join(home, "hf")))
            result = inv.call("ai_runtime_hf_pull_model", pull_args("org/" + name.replace(" ", "_")))
            inv.finish()
            check(result.get("err", {}).get("code") == code, f"{name}: {result}")


def cancel_during_stall():
    add_repo("org/slow", [{"name": "model.safetensors", "data": os.urandom(2 * 1024 * 1024), "large": True,
                           "stall": True}])
    with tempfile.TemporaryDirectory() as home:
        hf_home = os.path.join(home, "hf")
        inv = invoke_in(env_for(home, hf_home))
        inv.send("ai_runtime_hf_pull_model", pull_args("org/slow"))
        inv.next(lambda m: m.get("event") == "ai_runtime:hf_pull_progress" and m["payload"]["bytesDone"] > 0)
        dup = inv.call("ai_runtime_hf_pull_model", pull_args("org/slow"))
        check(dup.get("err") == {"code": "unknown", "msg": "hf pull already in progress for this model"},
              f"duplicate: {dup}")
        sent = time.monotonic()
        inv.send("ai_runtime_hf_pull_cancel", {"modelId": "tiny_model"})
        at, ended = inv.next(lambda m: m.get("cmd") == "ai_runtime_hf_pull_model")
        check(at - sent < 1.0, f"cancel during a stall answered within 1 s ({at - sent:.3f} s)")
        check(ended.get("err") == {"code": "cancelled"}, f"cancelled: {ended}")
        inv.finish()
        STALL.set()
        check(not any("/blobs/" in p for p in tree(home)), "no blob after a cancel")
        kinds = [s["eventType"].removeprefix("audit.ai_runtime.") for s in chain(home)]
        # The duplicate is refused before anything of it is sealed.
        check(kinds == ["model_hf_pull_started", "model_hf_pull_cancelled"], f"seals {kinds}")


def leftovers(hub_dir):
    out = []
    for d, _, files in os.walk(hub_dir):
        out += [os.path.join(d, f) for f in files if f.endswith(".incomplete")]
    return out


def cancel_at_30_percent():
    # A first download cancelled at 30 %: nothing of it is left, the scan does
    # not list it, and the same model downloads whole afterwards.
    weights = os.urandom(8 * 1024 * 1024)
    hold = threading.Event()
    add_repo("org/cancel", [{"name": "config.json", "data": b"{}"},
                            {"name": "model.safetensors", "data": weights, "large": True, "hold": hold, "sent": 0.6}])
    with tempfile.TemporaryDirectory() as home:
        hf_home = os.path.join(home, "hf")
        inv = invoke_in(env_for(home, hf_home))
        inv.send("ai_runtime_hf_pull_model", pull_args("org/cancel"))
        inv.next(lambda m: m.get("event") == "ai_runtime:hf_pull_progress" and
                 m["payload"]["fileName"] == "model.safetensors" and (m["payload"]["percent"] or 0) >= 30)
        inv.send("ai_runtime_hf_pull_cancel", {"modelId": "tiny_model"})
        _, ended = inv.next(lambda m: m.get("cmd") == "ai_runtime_hf_pull_model")
        hold.set()
        check(ended.get("err") == {"code": "cancelled"}, f"cancel at 30 %: {ended}")
        hub_dir = os.path.join(hf_home, "hub")
        check(not os.path.exists(os.path.join(hub_dir, "models--org--cancel")), f"cancel leaves nothing: {tree(home)}")
        check(inv.call("ai_runtime_hf_cache_scan", {}).get("ok") == [], "a cancelled download is not listed")
        again = inv.call("ai_runtime_hf_pull_model", pull_args("org/cancel"))
        check(again.get("ok", "missing") is None, f"download after a cancel: {again}")
        link = os.path.join(hub_dir, "models--org--cancel", "snapshots", SHA, "model.safetensors")
        with open(link, "rb") as f:
            check(f.read() == weights, "the weights after a cancel are whole")
        check(inv.call("ai_runtime_hf_cache_scan", {}).get("ok") == ["org/cancel"], "listed once whole")
        check(leftovers(hub_dir) == [], "no temporary after the download")
        inv.finish()
        kinds = [s["eventType"].removeprefix("audit.ai_runtime.") for s in chain(home)]
        check(kinds == ["model_hf_pull_started", "model_hf_pull_cancelled", "model_hf_pull_started",
                        "model_hf_pull_completed"], f"seals {kinds}")


def killed_during_download():
    # The process dies (kill -9) mid-file: its temporary is swept by the next
    # scan and a new download of the same model lands whole.
    weights = os.urandom(6 * 1024 * 1024 + 5)
    hold = threading.Event()
    add_repo("org/killed", [{"name": "config.json", "data": b"{}"},
                            {"name": "model.safetensors", "data": weights, "large": True, "hold": hold, "sent": 0.5}])
    with tempfile.TemporaryDirectory() as home:
        hf_home = os.path.join(home, "hf")
        hub_dir = os.path.join(hf_home, "hub")
        inv = invoke_in(env_for(home, hf_home))
        inv.send("ai_runtime_hf_pull_model", pull_args("org/killed"))
        inv.next(lambda m: m.get("event") == "ai_runtime:hf_pull_progress" and
                 m["payload"]["fileName"] == "model.safetensors" and m["payload"]["bytesDone"] > 0)
        inv.proc.kill()
        inv.proc.wait(timeout=60)
        hold.set()
        check(len(leftovers(hub_dir)) == 1, f"the killed download left its temporary: {tree(home)}")
        folder = os.path.join(hub_dir, "models--org--killed")
        check(not os.path.exists(os.path.join(folder, "refs", "main")) and
              not os.listdir(os.path.join(folder, "snapshots")), "nothing of it is installed")
        inv = invoke_in(env_for(home, hf_home))
        check(inv.call("ai_runtime_hf_cache_scan", {}).get("ok") == [], "a killed download is not listed")
        check(leftovers(hub_dir) == [], f"the scan removes the dead temporary: {leftovers(hub_dir)}")
        again = inv.call("ai_runtime_hf_pull_model", pull_args("org/killed"))
        check(again.get("ok", "missing") is None, f"download after a kill: {again}")
        with open(os.path.join(folder, "snapshots", SHA, "model.safetensors"), "rb") as f:
            check(f.read() == weights, "the weights after a kill are whole")
        with open(os.path.join(folder, "refs", "main")) as f:
            check(f.read() == SHA, "refs/main after a kill")
        check(inv.call("ai_runtime_hf_cache_scan", {}).get("ok") == ["org/killed"], "listed after the re-download")
        check(leftovers(hub_dir) == [], "no temporary after the re-download")
        inv.finish()


def shared_repository():
    # Downloads of one repository started together under other model ids, in
    # one process and in two: one runs, the others are refused, and whatever a
    # refused one made or found stays, so the running one completes byte for
    # byte every time.
    weights = os.urandom(4 * 1024 * 1024 + 3)
    for processes, others in ((1, 1), (1, 2), (2, 1), (2, 2), (1, 1), (2, 1)):
        hold = threading.Event()
        add_repo("org/shared", [{"name": "config.json", "data": b'{"shared": true}'},
                                {"name": "model.safetensors", "data": weights, "large": True, "hold": hold, "sent": 0.5,
                                 "resume": True}])
        case = f"{others + 1} at once in {processes} process(es)"
        with tempfile.TemporaryDirectory() as home:
            hf_home = os.path.join(home, "hf")
            env = env_for(home, hf_home)
            runner = invoke_in(env)
            runner.send("ai_runtime_hf_pull_model", pull_args("org/shared", model_id="runner"))
            runner.next(lambda m: m.get("event") == "ai_runtime:hf_pull_progress" and
                        m["payload"]["fileName"] == "model.safetensors" and m["payload"]["bytesDone"] > 0)
            other = runner if processes == 1 else invoke_in(env)
            for k in range(others):
                r = other.call("ai_runtime_hf_pull_model", pull_args("org/shared", model_id=f"other{k}"))
                check(r.get("err") == {"code": "download_in_progress", "msg": "another download of the same file is running"},
                      f"{case}: {r}")
            hold.set()
            _, done = runner.next(lambda m: m.get("cmd") == "ai_runtime_hf_pull_model")
            check(done.get("ok", "missing") is None, f"{case}: the running download completes: {done}")
            snap = os.path.join(hf_home, "hub", "models--org--shared", "snapshots", SHA)
            with open(os.path.join(snap, "model.safetensors"), "rb") as f:
                check(f.read() == weights, f"{case}: the weights are whole")
            with open(os.path.join(snap, "config.json"), "rb") as f:
                check(f.read() == b'{"shared": true}', f"{case}: the config is whole")
            if other is not runner:
                other.finish()
            runner.finish()


def planted_link():
    # A link planted where the cache needs a real folder is refused, never
    # followed.
    add_repo("org/planted", [{"name": "config.json", "data": b"{}"}])
    with tempfile.TemporaryDirectory() as home:
        hf_home = os.path.join(home, "hf")
        outside = os.path.join(home, "outside")
        os.makedirs(outside)
        folder = os.path.join(hf_home, "hub", "models--org--planted")
        os.makedirs(folder)
        os.symlink(outside, os.path.join(folder, "blobs"))
        inv = invoke_in(env_for(home, hf_home))
        result = inv.call("ai_runtime_hf_pull_model", pull_args("org/planted"))
        inv.finish()
        check(result.get("err", {}).get("code") == "network", f"planted link refused: {result}")
        check(os.listdir(outside) == [], "nothing written through the link")


def main():
    start_servers()
    good_repository()
    refusals()
    cancel_during_stall()
    cancel_at_30_percent()
    killed_during_download()
    shared_repository()
    planted_link()
    blackbox_support.conclude("all hub download black-box checks passed")


main()
