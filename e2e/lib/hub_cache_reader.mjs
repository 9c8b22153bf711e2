// Lists what an independent reader of the shared hub cache layout sees below
// a hub directory: one line of JSON with each repository, its revisions and
// their files (path inside the snapshot, blob size). Used by the black-box
// download check to confirm other tools find what the app downloaded.
import path from "node:path";
import { scanCacheDir } from "@huggingface/hub";

const dir = process.argv[2];
const info = await scanCacheDir(dir);
const repos = info.repos.map((repo) => ({
  id: repo.id.name,
  type: repo.id.type,
  revisions: repo.revisions.map((rev) => ({
    commit: rev.commitOid,
    refs: rev.refs,
    files: rev.files
      .map((f) => ({ path: path.relative(rev.path, f.path).split(path.sep).join("/"), size: f.blob.size }))
      .sort((a, b) => a.path.localeCompare(b.path)),
  })),
}));
process.stdout.write(JSON.stringify({ repos, warnings: info.warnings.map(String) }) + "\n");
