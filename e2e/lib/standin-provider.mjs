// A stand-in external chat provider at the providers' real https host names,
// for journeys inside private network and mount namespaces (lib/private-net.sh
// gives the certificate and points the names at loopback). One TLS server on
// 127.0.0.1:443 answers every host it is given: the Claude messages API on
// api.anthropic.com and the OpenAI-style chat completions API on the others,
// both streamed as server-sent events. It logs every request (method, host,
// path, headers, body) and lets a journey script each chat answer: chunks,
// pacing, an error status with Retry-After, an in-stream error event, a
// malformed event, a stall or a cut connection. A slow TLS handshake holds
// each new connection before its handshake, so a journey can stop a turn
// while its request is not yet written; the connections are logged too.
import { readFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { createServer as createTcpServer } from 'node:net';
import { StandInServer } from './standin-server.mjs';

export const ANTHROPIC_HOST = 'api.anthropic.com';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Paths of the OpenAI-style chat endpoint per host; any other host answers
// on /v1/chat/completions.
const CHAT_PATHS = {
  'api.groq.com': '/openai/v1/chat/completions',
  'openrouter.ai': '/api/v1/chat/completions',
  'generativelanguage.googleapis.com': '/v1beta/openai/chat/completions',
};

const chatPathFor = (host) => (host === ANTHROPIC_HOST ? '/v1/messages' : CHAT_PATHS[host] ?? '/v1/chat/completions');

function keyOf(host, headers) {
  if (host === ANTHROPIC_HOST) return headers['x-api-key'] ?? null;
  const auth = headers.authorization ?? '';
  return auth.startsWith('Bearer ') ? auth.slice(7) : null;
}

function errorBody(host, status, message) {
  if (host === ANTHROPIC_HOST) {
    const type =
      status === 401 ? 'authentication_error' : status === 429 ? 'rate_limit_error' : status >= 500 ? 'api_error' : 'invalid_request_error';
    return { type: 'error', error: { type, message } };
  }
  const type = status === 401 ? 'invalid_api_key' : status === 429 ? 'rate_limit_exceeded' : status >= 500 ? 'server_error' : 'invalid_request_error';
  return { error: { message, type, code: type } };
}

export class StandInProvider extends StandInServer {
  // hosts: the host names served (for the log and the Host check).
  // keys: when given, only these secrets are accepted (others get 401);
  //   when null every key is accepted.
  // reply: (requestJson) => chunks, used when no script is queued.
  constructor({ hosts = [ANTHROPIC_HOST], keys = null, reply = null } = {}) {
    super();
    this.hosts = new Set(hosts);
    this.keys = keys ? new Set(keys) : null;
    this.reply = reply ?? (() => ['Hello', ' from', ' the stand-in.']);
    this.requests = [];
    this.chatScripts = [];
    this.waiters = [];
    // Stalled answers whose line the app closed (a stop reaching the provider).
    this.stallsClosed = 0;
    // How long a new connection waits before its TLS handshake starts.
    this.handshakeDelayMs = 0;
    // When each connection came, before its handshake.
    this.connections = [];
  }

  async start({ cert = process.env.ZV_STANDIN_CERT, key = process.env.ZV_STANDIN_KEY, port = 443 } = {}) {
    const tls = createServer({ cert: readFileSync(cert), key: readFileSync(key) }, (req, res) => void this.handle(req, res));
    // Connections are taken unread and handed to the TLS server once the
    // handshake delay has passed.
    const front = createTcpServer({ pauseOnConnect: true }, (socket) => {
      this.connections.push(Date.now());
      const handOver = () => {
        if (!socket.destroyed) tls.emit('connection', socket);
      };
      if (this.handshakeDelayMs > 0) setTimeout(handOver, this.handshakeDelayMs);
      else handOver();
    });
    return this.listen(front, port, '127.0.0.1', 'connection');
  }

  // Scripts the next chat answer (any host). Fields, all optional:
  //   chunks: texts streamed one delta each (default: this.reply(request))
  //   delayMs: pause between chunks; firstDelayMs: pause before the first
  //   status, retryAfter, message: answer this HTTP status (with a
  //     Retry-After header when given) and the provider's error body
  //   streamError {type, message}: an error event after the chunks
  //   malformedAfter: after this many chunks send an event whose data is not JSON
  //   cutAfter: destroy the connection after this many chunks
  //   stallAfter: stop after this many chunks and hold the line open
  nextChat(script) {
    this.chatScripts.push(script);
    return this;
  }

  chatRequests() {
    return this.requests.filter((r) => r.method === 'POST' && r.path === chatPathFor(r.host));
  }

  // Resolves with the first logged request matching `pred`.
  waitForRequest(pred = () => true, timeoutMs = 15000) {
    const found = this.requests.find(pred);
    if (found) return Promise.resolve(found);
    return new Promise((ok, fail) => {
      const w = { pred, ok };
      this.waiters.push(w);
      setTimeout(() => {
        this.waiters = this.waiters.filter((x) => x !== w);
        fail(new Error(`no matching provider request within ${timeoutMs} ms`));
      }, timeoutMs).unref();
    });
  }

  log(entry) {
    this.requests.push(entry);
    for (const w of [...this.waiters]) {
      if (w.pred(entry)) {
        this.waiters = this.waiters.filter((x) => x !== w);
        w.ok(entry);
      }
    }
  }

  async handle(req, res) {
    // When the request's head and its last byte came in (a benchmark times
    // the app's sending at the head, as it does against the runtime).
    const headAt = Date.now();
    const parts = [];
    for await (const c of req) parts.push(c);
    const bodyAt = Date.now();
    const body = Buffer.concat(parts).toString('utf8');
    let json = null;
    try {
      json = body ? JSON.parse(body) : null;
    } catch {
      /* logged as text */
    }
    const host = (req.headers.host ?? '').replace(/:443$/, '');
    const path = new URL(req.url, `https://${host}`).pathname;
    const key = keyOf(host, req.headers);
    this.log({ method: req.method, host, path, headers: req.headers, key, body, json, at: Date.now(), headAt, bodyAt });
    const send = (status, value, headers = {}) => {
      res.writeHead(status, { 'content-type': 'application/json', ...headers });
      res.end(JSON.stringify(value));
    };
    if (!this.hosts.has(host)) return send(421, errorBody(host, 421, `not serving ${host}`));
    if (this.keys && !this.keys.has(key)) return send(401, errorBody(host, 401, 'invalid api key'));
    if (req.method === 'GET' && (path === '/v1/models' || path.endsWith('/models'))) {
      return send(200, { data: [{ id: 'stand-in-model', type: 'model', object: 'model' }], has_more: false });
    }
    if (req.method === 'POST' && path === chatPathFor(host)) {
      const script = this.chatScripts.shift() ?? {};
      if (script.status) {
        const headers = script.retryAfter !== undefined ? { 'retry-after': String(script.retryAfter) } : {};
        return send(script.status, errorBody(host, script.status, script.message ?? 'stand-in failure'), headers);
      }
      return host === ANTHROPIC_HOST ? this.streamAnthropic(res, json, script) : this.streamOpenAi(res, json, script);
    }
    return send(404, errorBody(host, 404, 'not found'));
  }

  // Writes the chunks through `event(text)`, applying the script's pacing and
  // failure modes; false when the answer must not be finished normally.
  async streamChunks(res, chunks, script, event, malformed) {
    if (script.firstDelayMs) await sleep(script.firstDelayMs);
    for (let i = 0; i <= chunks.length; i++) {
      if (script.cutAfter === i) {
        res.socket?.destroy();
        return false;
      }
      if (script.stallAfter === i) {
        await new Promise((ok) => res.on('close', ok));
        this.stallsClosed++;
        return false;
      }
      if (script.malformedAfter === i) {
        res.end(malformed);
        return false;
      }
      if (i === chunks.length || res.destroyed) break;
      // Flushed before the next step, so a cut after it still delivers it.
      await new Promise((ok) => res.write(event(chunks[i]), ok));
      if (script.delayMs) await sleep(script.delayMs);
    }
    return !res.destroyed;
  }

  async streamAnthropic(res, json, script) {
    const model = json?.model ?? '';
    const chunks = script.chunks ?? this.reply(json);
    const sse = (name, data) => `event: ${name}\ndata: ${JSON.stringify({ type: name, ...data })}\n\n`;
    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
    res.write(
      sse('message_start', {
        message: { id: 'msg_standin', type: 'message', role: 'assistant', model, content: [], usage: { input_tokens: 12, output_tokens: 1 } },
      }),
    );
    res.write(sse('content_block_start', { index: 0, content_block: { type: 'text', text: '' } }));
    res.write(sse('ping', {}));
    const ok = await this.streamChunks(
      res,
      chunks,
      script,
      (text) => sse('content_block_delta', { index: 0, delta: { type: 'text_delta', text } }),
      'event: content_block_delta\ndata: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"unterminated\n\n',
    );
    if (!ok) return;
    if (script.streamError) {
      res.end(sse('error', { error: script.streamError }));
      return;
    }
    res.write(sse('content_block_stop', { index: 0 }));
    res.write(sse('message_delta', { delta: { stop_reason: 'end_turn', stop_sequence: null }, usage: { output_tokens: chunks.length } }));
    res.end(sse('message_stop', {}));
  }

  async streamOpenAi(res, json, script) {
    const model = json?.model ?? '';
    const chunks = script.chunks ?? this.reply(json);
    const frame = (delta, finish = null) =>
      `data: ${JSON.stringify({ id: 'chatcmpl-standin', object: 'chat.completion.chunk', created: 0, model, choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
    res.write(frame({ role: 'assistant', content: '' }));
    const ok = await this.streamChunks(res, chunks, script, (text) => frame({ content: text }), 'data: {"choices":[{"delta":{"content":"unterminated\n\n');
    if (!ok) return;
    if (script.streamError) {
      res.end(`data: ${JSON.stringify({ error: script.streamError })}\n\n`);
      return;
    }
    res.write(frame({}, 'stop'));
    res.end('data: [DONE]\n\n');
  }
}
