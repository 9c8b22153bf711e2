// Stand-ins for the two web-search providers at their real host names (inside
// a journey's private network, with the run's test CA): Brave and Tavily on
// one TLS port, told apart by the Host header.
import { readFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { By, Key } from 'selenium-webdriver';
import { auditEvents } from './data.mjs';
import { saveScreenshot, startSession, waitFor } from './harness.mjs';
import { GATE_WAIT, passFirstRun, present, waitGate } from './gates.mjs';
import { openModule } from './journey.mjs';
import { StandInRuntime } from './standin-runtime.mjs';
import { StandInServer } from './standin-server.mjs';

export const BRAVE = 'api.search.brave.com';
export const TAVILY = 'api.tavily.com';
export const SEARCH_KEYS = { brave_search: 'BSA-test-key-1', tavily_search: 'tvly-test-key-1' };

// Both search providers on one TLS port, told apart by the Host header. Every
// request is logged (raw body included) so the test can check what left the
// app; the key probes of the providers tab are marked as such.
export class StandInSearch extends StandInServer {
  constructor() {
    super();
    this.requests = [];
    // While set, searches (not probes) wait for it before they are answered.
    this.held = null;
  }

  hold() {
    let release;
    this.held = new Promise((r) => (release = r));
    this.release = () => {
      this.held = null;
      release();
    };
  }

  async start() {
    const server = createServer(
      { cert: readFileSync(process.env.ZV_STANDIN_CERT), key: readFileSync(process.env.ZV_STANDIN_KEY) },
      (req, res) => {
        let body = '';
        req.on('data', (d) => (body += d));
        req.on('end', async () => {
          const host = String(req.headers.host ?? '').replace(/:443$/, '');
          const json = body ? JSON.parse(body) : null;
          const path = req.url.split('?')[0];
          const probe = (host === BRAVE && path === '/res/v1/web/search') || (host === TAVILY && typeof json?.api_key === 'string');
          this.requests.push({ host, path, method: req.method, headers: req.headers, body, json, probe, at: Date.now() });
          if (!probe && this.held) await this.held;
          res.setHeader('content-type', 'application/json');
          const reply = (status, answer) => {
            res.statusCode = status;
            res.end(JSON.stringify(answer));
          };
          if (host === BRAVE) {
            if (req.headers['x-subscription-token'] !== SEARCH_KEYS.brave_search) return reply(401, { error: 'bad token' });
            if (probe) return reply(200, { type: 'search', web: { results: [] } });
            if (req.method === 'POST' && path === '/res/v1/llm/context') {
              return reply(200, {
                grounding: {
                  generic: [
                    { url: 'https://news.example.org/launch', title: 'Launch moves to March', snippets: ['The launch is now planned for March.'] },
                    { url: 'https://blog.example.net/notes', title: 'Release notes', snippets: ['Notes for the spring release.'] },
                  ],
                },
                sources: {
                  'https://news.example.org/launch': { title: 'Launch moves to March', hostname: 'news.example.org' },
                  'https://blog.example.net/notes': { title: 'Release notes', hostname: 'blog.example.net' },
                },
              });
            }
          } else if (host === TAVILY && req.method === 'POST' && path === '/search') {
            const key = probe ? json.api_key : String(req.headers.authorization ?? '').replace(/^Bearer /, '');
            if (key !== SEARCH_KEYS.tavily_search) return reply(401, { detail: { error: 'Unauthorized' } });
            return reply(200, {
              query: json?.query ?? '',
              results: [{ title: 'Mail clients compared', url: 'https://mail.example.com/compare', content: 'A comparison.', score: 0.9 }],
            });
          }
          return reply(404, {});
        });
      },
    );
    return this.listen(server, 443, '127.0.0.1', 'secureConnection');
  }

  // The searches a turn made (not the key probes), to one host or to any.
  searches(host) {
    return this.requests.filter((r) => !r.probe && (!host || r.host === host));
  }
}

// Adds a key in a search provider's card of the External Providers tab (open
// with its search section unfolded) and makes it active; the card validates
// it against the stand-in first.
export async function connectSearchKey(driver, providerId) {
  const card = `.provider-key-card[data-provider="${providerId}"]`;
  await (await waitGate(driver, `${card} .provider-key-card__header`)).click();
  await (await waitGate(driver, `${card} input[name="keyName"]`)).sendKeys('main');
  // Enter submits the form: no click on a card whose layout may still move.
  await driver.findElement(By.css(`${card} input[name="secret"]`)).sendKeys(SEARCH_KEYS[providerId], Key.ENTER);
  await (await waitGate(driver, `${card} [data-key="main"] [data-action="use"]`)).click();
  await waitGate(driver, `.provider-key-card--connected[data-provider="${providerId}"]`);
}

// Through the first run to a chat that runs "Local only" with `model` chosen
// and a key of the search provider `providerId` active: the start of a
// journey whose turns search.
export async function localChatWithSearchKey(driver, home, model, providerId) {
  await passFirstRun(driver);
  await openModule(driver, 'ai_runtime');
  await (await waitGate(driver, `.runtime-select option[value="${model}"]`)).click();
  await waitFor(async () => auditEvents(home).includes('audit.ai_runtime.model_selected'), GATE_WAIT, 'the model choice');
  await (await waitGate(driver, '.runtime-tabs__tab[data-tab="providers"]')).click();
  await (await waitGate(driver, '.provider-section--search .provider-section__header')).click();
  await connectSearchKey(driver, providerId);
  await openModule(driver, 'loquenta');
  await (await waitGate(driver, '.loquenta__input')).click();
  const picker = await waitGate(driver, '.engine-choice-picker');
  await picker.findElement(By.css('.engine-choice-picker__option[data-choice="local_only"]')).click();
  await picker.findElement(By.css('.btn--primary')).click();
  await waitFor(async () => !(await present(driver, '.engine-choice-picker')), GATE_WAIT, 'the picker to close');
}

// Starts a stand-in runtime (given `runtimeOptions`), the search stand-in and a
// session of the app, and runs `journey(driver, home, runtime, search)`. A
// failure keeps a screenshot named `shot` and says what reached each stand-in,
// which tells most failures apart.
export async function searchJourney(t, runtimeOptions, shot, journey) {
  const runtime = await new StandInRuntime(runtimeOptions).start();
  t.after(() => runtime.stop());
  const search = await new StandInSearch().start();
  t.after(() => search.stop());
  const s = await startSession();
  t.after(() => s.cleanup());
  try {
    await journey(s.driver, s.home, runtime, search);
  } catch (e) {
    await saveScreenshot(s.driver, shot).catch(() => {});
    const seen = search.requests.map((r) => `${r.method} ${r.host}${r.path}${r.probe ? ' (probe)' : ''}`);
    e.message += `\nsearch requests: ${JSON.stringify(seen)}\nruntime requests: ${JSON.stringify(runtime.requests.map((r) => r.path))}`;
    throw e;
  }
}
