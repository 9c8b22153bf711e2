// A stand-in for the model hub at its real https host name, for journeys run
// by e2e/run.sh (which points the name at loopback and trusts this run's
// certificate authority). It follows the hub's public interface for small
// files: repository info at /api/models/{repo}/revision/main, metadata by
// HEAD and bodies by GET on /{repo}/resolve/{revision}/{path}. Every request
// is logged; a file's body can be paced so progress is visible.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { StandInServer } from './standin-server.mjs';

const SHA = 'a1b2c3d4e5f60718293a4b5c6d7e8f9012345678';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const gitEtag = (data) => createHash('sha1').update(Buffer.concat([Buffer.from(`blob ${data.length}\0`), data])).digest('hex');

export class StandInHub extends StandInServer {
  constructor() {
    super();
    this.repos = new Map();
    this.requests = [];
  }

  // files: [{name, data (Buffer), paceMs?}]; paceMs sends the body in ten steps.
  addRepo(id, files) {
    this.repos.set(id, files);
    return this;
  }

  async start() {
    const cert = process.env.ZV_E2E_HUB_CERT;
    const key = process.env.ZV_E2E_HUB_KEY;
    if (!cert || !key) throw new Error('the stand-in hub needs e2e/run.sh (ZV_E2E_HUB_CERT/KEY)');
    return this.listen(createServer({ cert: readFileSync(cert), key: readFileSync(key) }, (req, res) => void this.handle(req, res)), 443);
  }

  async handle(req, res) {
    const path = new URL(req.url, 'https://huggingface.co').pathname;
    this.requests.push({ method: req.method, host: req.headers.host, path, auth: req.headers.authorization, at: Date.now() });
    const parts = path.replace(/^\//, '').split('/').map(decodeURIComponent);
    const send = (status, body = '', headers = {}) => {
      const buf = Buffer.from(body);
      res.writeHead(status, { 'content-length': buf.length, connection: 'close', ...headers });
      res.end(req.method === 'HEAD' ? undefined : buf);
    };
    if (parts.length === 6 && parts[0] === 'api' && parts[1] === 'models' && parts[4] === 'revision' && parts[5] === 'main') {
      const id = `${parts[2]}/${parts[3]}`;
      const files = this.repos.get(id);
      if (!files) return send(401, '{"error":"Repository not found"}', { 'x-error-code': 'RepoNotFound' });
      return send(200, JSON.stringify({ id, sha: SHA, siblings: files.map((f) => ({ rfilename: f.name })) }), { 'content-type': 'application/json' });
    }
    if (parts.length >= 5 && parts[2] === 'resolve') {
      const files = this.repos.get(`${parts[0]}/${parts[1]}`);
      const name = parts.slice(4).join('/');
      const f = files?.find((x) => x.name === name);
      if (!f) return send(404);
      const headers = { etag: `"${gitEtag(f.data)}"`, 'x-repo-commit': SHA };
      if (req.method === 'HEAD' || !f.paceMs) return send(200, f.data, headers);
      res.writeHead(200, { 'content-length': f.data.length, connection: 'close', ...headers });
      const step = Math.ceil(f.data.length / 10);
      for (let i = 0; i < f.data.length; i += step) {
        if (res.destroyed) return;
        res.write(f.data.subarray(i, i + step));
        await sleep(f.paceMs);
      }
      res.end();
      return;
    }
    return send(404);
  }
}
