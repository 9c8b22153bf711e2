#!/usr/bin/env bash
# The data folder is private whatever was there before: one left open to all
# (0777) is narrowed to 0700 at the first self-healing, sealed once, and
# under umask 000 every folder the app then creates is 0700 and every file
# 0600, the corpus database and the vault included.
set -euo pipefail
# shellcheck source=lib/data_dir.sh
. "$(dirname "$0")/lib/data_dir.sh"
EVENT=audit.lifecycle.data_dir_tightened
umask 000
mkdir -p "$D"
chmod 0777 "$D"

"$BUILD/zv-invoke" >"$TMP/run1.out" <<'IN'
{"cmd":"run_self_healing","args":{}}
{"cmd":"create_local_profile","args":{"request":{"displayName":"Ana","password":"pass word 1"}}}
{"cmd":"rag_create_corpus","args":{"id":"private_corpus_1","metaRaw":"{\"embedDim\":4,\"embedModel\":\"m\"}"}}
{"cmd":"seal_audit_event","args":{"request":{"eventType":"audit.test.after"}}}
IN
"$BUILD/zv-invoke" run_self_healing '{}' >"$TMP/run2.out"

[ "$(stat -c %a "$D")" = 700 ] || { echo "data folder mode $(stat -c %a "$D")"; exit 1; }
open_dirs=$(find "$D" -type d ! -perm 0700)
[ -z "$open_dirs" ] || { echo "folders not 0700:"; stat -c '%a %n' $open_dirs; exit 1; }
open_files=$(find "$D" -type f ! -perm 0600)
[ -z "$open_files" ] || { echo "files not 0600:"; stat -c '%a %n' $open_files; exit 1; }
[ -f "$D/corpora/private_corpus_1/corpus.db" ] || { echo "no corpus database"; cat "$TMP/run1.out"; exit 1; }

sealed=$(cat "$D"/vault/hot/audit-chain-*.jsonl | grep -c "\"eventType\":\"$EVENT\"" || true)
[ "$sealed" = 1 ] || { echo "sealed $sealed times"; exit 1; }
expected=$(printf 'data_dir_mode:0777->0700' | sha256sum | cut -d' ' -f1)
grep "\"eventType\":\"$EVENT\"" "$D"/vault/hot/audit-chain-*.jsonl | grep -q "\"payloadHash\":\"$expected\"" ||
  { echo "payload hash"; exit 1; }
"$BUILD/zv-invoke" verify_audit_vault '{}' | grep -q '"ok":true' || { echo "chain does not verify"; exit 1; }
echo ok
