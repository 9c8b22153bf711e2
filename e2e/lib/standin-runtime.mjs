// A stand-in for the local model runtime at its real address, for journeys
// that run inside a private network namespace (e2e/run.sh). It answers the
// runtime API the app uses (tags, ps, generate, chat as NDJSON, embed, pull,
// delete), logs every request, and lets a journey script the chat answers:
// chunks, pacing, a stall, an error status or a cut connection, or have every
// answer trickle out a byte at a time.
import { createServer } from 'node:http';
import { StandInServer } from './standin-server.mjs';

export const RUNTIME_HOST = '127.0.0.1';
export const RUNTIME_PORT = 11434;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// How long the core takes its last listing of the loaded models (a turn's
// gate check) as the turn's request's own check; past it, the request lists
// them again first.
export const TURN_CHECK_FRESH_MS = 10000;

function modelEntry(name, extra = {}) {
  return {
    name,
    model: name,
    modified_at: '2026-01-01T00:00:00Z',
    size: 4_700_000_000,
    digest: 'sha256:' + '0'.repeat(64),
    // An embedding model reports its encoder family, as the real runtime does.
    details: { format: 'gguf', family: /embed/.test(name) ? 'nomic-bert' : 'llama', parameter_size: '8B', quantization_level: 'Q4_0' },
    ...extra,
  };
}

export class StandInRuntime extends StandInServer {
  // models: installed names; loaded: names already loaded.
  // embedDim: length of the vectors /api/embed answers.
  constructor({ models = ['llama3:8b'], loaded = [], embedDim = 768 } = {}) {
    super();
    this.models = [...models];
    this.embedDim = embedDim;
    this.loaded = new Set(loaded);
    this.requests = [];
    this.chatScripts = [];
    this.waiters = [];
    this.embedHold = null;
    // The loaded-model checks held meanwhile (holdLoadedChecks).
    this.checkHold = null;
    // When set, every JSON answer's body goes out one byte each this many
    // milliseconds (a stuck or overloaded runtime), until the client leaves.
    this.dripMs = 0;
    // When set, an unload request (a generate with keep_alive 0) is taken and
    // never answered, until the client leaves (a runtime hanging on it).
    this.hangUnload = false;
    // When set, a pull reports its first progress and goes no further, until
    // the client leaves (a slow download).
    this.holdPulls = false;
  }

  async start() {
    return this.listen(createServer((req, res) => void this.handle(req, res)), RUNTIME_PORT, RUNTIME_HOST);
  }

  // Scripts the next /api/chat answer. Fields (all optional):
  //   chunks: texts streamed one message line each (default ["ok"])
  //   delayMs: pause between chunks; firstDelayMs: pause before the first
  //   batch: chunks written together before each pause
  //   ratePerSecond: instead of pausing, write each batch when it is due at
  //     this many chunks a second from the first one, so that late timers do
  //     not lower the rate offered (the stand-in catches up)
  //   status: answer this HTTP status with `errorBody` instead of a stream
  //   stallAfter: stop sending after this many chunks and hold the line open
  //   pauseAt, resume: before chunk `pauseAt`, wait for the promise `resume`
  //   cutAfter: destroy the connection after this many chunks
  //   evalCount: the final line's eval_count
  nextChat(script) {
    this.chatScripts.push(script);
    return this;
  }

  // Holds /api/embed answers after the first `pass` of them until the
  // returned function is called, so a journey can see a re-index midway.
  holdEmbeds(pass = 0) {
    const hold = { pass, waiting: [] };
    this.embedHold = hold;
    return () => {
      if (this.embedHold === hold) this.embedHold = null;
      for (const ok of hold.waiting.splice(0)) ok();
    };
  }

  // Holds every loaded-model check (/api/ps) that comes until the returned
  // function is called, which answers those still held. A held check is
  // logged with `held` set until it is answered (its own `release()`) or the
  // core leaves it (`left`). Its answer is started at once and goes on a
  // space at a time, as from a runtime slow to finish it, so the core waits
  // on it as long as its own deadline lets it.
  holdLoadedChecks() {
    const hold = { entries: [] };
    this.checkHold = hold;
    return () => {
      if (this.checkHold === hold) this.checkHold = null;
      for (const e of hold.entries) e.release();
    };
  }

