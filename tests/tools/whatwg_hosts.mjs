// Writes the expected host of every URL in the list as a browser-grade URL
// parser serialises it (null when the URL does not parse or has no host).
//   node tests/tools/whatwg_hosts.mjs LIST.json > TABLE.json
import { readFileSync } from "node:fs";

const urls = JSON.parse(readFileSync(process.argv[2], "utf8"));
const rows = urls.map((url) => {
  let host = null;
  try {
    const h = new URL(url).hostname;
    host = h === "" ? null : h;
  } catch {
    host = null;
  }
  return [url, host];
});
process.stdout.write(JSON.stringify({ generator: `node ${process.version}`, rows }, null, 1) + "\n");
