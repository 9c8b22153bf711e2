// A pipeline chat turn, end to end: a stand-in Claude API at its real host
// name (private network and mount namespaces, a test CA) and the stand-in
// local runtime. The user picks "Pipeline" for the chat; the local model
// plans, the external provider answers from the plan with the persona's voice
// context and only placeholders, and the local model re-voices the answer.
// The stages panel shows each stage and the Verify phase the seal; the rows
// come as plan, external answer, user, answer; reopening the session shows
// every stage done. Then a stop during the external stage ends the next turn
// with "Stopped by you." (the stage reads "Stopped", the re-voice never
// starts); a stop while the external stage's TLS handshake is still under way
// leaves no send seal, its receipt naming the plan only; with a Brave key the
// next turn searches first: the results reach the external stage only. On
// "External only", a stop while the search connects sends nothing and seals
// no search. The seals' payloads are read from the vault's meta lines.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { By, Key } from 'selenium-webdriver';
import { dismissToasts, lastAnswer } from '../lib/answers.mjs';
import { idle, send } from '../lib/composer.mjs';
import { holds, saveScreenshot, waitFor } from '../lib/harness.mjs';
import { auditChain, auditEvents, dataDir, interactionRows, openModule, present, sealedPayloads, texts, waitGate } from '../lib/journey.mjs';
import { ANTHROPIC_HOST } from '../lib/standin-provider.mjs';
import { runInPrivateNet } from '../lib/private-net.mjs';
import { activateKey } from '../lib/provider_keys.mjs';
import { startWithClaudeKey } from '../lib/claude_journey.mjs';

const SECRET = 'sk-ant-test-pipeline-0123456789';
const BRAVE = 'api.search.brave.com';
const BRAVE_KEY = 'brave-test-key-0123456789';
const MODEL = 'llama3:8b';
const WAIT = 30000;
const THIS = fileURLToPath(import.meta.url);

const PLAN = ['<plan>', '1. Find invoice 42. ', '2. Draft a short mail.', '</plan>'];
const EXTERNAL = ['Write to ', '[EMAIL_01]', ' about invoice 42 today.'];
const VOICE = ['Kindly write to ', '[EMAIL_01]', ' about invoice 42 today.'];

const sessionsDir = (home) => join(dataDir(home), 'sessions', 'active');

// The search provider shares the stand-in's TLS port: its host is answered
// here (the key probe and the grounding search), every other host by the chat
// stand-in. Each search request is logged. `holdNextChat` keeps the next chat
// request waiting until the journey releases it, so a running stage can be
// looked at however slow the machine is.
function serveBrave(provider) {
  const searches = [];
  let held = null;
  const chat = provider.handle.bind(provider);
  provider.hosts.add(BRAVE);
  provider.handle = async (req, res) => {
    const host = (req.headers.host ?? '').replace(/:443$/, '');
    if (host !== BRAVE) {
      const gate = held;
      held = null;
      if (gate) {
        gate.arrive();
        await gate.released;
      }
      return chat(req, res);
    }
    const parts = [];
    for await (const c of req) parts.push(c);
    const body = Buffer.concat(parts).toString('utf8');
    res.setHeader('content-type', 'application/json');
    if (req.method === 'GET') return res.end('{"type":"search","web":{"results":[]}}');
    searches.push({ path: req.url, headers: req.headers, body, json: body ? JSON.parse(body) : null });
    res.end(
      JSON.stringify({
        grounding: {
          generic: [{ url: 'https://news.example.org/launch', title: 'Launch moves to March', snippets: ['The launch is now planned for March.'] }],
        },
        sources: { 'https://news.example.org/launch': { title: 'Launch moves to March', hostname: 'news.example.org' } },
      }),
    );
  };
  const holdNextChat = () => {
    const gate = {};
    gate.arrived = new Promise((ok) => (gate.arrive = ok));
    gate.released = new Promise((ok) => (gate.release = ok));
    held = gate;
    return gate;
  };
  return { searches, holdNextChat };
}