  // The held check that came at `since` (milliseconds since the epoch) or
  // later, once there is one. The other checks held by then (the runtime
  // watch's, the page's reading of the runtime) are answered, so that none
  // of them is held near the time the core gives it.
  async heldCheckSince(since, timeoutMs = 15000) {
    const check = await this.waitForRequest('/api/ps', (r) => r.held && r.headAt >= since, timeoutMs);
    for (const r of this.requestsTo('/api/ps')) if (r !== check && r.held) r.release();
    return check;
  }

  requestsTo(path) {
    return this.requests.filter((r) => r.path === path);
  }

  // Resolves once the last listing of the loaded models is too old for the
  // core to take as a request's own check, as when the user takes their time
  // over a turn: the request then lists them again before it leaves.
  async outlastTurnCheck() {
    const last = this.requestsTo('/api/ps').at(-1);
    const until = (last?.headAt ?? 0) + TURN_CHECK_FRESH_MS + 250;
    while (Date.now() < until) await sleep(Math.min(250, until - Date.now()));
  }

  // Resolves when a request to `path` matching `pred` has been logged.
  waitForRequest(path, pred = () => true, timeoutMs = 15000) {
    const found = this.requests.find((r) => r.path === path && pred(r));
    if (found) return Promise.resolve(found);
    return new Promise((ok, fail) => {
      const w = { path, pred, ok };
      this.waiters.push(w);
      setTimeout(() => {
        this.waiters = this.waiters.filter((x) => x !== w);
        fail(new Error(`no ${path} request within ${timeoutMs} ms`));
      }, timeoutMs).unref();
    });
  }

  log(entry) {
    this.requests.push(entry);
    for (const w of [...this.waiters]) {
      if (w.path === entry.path && w.pred(entry)) {
        this.waiters = this.waiters.filter((x) => x !== w);
        w.ok(entry);
      }
    }
  }

