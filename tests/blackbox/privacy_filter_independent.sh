#!/usr/bin/env bash
# Checks the stored round-trip map and the privacy seal against an
# independent Python implementation (Argon2id + AES-256-GCM, sorted compact
# JSON payload).
set -euo pipefail
# shellcheck source=lib/data_dir.sh
. "$(dirname "$0")/lib/data_dir.sh"
mkdir -p "$D/security"
printf '  cred-\xc3\xa9-text\n' > "$D/security/local-profile-credential.txt"

SCRUB=$("$BUILD/zv-invoke" privacy_filter_scrub '{"request":{"text":"Mail kari@example.no, call +47 2222 3333, kari@example.no again, key \"q\\u0001\"","sessionId":"no-session","turnId":"6f1c2d3e-0000-4000-8000-000000000001","profileId":"profile-0123456789abcdef-long","activeLayers":["country:NO"]}}')
SEAL=$("$BUILD/zv-invoke" privacy_filter_seal_event '{"request":{"eventType":"audit.ai_chat.send","profileId":"p1","inferenceModel":"llama3","scrubberModel":"ZARN_PII_BUILTIN_v1","routeDestination":"local","userPiiBypass":false,"injectionGuardModel":"guard","injectionVerdict":"BENIGN","injectionConfidence":0.7,"categoryCounts":{"PHONE_E164":1,"EMAIL":2},"activeLayerManifest":{"layerHash":"h","activeLayers":["global"],"enabledParserOverlays":[],"disabledCategories":[]},"webSearchPayload":{"b":[1,{"d":1,"c":"é"}],"a":null},"stagesExecuted":["scrub","send"]}}')

# Debian's interpreter carries the argon2 and cryptography modules.
/usr/bin/python3 - "$D" "$SCRUB" "$SEAL" <<'PY'
import hashlib, json, os, stat, struct, sys
from argon2.low_level import hash_secret_raw, Type
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

data, scrub_line, seal_line = sys.argv[1], json.loads(sys.argv[2]), json.loads(sys.argv[3])
assert "ok" in scrub_line, scrub_line
res = scrub_line["ok"]
assert res["cleanText"].startswith("Mail [EMAIL_01], call [PHONE_E164_01], [EMAIL_01] again"), res

path = os.path.join(data, "vault", "scrubber-roundtrip", "no-session-6f1c2d3e-0000-4000-8000-000000000001.json")
assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
assert stat.S_IMODE(os.stat(os.path.dirname(path)).st_mode) == 0o700
blob = open(path, "rb").read()
cred = open(os.path.join(data, "security", "local-profile-credential.txt"), "rb").read().decode().strip()
salt = b"profile-0123456789abcdef-long"[:16].ljust(16, b"\0")
key = hash_secret_raw(cred.encode(), salt, time_cost=2, memory_cost=19456, parallelism=1, hash_len=32,
                      type=Type.ID, version=19)
plain = AESGCM(key).decrypt(blob[:12], blob[12:], None)
mapping = json.loads(plain)
assert mapping == {"[EMAIL_01]": "kari@example.no", "[PHONE_E164_01]": "+47 2222 3333"}, mapping
assert plain == json.dumps(mapping, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()
assert len(blob) == 28 + len(plain)
assert hashlib.sha256(plain).hexdigest() == res["roundtripMapHash"]
assert res["categoryCounts"] == {"EMAIL": 2, "PHONE_E164": 1}
assert res["piiCount"] == 3

assert "ok" in seal_line, seal_line
seal = seal_line["ok"]
f32 = struct.unpack("f", struct.pack("f", 0.7))[0]
payload = {"inferenceModel": "llama3", "scrubberModel": "ZARN_PII_BUILTIN_v1", "routeDestination": "local",
           "userPiiBypass": False, "injectionGuardModel": "guard", "injectionVerdict": "BENIGN",
           "injectionConfidence": f32, "categoryCounts": {"EMAIL": 2, "PHONE_E164": 1},
           "activeLayerManifest": {"activeLayers": ["global"], "disabledCategories": [], "enabledParserOverlays": [],
                                   "layerHash": "h"},
           "webSearchPayload": {"a": None, "b": [1, {"c": "é", "d": 1}]}, "stagesExecuted": ["scrub", "send"]}
text = json.dumps(payload, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
assert '"injectionConfidence":0.699999988079071' in text
h = lambda s: hashlib.sha256(s.encode()).hexdigest()
assert seal["payloadHash"] == h(text), (seal["payloadHash"], text)
assert seal["activeModelHash"] == h("inference:llama3")
assert seal["routeModelHash"] == h("route:local")
assert seal["authenticatorHash"] == h("p1")
hot = os.path.join(data, "vault", "hot")
metas = [f for f in os.listdir(hot) if f.startswith("audit-meta-")]
assert len(metas) == 1, metas
lines = open(os.path.join(hot, metas[0]), encoding="utf-8").read().splitlines()
assert len(lines) == 1
meta = json.loads(lines[0])
assert list(meta) == ["sealHash", "payload"] and meta["sealHash"] == seal["sealHash"]
assert json.dumps(meta["payload"], sort_keys=True, separators=(",", ":"), ensure_ascii=False) == text
print("independent checks passed")
PY

REV=$("$BUILD/zv-invoke" privacy_filter_reverse_substitute '{"request":{"text":"Hi [EMAIL_01]","sessionId":"no-session","turnId":"6f1c2d3e-0000-4000-8000-000000000001","profileId":"profile-0123456789abcdef-long"}}')
echo "$REV" | grep -q '"revealedText":"Hi kari@example.no","unmappedPlaceholderCount":0,"paraphrasedAwayCount":1,"mapExisted":true'
test ! -e "$D/vault/scrubber-roundtrip/no-session-6f1c2d3e-0000-4000-8000-000000000001.json"
echo ok