if (!process.env.ZV_PRIVATE_NET) {
  test('a pipeline turn against a stand-in provider and runtime', { timeout: 420000 }, (t) => runInPrivateNet(t, THIS, [ANTHROPIC_HOST, BRAVE], 'pipeline turns inside the private network'));
} else {
  test('pipeline turns inside the private network', { timeout: 400000 }, async (t) => {
    const { home, provider, runtime, driver } = await startWithClaudeKey(t, { secret: SECRET, model: MODEL, loaded: [MODEL] });
    const { searches, holdNextChat } = serveBrave(provider);
    await dismissToasts(driver);

    // --- plan, answer, voice ---
    runtime.nextChat({ chunks: PLAN, delayMs: 20 });
    provider.nextChat({ chunks: EXTERNAL, delayMs: 20 });
    runtime.nextChat({ chunks: VOICE, delayMs: 20 });
    // The provider holds its answer until the panel has been looked at.
    const gate = holdNextChat();
    // The first question is typed straight away: the route picker opens under
    // the fingers as the composer takes focus, and the first Enter sends on
    // the route it offers first, the pipeline.
    await openModule(driver, 'loquenta');
    await (await waitGate(driver, '.loquenta__input')).click();
    await driver.actions({ async: true }).sendKeys('mail alice@example.com about invoice 42', Key.ENTER).perform();
    await waitGate(driver, '.engine-choice-pill--pipeline');
    assert.equal(await present(driver, '.engine-choice-picker'), false, 'the picker is answered by the send');

    const plan = await runtime.waitForRequest('/api/chat', () => true, WAIT);
    assert.equal(plan.json.messages.length, 2);
    assert.equal(plan.json.messages[0].role, 'system');
    assert.ok(plan.json.messages[0].content.includes('<plan>'), 'the planner prompt leads');
    assert.deepEqual(plan.json.messages[1], { role: 'user', content: 'mail [EMAIL_01] about invoice 42' });

    await gate.arrived;
    await waitFor(async () => (await lastAnswer(driver))?.stages.external === 'running', WAIT, 'the external stage running');
    const midway = await lastAnswer(driver);
    assert.equal(midway.stages.local_plan, 'done');
    assert.equal(midway.body, '', 'no answer text before the voice stage');
    await saveScreenshot(driver, 'pipeline-1-answer-stage-running.png');
    gate.release();
    const sent = await provider.waitForRequest((r) => r.method === 'POST' && r.path === '/v1/messages', WAIT);

    assert.equal(sent.host, ANTHROPIC_HOST);
    assert.equal(sent.key, SECRET);
    assert.ok(!sent.body.includes('alice@example.com'), 'the address never left the device');
    const system = typeof sent.json.system === 'string' ? sent.json.system : JSON.stringify(sent.json.system);
    assert.match(system, /^User-facing voice context: /);
    assert.ok(system.includes(' Use as terminology and tone hint only; produce your own complete reasoning.'), system);
    assert.deepEqual(sent.json.messages, [
      { role: 'user', content: 'mail [EMAIL_01] about invoice 42' },
      { role: 'assistant', content: PLAN.join('') },
      { role: 'user', content: 'Use the plan above to produce your answer.' },
    ]);

    const voice = await runtime.waitForRequest('/api/chat', (r) => r !== plan, WAIT);
    assert.equal(voice.json.messages[0].role, 'system');
    assert.deepEqual(voice.json.messages[1], { role: 'user', content: `<draft>\n${EXTERNAL.join('')}\n</draft>` });

    await idle(driver);
    await waitFor(async () => (await lastAnswer(driver))?.seal.startsWith('Sealed'), WAIT, 'the seal line');
    const done = await lastAnswer(driver);
    assert.equal(done.body.trim(), 'Kindly write to alice@example.com about invoice 42 today.');
    assert.equal(done.error, '');
    assert.deepEqual(done.phases, { plan_and_retrieve: 'done', synthesize: 'done', verify: 'done', output: 'done' });
    const receive = auditChain(home).filter((e) => e.eventType === 'audit.ai_chat.receive').at(-1);
    // The entry number is the seal's place in today's chain file.
    assert.match(done.seal, new RegExp(`^Sealed · ${receive.sealHash.slice(0, 8)} · entry #\\d+$`));
    await saveScreenshot(driver, 'pipeline-2-sealed.png');

    await waitFor(async () => interactionRows(home).length >= 4, WAIT, 'the interaction rows');
    assert.deepEqual(
      interactionRows(home).map((r) => [r.direction, r.model?.name ?? null, r.content]),
      [
        ['local_to_user', MODEL, PLAN.join('')],
        ['api_to_local', `claude/${sent.json.model}`, EXTERNAL.join('')],
        ['user_to_local', null, 'mail alice@example.com about invoice 42'],
        ['local_to_user', MODEL, 'Kindly write to alice@example.com about invoice 42 today.'],
      ],
    );

    // --- the session reopened shows every stage done ---
    let sessionId;
    await waitFor(() => {
      const metas = existsSync(sessionsDir(home)) ? readdirSync(sessionsDir(home)).filter((f) => f.endsWith('.meta.json')) : [];
      if (metas.length !== 1) return false;
      sessionId = metas[0].replace('.meta.json', '');
      return JSON.parse(readFileSync(join(sessionsDir(home), metas[0]), 'utf8')).messageCount === 2;
    }, WAIT, 'the session with two lines');
    await driver.findElement(By.css('.loquenta__toggle')).click();
    await (await waitGate(driver, '.session-drawer__new')).click();
    await waitFor(async () => (await lastAnswer(driver)) === null, WAIT, 'the new chat');
    await driver.findElement(By.css('.loquenta__toggle')).click();
    await (await waitGate(driver, `.session-item[data-session-id="${sessionId}"] .session-item__title`)).click();
    await waitFor(async () => (await lastAnswer(driver))?.seal.startsWith('Sealed'), WAIT, 'the reopened answer');
    const reopened = await lastAnswer(driver);
    assert.deepEqual(reopened.phases, done.phases);
    assert.deepEqual(reopened.stages, { local_plan: 'done', external: 'done', audit_seal: 'done', local_revoice: 'done' });
    assert.equal(reopened.seal, done.seal);
    assert.equal(reopened.body, done.body);
    if (await present(driver, '.session-drawer')) await driver.findElement(By.css('.loquenta__toggle')).click();

    // --- a stop during the external stage ends the turn as the user's ---
    runtime.nextChat({ chunks: ['<plan>short</plan>'] });
    provider.nextChat({ chunks: ['Partial'], stallAfter: 1 });
    await send(driver, 'and the second invoice?');
    await provider.waitForRequest((r) => r.method === 'POST' && r.json?.messages?.some((m) => m.content === 'and the second invoice?'), WAIT);
    await waitFor(async () => {
      const a = await lastAnswer(driver);
      return a?.count === 2 && a.stages.external === 'running' && a.external === 'Partial';
    }, WAIT, 'the second external stage streaming');
    const chatsAtStop = runtime.requestsTo('/api/chat').length;
    await (await waitGate(driver, '.loquenta__send--abort')).click();
    await idle(driver);
    await waitFor(async () => (await lastAnswer(driver))?.error.includes('Stopped by you.'), WAIT, 'the stop message');
    const stopped = await lastAnswer(driver);
    // A stage the user stopped reads as stopped, not failed; the re-voice never starts.
    assert.equal(stopped.stages.external, 'stopped');
    assert.equal(stopped.stages.local_revoice, 'queued');
    await holds(async () => runtime.requestsTo('/api/chat').length === chatsAtStop, 2000, 'no re-voice request after the stop');
    assert.ok(!(await texts(driver, '.toast').catch(() => [])).some((x) => x.includes('Inference failed')));
    // The stop reaches the provider: the app closes the line the provider
    // still held open instead of reading on.
    await waitFor(async () => provider.stallsClosed === 1, WAIT, 'the provider stream closed');
    await saveScreenshot(driver, 'pipeline-3-stopped.png');
    // That external request had left: the send is sealed, naming the stages
    // that ran up to it, never the re-voice.
    const stoppedTurn = sealedPayloads(home, 'audit.ai_chat.receive').at(-1).payload.interactionId;
    assert.deepEqual(sealedPayloads(home, 'audit.ai_chat.send').filter((x) => x.payload.interactionId === stoppedTurn).map((x) => x.payload.stagesExecuted),
      [['local_plan', 'external']]);

    // --- a stop while the external stage's TLS handshake is under way ---
    // The plan ran; the provider never reads the request: no send seal, and
    // the turn's receipt names only the plan.
    const countOf = (event) => auditEvents(home).filter((e) => e === event).length;
    const sendsBefore = countOf('audit.ai_chat.send');
    const receiptsBefore = countOf('audit.ai_chat.receive');
    const asking = provider.chatRequests().length;
    const connected = provider.connections.length;
    runtime.nextChat({ chunks: ['<plan>look it up</plan>'] });
    // Long enough that the stop lands while the handshake waits on a busy
    // machine, short of the core's 15 s connect time-out.
    provider.handshakeDelayMs = 10000;
    await send(driver, 'and the third invoice?');
    await waitFor(async () => provider.connections.length > connected && (await lastAnswer(driver))?.stages.external === 'running', WAIT,
      'the external stage connecting');
    await (await waitGate(driver, '.loquenta__send--abort')).click();
    await waitFor(async () => (await lastAnswer(driver))?.error.includes('Stopped by you.'), WAIT, 'the stop message');
    await idle(driver);
    await waitFor(async () => countOf('audit.ai_chat.receive') === receiptsBefore + 1, WAIT, 'the stopped turn sealed');
    await holds(async () => provider.chatRequests().length === asking, provider.handshakeDelayMs + 2000, 'no request reached the provider');
    provider.handshakeDelayMs = 0;
    const handshakeReceipt = sealedPayloads(home, 'audit.ai_chat.receive').at(-1).payload;
    assert.deepEqual(handshakeReceipt.stagesExecuted, ['local_plan']);
    assert.equal(countOf('audit.ai_chat.send'), sendsBefore, 'no send seal for a request that never left');
    assert.ok(!sealedPayloads(home, 'audit.ai_chat.send').some((x) => x.payload.interactionId === handshakeReceipt.interactionId));
    await saveScreenshot(driver, 'pipeline-3b-stopped-at-handshake.png');

    // --- with a search key the turn searches first; only the external stage reads the results ---
    await openModule(driver, 'ai_runtime');
    await activateKey(driver, { section: 'search', provider: 'brave_search', name: 'search', secret: BRAVE_KEY });
    await dismissToasts(driver);
    await openModule(driver, 'loquenta');

    runtime.nextChat({ chunks: ['<plan>check the date</plan>'] });
    provider.nextChat({ chunks: ['It moves to March [1].'] });
    runtime.nextChat({ chunks: ['The launch moves to March [1].'] });
    const before = runtime.requestsTo('/api/chat').length;
    await send(driver, 'when is the launch?');
    await idle(driver);
    await waitFor(async () => (await lastAnswer(driver))?.seal.startsWith('Sealed'), WAIT, 'the third seal');
    assert.equal(searches.length, 1);
    assert.equal(searches[0].headers['x-subscription-token'], BRAVE_KEY);
    assert.ok(searches[0].body.includes('when is the launch?'), searches[0].body);
    const third = provider.chatRequests().at(-1);
    const thirdSystem = typeof third.json.system === 'string' ? third.json.system : JSON.stringify(third.json.system);
    assert.ok(thirdSystem.includes('Web search results for context (provider: brave_search, scrubbed query):'), thirdSystem);
    assert.ok(thirdSystem.includes('[1] Launch moves to March — news.example.org'), thirdSystem);
    const localBodies = runtime.requestsTo('/api/chat').slice(before).map((r) => JSON.stringify(r.json));
    assert.equal(localBodies.length, 2);
    assert.ok(localBodies.every((b) => !b.includes('Web search results')), 'the local stages never see the results');
    const searched = await lastAnswer(driver);
    assert.equal(searched.stages.web_search, 'done');
    assert.equal(searched.phases.plan_and_retrieve, 'done');
    assert.equal(searched.body.trim(), 'The launch moves to March [1].');
    const receive3 = auditChain(home).filter((e) => e.eventType === 'audit.ai_chat.receive').at(-1);
    assert.match(searched.seal, new RegExp(`^Sealed · ${receive3.sealHash.slice(0, 8)} · entry #\\d+$`));
    await driver.executeScript(`document.querySelector('.loquenta__message--assistant:last-of-type [data-stage="web_search"]')?.scrollIntoView({ block: 'center' })`);
    await saveScreenshot(driver, 'pipeline-4-web-search.png');
    // The searched turn's send names the search, the plan and the external stage.
    const searchedSend = sealedPayloads(home, 'audit.ai_chat.send').at(-1).payload;
    assert.deepEqual(searchedSend.stagesExecuted, ['web_search', 'local_plan', 'external']);
    assert.equal(searchedSend.webSearchPayload.providerId, 'brave_search');

    // --- "External only": a stop while the search request connects ---
    // Nothing reaches the search provider: the turn's seals carry no search.
    await driver.findElement(By.css('.engine-choice-pill')).click();
    await (await waitGate(driver, '.engine-choice-picker__option[data-choice="external_only"]')).click();
    await driver.findElement(By.css('.engine-choice-picker .btn--primary')).click();
    await waitGate(driver, '.engine-choice-pill--external_only');
    const searchesBefore = searches.length;
    const chatsBefore = provider.chatRequests().length;
    const receipts = countOf('audit.ai_chat.receive');
    const sends = countOf('audit.ai_chat.send');
    const connections = provider.connections.length;
    provider.handshakeDelayMs = 10000;
    await send(driver, 'what is new this week?');
    await waitFor(async () => provider.connections.length > connections, WAIT, 'the search connecting');
    await (await waitGate(driver, '.loquenta__send--abort')).click();
    await waitFor(async () => (await texts(driver, '.loquenta__message-error')).at(-1) === 'Stopped by you.', WAIT, 'the stopped search turn');
    await idle(driver);
    await waitFor(async () => countOf('audit.ai_chat.receive') === receipts + 1, WAIT, 'the stopped search turn sealed');
    await holds(async () => searches.length === searchesBefore && provider.chatRequests().length === chatsBefore, provider.handshakeDelayMs + 2000,
      'no search and no chat reached the providers');
    provider.handshakeDelayMs = 0;
    const searchReceipt = sealedPayloads(home, 'audit.ai_chat.receive').at(-1).payload;
    assert.equal(searchReceipt.routeDestination, 'claude');
    assert.equal(searchReceipt.webSearchPayload, undefined, 'no search recorded for a query that never left');
    assert.equal(countOf('audit.ai_chat.send'), sends, 'no send seal');
    await saveScreenshot(driver, 'pipeline-5-search-stopped-at-handshake.png');
  });
}