  async handle(req, res) {
    // When the request's head and its last byte came in: a benchmark tells
    // the app's sending from this stand-in's reading of a long body.
    const headAt = Date.now();
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const bodyAt = Date.now();
    const body = Buffer.concat(chunks).toString('utf8');
    let json = null;
    try { json = body ? JSON.parse(body) : null; } catch { /* logged as text */ }
    const path = new URL(req.url, `http://${RUNTIME_HOST}`).pathname;
    const entry = { method: req.method, host: req.headers.host, path, headers: req.headers, body, json, at: Date.now(), headAt, bodyAt };
    const hold = path === '/api/ps' ? this.checkHold : null;
    if (hold) {
      entry.held = true;
      hold.entries.push(entry);
    }
    this.log(entry);
    const send = (status, value) => {
      if (this.dripMs > 0) return this.drip(res, status, Buffer.from(JSON.stringify(value)));
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(value));
    };
    switch (path) {
      case '/api/tags':
        return send(200, { models: this.models.map((n) => modelEntry(n)) });
      case '/api/ps': {
        const listing = () => ({
          models: [...this.loaded].map((n) => modelEntry(n, { expires_at: '2026-12-31T00:00:00Z', size_vram: 0 })),
        });
        if (hold) return this.holdCheck(res, entry, listing);
        return send(200, listing());
      }
      case '/api/generate': {
        const name = json?.model;
        if (!this.models.includes(name)) return send(404, { error: `model "${name}" not found, try pulling it first` });
        const keep = json?.keep_alive;
        if ((keep === 0 || keep === '0') && this.hangUnload) return this.hold(res);
        if (keep === 0 || keep === '0') this.loaded.delete(name);
        else this.loaded.add(name);
        if (json?.prompt === '' || json?.prompt === undefined) {
          return send(200, { model: name, created_at: new Date().toISOString(), response: '', done: true, done_reason: 'load' });
        }
        return this.streamLines(res, name, this.chatScripts.shift() ?? {}, false);
      }
      case '/api/chat': {
        const name = json?.model;
        return this.streamLines(res, name, this.chatScripts.shift() ?? {}, true);
      }
      case '/api/embed':
        if (this.embedHold) {
          if (this.embedHold.pass > 0) this.embedHold.pass--;
          else await new Promise((ok) => this.embedHold.waiting.push(ok));
        }
        return send(200, { model: json?.model, embeddings: (Array.isArray(json?.input) ? json.input : [json?.input]).map((_, i) => Array.from({ length: this.embedDim }, (_, k) => ((k + i) % 7) / 7 + 0.01)) });
      case '/api/pull':
        if (this.holdPulls) {
          res.writeHead(200, { 'content-type': 'application/x-ndjson' });
          res.write(JSON.stringify({ status: 'pulling 3a4b', digest: 'sha256:3a4b', total: 4000, completed: 1000 }) + '\n');
          return this.hold(res);
        }
        return send(200, { status: 'success' });
      case '/api/delete':
        return send(200, {});
      default:
        return send(404, { error: 'not found' });
    }
  }

  // Leaves a request unanswered until the client goes away.
  async hold(res) {
    await new Promise((ok) => res.on('close', ok));
  }

  // A held loaded-model check (holdLoadedChecks), answered with the listing
  // as it stands when released.
  async holdCheck(res, entry, listing) {
    let released;
    const release = new Promise((ok) => (released = ok));
    entry.release = () => {
      entry.held = false;
      released();
    };
    res.on('close', () => {
      if (res.writableEnded) return;
      entry.left = true;
      entry.release();
    });
    res.writeHead(200, { 'content-type': 'application/json' });
    while (entry.held) {
      res.write(' ');
      await Promise.race([release, sleep(250)]);
    }
    if (!entry.left) res.end(JSON.stringify(listing()));
  }

  async drip(res, status, body) {
    res.writeHead(status, { 'content-type': 'application/json', 'content-length': body.length });
    for (let i = 0; i < body.length; i++) {
      if (res.destroyed || this.server === null) return;
      res.write(body.subarray(i, i + 1));
      await sleep(this.dripMs);
    }
    res.end();
  }

  async streamLines(res, model, script, chat) {
    if (script.status) {
      res.writeHead(script.status, { 'content-type': 'application/json' });
      res.end(script.errorBody ?? JSON.stringify({ error: 'stand-in failure' }));
      return;
    }
    res.writeHead(200, { 'content-type': 'application/x-ndjson' });
    const parts = script.chunks ?? ['ok'];
    const line = (text, done) =>
      JSON.stringify(
        chat
          ? { model, created_at: new Date().toISOString(), message: { role: 'assistant', content: text }, done }
          : { model, created_at: new Date().toISOString(), response: text, done },
      ) + '\n';
    if (script.firstDelayMs) await sleep(script.firstDelayMs);
    // Lines are written in batches so that a fast script is not bounded by
    // one timer per line.
    const batch = script.batch ?? 1;
    // When the first line went out, for benchmarks that time the rate offered.
    const startedAt = Date.now();
    script.firstAt = startedAt;
    for (let i = 0; i < parts.length; i++) {
      if (script.cutAfter !== undefined && i === script.cutAfter) {
        res.socket?.destroy();
        return;
      }
      if (script.stallAfter !== undefined && i === script.stallAfter) {
        // Held open until the client goes away.
        await new Promise((ok) => res.on('close', ok));
        return;
      }
      if (script.pauseAt === i && script.resume) await script.resume;
      if (res.destroyed) return;
      res.write(line(parts[i], false));
      if ((i + 1) % batch !== 0) continue;
      if (script.ratePerSecond) {
        const due = startedAt + ((i + 1) * 1000) / script.ratePerSecond;
        if (due > Date.now()) await sleep(due - Date.now());
      } else if (script.delayMs) {
        await sleep(script.delayMs);
      }
    }
    const last = chat
      ? { model, created_at: new Date().toISOString(), message: { role: 'assistant', content: '' }, done: true, done_reason: 'stop', eval_count: script.evalCount ?? parts.length }
      : { model, created_at: new Date().toISOString(), response: '', done: true, done_reason: 'stop', eval_count: script.evalCount ?? parts.length };
    res.end(JSON.stringify(last) + '\n');
    // When the answer was complete, for benchmarks that time what follows.
    script.endedAt = Date.now();
  }
}

// True when this process runs in a network namespace of its own (the
// stand-in may then bind the runtime's real address).
export async function inPrivateNetwork() {
  return process.env.ZV_E2E_PRIVATE_NET === '1';
}
