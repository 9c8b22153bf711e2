// Right-to-left and the largest text, as a user of each language sees them.
// In Arabic and Hebrew a chat mixes both directions: each paragraph, list
// and message reads in its own direction, code left to right, the vault's
// times (written in the language's own forms) in the language's direction, and
// the drawers open from the side their buttons sit on. At X-Large and 150 %
// in German, Arabic, Thai and Japanese the bars grow with the text instead of
// clipping it, long labels stay inside their item, the preferred brain's
// drop-down and the persona prompt previews show their text without cutting
// or scrolling it, and the chat keeps a third of the window for its messages
// with the composer in full view.
// At every window size down to the smallest the window allows, with the
// inspector and the sidebar open or closed, the chat's header stays a few
// lines: its parts wrap or are cut short with an ellipsis, none is drawn over
// another, and the conversation keeps most of the chat's height.
// Screenshots of each land in e2e/artifacts/ (l10n-*.png).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { invoke, saveScreenshot, startSession, waitFor } from '../lib/harness.mjs';
import { GATE_WAIT, passFirstRun, present } from '../lib/gates.mjs';
import { openModule } from '../lib/journey.mjs';
import { StandInRuntime } from '../lib/standin-runtime.mjs';

const MODEL = 'llama3:8b';

// `reads`: the directions of the answer's first paragraph, its first list
// item, its last paragraph (English) and of the question.
const CHATS = {
  ar: {
    ask: 'اشرح لي الفرق بين Docker و Podman',
    answer: ['الفرق الأساسي هو أن **Podman** لا يحتاج إلى خدمة تعمل في الخلفية.\n\n', '- الأول: الأمان.\n- الثاني: الأداء.\n\n',
      'The English summary stays left to right.\n\n', '```sh\npodman run --rm alpine echo hi\n```\n'],
    reads: ['rtl', 'rtl', 'ltr', 'rtl'],
  },
  he: {
    ask: 'מה ההבדל בין Git ל-SVN?',
    answer: ['ההבדל העיקרי הוא ש-**Git** מבוזר.\n\n', '1. שכפול מלא.\n2. ענפים זולים.\n\n',
      'The English summary stays left to right.\n\n', '```sh\ngit clone repo\n```\n'],
    reads: ['rtl', 'rtl', 'ltr', 'rtl'],
  },
  de: {
    ask: 'Was unterscheidet Docker von Podman?',
    answer: ['Der Hauptunterschied: **Podman** braucht keinen Hintergrunddienst.\n\n', '- Sicherheit.\n- Leistung.\n\n',
      'The English summary stays left to right.\n\n', '```sh\npodman run --rm alpine echo hi\n```\n'],
    reads: ['ltr', 'ltr', 'ltr', 'ltr'],
  },
};

const CASES = [
  { locale: 'ar', largest: true, chat: true },
  { locale: 'he', largest: false, chat: true },
  { locale: 'de', largest: true, chat: true },
  { locale: 'th', largest: true },
  { locale: 'ja', largest: true },
];

// Waits until `look` finds nothing wrong; a layout still settling (fonts,
// a late reflow) gets until the deadline, and what is still wrong is named.
async function settled(driver, look, what) {
  let last = [];
  try {
    await waitFor(async () => (last = await look(driver)).length === 0, GATE_WAIT, what);
  } catch (e) {
    throw new Error(`${e.message}: ${last.join('; ')}`);
  }
}

async function largestText(driver) {
  await openModule(driver, 'settings');
  await driver.findElement(By.css('.settings-tab[data-tab="text"]')).click();
  await driver.findElement(By.css('[data-group="size"] .option-button[data-value="xl"]')).click();
  const slider = await driver.findElement(By.css('.settings-slider input'));
  await driver.executeScript('arguments[0].focus()', slider);
  await driver.actions({ async: true }).sendKeys(Key.END).perform();
  await waitFor(async () => (await driver.executeScript('return document.querySelector(".settings-slider input").value')) === '150',
    GATE_WAIT, 'the text scale at 150');
}

// Every choice card holds its whole label, the longest single word too
// (German "Systemstandard").
const cardsSpilling = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll('.option-button')].flatMap((card) => {
    const c = card.getBoundingClientRect();
    const l = card.querySelector('.option-button__label').getBoundingClientRect();
    const inside = l.left >= c.left - 1 && l.right <= c.right + 1 && card.scrollWidth <= card.clientWidth + 1;
    return inside ? [] : [card.textContent + ' runs past its card'];
  })`);

// The chat's messages keep a third of the window, the composer shows whole
// above the status strip, and its chips keep their labels inside (cut short
// with an ellipsis, never leaving empty room beside them).
const chatCramped = (driver) =>
  driver.executeScript(`const out = [];
    const list = document.querySelector('.loquenta__messages').getBoundingClientRect();
    if (list.height < innerHeight / 3) out.push('the messages have ' + Math.round(list.height) + ' px of ' + innerHeight);
    const composer = document.querySelector('.loquenta__composer').getBoundingClientRect();
    const strip = document.querySelector('.bottom-strip').getBoundingClientRect();
    if (composer.bottom > strip.top + 1 || composer.top < list.bottom - 1) out.push('the composer is cut off');
    document.querySelectorAll('.composer-model-dropdown__button, .persona-pill, .loquenta__model-strip > *').forEach((el) => {
      // A label left to screen readers is not drawn, so cannot spill.
      if (getComputedStyle(el).clipPath !== 'none') return;
      if (el.scrollWidth > el.clientWidth + 1) out.push(el.textContent + ' spills');
    });
    document.querySelectorAll('.composer-model-dropdown').forEach((chip) => {
      const b = chip.querySelector('button');
      if (chip.getBoundingClientRect().width > b.getBoundingClientRect().width + 2) out.push('empty room beside ' + b.textContent);
    });
    return out;`);

// The side of the chat column a drawer is open against.
const drawerSide = (driver, css) =>
  driver.executeScript(`const chat = document.querySelector('.loquenta').getBoundingClientRect();
    const r = document.querySelector(arguments[0])?.getBoundingClientRect();
    if (!r) return 'closed';
    return Math.abs(r.right - chat.right) <= 2 ? 'right' : Math.abs(r.left - chat.left) <= 2 ? 'left' : 'between';`, css);

// Whatever holds text shows all of it: nothing cut at the bottom, nothing
// running out at the side.
const overflowing = (driver) =>
  driver.executeScript(`const out = [];
    const check = (css, axis) => document.querySelectorAll(css).forEach((el) => {
      const r = el.getBoundingClientRect();
      if (r.width === 0) return;
      if (axis !== 'x' && el.scrollHeight > el.clientHeight + 1) out.push(css + ' cuts ' + el.textContent.slice(0, 30));
      if (axis !== 'y' && el.scrollWidth > el.clientWidth + 1) out.push(css + ' spills ' + el.textContent.slice(0, 30));
    });
    check('.titlebar', 'y'); check('.menu-bar', 'y'); check('.menu-trigger'); check('.bottom-strip', 'y');
    check('.sidebar__module'); check('.ai-badge__local');
    const strip = document.querySelector('.bottom-strip').getBoundingClientRect();
    const badge = document.querySelector('.ai-badge__local').getBoundingClientRect();
    if (badge.top < strip.top - 1 || badge.bottom > strip.bottom + 1 || badge.right > strip.right + 1 || badge.left < strip.left - 1)
      out.push('the local badge leaves the status strip');
    return out;`);

// The preferred brain's drop-down shows its choice whole (the empty one is
// the longest), and a persona's prompt previews show no scroll bar over
// their text.
const choicesCut = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll('.runtime-select')].flatMap((s) =>
    s.scrollWidth > s.clientWidth + 1 ? [s.options[s.selectedIndex].text + ' is cut short'] : [])`);
const previewsScrolling = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll('.persona-card__prompt')].flatMap((p) => {
    const style = getComputedStyle(p);
    const scrolls = (/auto|scroll/.test(style.overflowY) && p.scrollHeight > p.clientHeight + 1)
      || (/auto|scroll/.test(style.overflowX) && p.scrollWidth > p.clientWidth + 1);
    return scrolls ? [p.textContent.slice(0, 30) + ' scrolls'] : [];
  })`);

async function runtimeAndPersonas(driver, locale) {
  await openModule(driver, 'ai_runtime');
  await waitFor(() => present(driver, `.runtime-select option[value="${MODEL}"]`), GATE_WAIT, 'the runtime model');
  await settled(driver, choicesCut, `${locale}: the preferred brain's choice at the largest text`);
  await driver.executeScript(`document.querySelector('.runtime-select').scrollIntoView({ block: 'center' })`);
  await saveScreenshot(driver, `l10n-${locale}-runtime-largest.png`);
  await openModule(driver, 'personas');
  await waitFor(() => present(driver, '.persona-card__header'), GATE_WAIT, 'the persona cards');
  await driver.findElement(By.css('.persona-card__header')).click();
  await waitFor(() => present(driver, '.persona-card__prompt'), GATE_WAIT, 'the prompt previews');
  await settled(driver, previewsScrolling, `${locale}: the prompt previews at the largest text`);
  await driver.executeScript(`document.querySelector('.persona-card__prompt').scrollIntoView({ block: 'center' })`);
  await saveScreenshot(driver, `l10n-${locale}-personas-largest.png`);
}

const direction = (driver, css) =>
  driver.executeScript(`return [...document.querySelectorAll(arguments[0])].map((e) => getComputedStyle(e).direction)`, css);

async function chat(driver, runtime, locale, largest) {
  const { ask, answer, reads } = CHATS[locale];
  const rtl = reads[3] === 'rtl';
  await openModule(driver, 'ai_runtime');
  await waitFor(() => present(driver, `.runtime-select option[value="${MODEL}"]`), GATE_WAIT, 'the runtime model');
  // What the core reports about the machine is told in the chosen language, and reads in its direction.
  await waitFor(async () => {
    const lines = await driver.executeScript(`return [...document.querySelectorAll('.status-card p[dir="auto"]')]
      .map((p) => [p.textContent, getComputedStyle(p).direction])`);
    return lines.length === 2 && lines.every(([text, d]) => !/^(System vitals|Linux baseline)/.test(text) && d === (rtl ? 'rtl' : 'ltr'));
  }, GATE_WAIT, `${locale}: the vitals lines in the chosen language and its direction`);
  await driver.findElement(By.css(`.runtime-select option[value="${MODEL}"]`)).click();
  await openModule(driver, 'loquenta');
  runtime.nextChat({ chunks: answer, delayMs: 20 });
  const input = await driver.findElement(By.css('.loquenta__input'));
  await driver.executeScript('arguments[0].focus()', input);
  await input.sendKeys(ask);
  await waitFor(async () => !(await present(driver, '.engine-choice-picker')) && (await input.getAttribute('value')) === ask,
    GATE_WAIT, 'the question in the composer');
  await input.sendKeys(Key.ENTER);
  await waitFor(async () => (await driver.executeScript(
    `return [...document.querySelectorAll('.loquenta__message--assistant pre')].some((p) => /clone|podman/.test(p.textContent))`)),
  GATE_WAIT, 'the answer');
  await waitFor(async () => !(await present(driver, '.loquenta__send--abort')), GATE_WAIT, 'the turn to end');
  // Each block reads in its own direction, whatever the interface's.
  const [para, listDir, englishPara] = [
    (await direction(driver, '.loquenta__message--assistant .loquenta__message-body p'))[0],
    (await direction(driver, '.loquenta__message--assistant .loquenta__message-body li'))[0],
    (await direction(driver, '.loquenta__message--assistant .loquenta__message-body p')).at(-1),
  ];
  const [question] = await direction(driver, '.loquenta__message--user .loquenta__message-body');
  assert.deepEqual([para, listDir, englishPara, question], reads, `${locale}: paragraph, list item, English paragraph, question`);
  assert.deepEqual(await direction(driver, '.loquenta__message--assistant pre'), ['ltr'], `${locale}: code`);
  // Focus is back in the composer for the next message.
  assert.equal(await driver.executeScript('return document.activeElement.classList.contains("loquenta__input")'), true);
  await settled(driver, chatCramped, `${locale}: room for the messages${largest ? ' at the largest text' : ''}`);
  await saveScreenshot(driver, `l10n-${locale}-chat${largest ? '-largest' : ''}.png`);

  // Each drawer opens against the side its button sits on.
  for (const [toggle, drawer, side] of [[0, '.session-drawer', rtl ? 'right' : 'left'], [1, '.corpus-drawer', rtl ? 'left' : 'right']]) {
    await driver.executeScript('arguments[0].click()', (await driver.findElements(By.css('.loquenta__toggle')))[toggle]);
    await waitFor(async () => (await drawerSide(driver, drawer)) === side, GATE_WAIT, `${locale}: ${drawer} open on the ${side}`);
    await saveScreenshot(driver, `l10n-${locale}-${drawer.slice(1)}.png`);
    await driver.actions({ async: true }).sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => !(await present(driver, drawer)), GATE_WAIT, `${locale}: ${drawer} to close`);
  }

  // The audit vault's times are written as the language writes them, in its
  // direction; its event types and hashes read left to right.
  await driver.findElement(By.css('.menu-bar .menu-group:nth-child(4) .menu-trigger')).click();
  await driver.findElement(By.css('.menu-item[data-item="tools.openAuditVault"]')).click();
  await waitFor(() => present(driver, '.audit-entry-pill__time'), GATE_WAIT, 'vault rows');
  assert.ok((await direction(driver, '.audit-entry-pill__time')).every((d) => d === (rtl ? 'rtl' : 'ltr')), `${locale}: vault times`);
  assert.ok((await direction(driver, '.audit-entry-pill__type')).every((d) => d === 'ltr'), `${locale}: vault event types`);
  await saveScreenshot(driver, `l10n-${locale}-vault.png`);
  await driver.actions({ async: true }).sendKeys(Key.ESCAPE).perform();
  await waitFor(async () => !(await present(driver, '.audit-vault-modal')), GATE_WAIT, 'the vault to close');
}

test('each language reads in its direction, and the largest text fits', { timeout: 1500000 }, async (t) => {
  const runtime = await new StandInRuntime({ models: [MODEL], loaded: [MODEL] }).start();
  t.after(() => runtime.stop());
  for (const c of CASES) {
    const s = await startSession();
    try {
      const { driver } = s;
      await passFirstRun(driver, { locale: c.locale });
      if (c.largest) {
        await largestText(driver);
        await settled(driver, cardsSpilling, `${c.locale}: the text settings at the largest text`);
        await saveScreenshot(driver, `l10n-${c.locale}-settings-largest.png`);
      }
      await openModule(driver, 'command_center');
      await waitFor(async () => (await driver.executeScript('return document.fonts.status')) === 'loaded', GATE_WAIT, 'fonts');
      await saveScreenshot(driver, `l10n-${c.locale}-home${c.largest ? '-largest' : ''}.png`);
      if (c.largest) {
        assert.deepEqual(await overflowing(driver), [], `${c.locale} at the largest text`);
        await runtimeAndPersonas(driver, c.locale);
      }
      if (c.chat) await chat(driver, runtime, c.locale, c.largest);
    } finally {
      await s.cleanup();
    }
  }
});

// The chat's header: its parts (the drawers' buttons, the heading's lines, the
// strip's label and pills) each inside the header, none over another, each
// line one line high, and a text too long for its box cut short with an
// ellipsis; the conversation keeps most of the chat's height.
const headerWrong = (driver) =>
  driver.executeScript(`const out = [];
    const chat = document.querySelector('.loquenta').getBoundingClientRect();
    const list = document.querySelector('.loquenta__messages').getBoundingClientRect();
    if (list.height < chat.height / 2) out.push('the conversation has ' + Math.round(list.height) + ' px of ' + Math.round(chat.height));
    const header = document.querySelector('.loquenta__header').getBoundingClientRect();
    const parts = [...document.querySelectorAll('.loquenta__header-left > *, .loquenta__heading > *, .loquenta__model-strip > *')]
      .filter((el) => el.getBoundingClientRect().width > 1 && el.checkVisibility());
    const name = (el) => el.className + ' "' + el.textContent.slice(0, 24) + '"';
    const boxes = parts.map((el) => [el, el.getBoundingClientRect()]);
    for (const [el, r] of boxes) {
      if (r.left < header.left - 1 || r.right > header.right + 1 || r.top < header.top - 1 || r.bottom > header.bottom + 1) out.push(name(el) + ' leaves the header');
      const lineHeight = parseFloat(getComputedStyle(el).lineHeight) || parseFloat(getComputedStyle(el).fontSize) * 1.4;
      if (el.closest('.loquenta__heading') && r.height > lineHeight * 1.6) out.push(name(el) + ' takes ' + Math.round(r.height) + ' px');
    }
    for (let i = 0; i < boxes.length; i++) for (let j = i + 1; j < boxes.length; j++) {
      const [a, b] = [boxes[i][1], boxes[j][1]];
      const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
      const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
      if (w > 1 && h > 1) out.push(name(boxes[i][0]) + ' is drawn over ' + name(boxes[j][0]));
    }
    document.querySelectorAll('.loquenta__heading > *, .loquenta__pill-text').forEach((el) => {
      if (!el.checkVisibility() || el.scrollWidth <= el.clientWidth + 1) return;
      if (getComputedStyle(el).textOverflow !== 'ellipsis') out.push(name(el) + ' spills');
      if (!el.closest('[title]')?.title.includes(el.textContent.trim())) out.push(name(el) + ' is cut with no whole text to show');
      // Cut short, a text keeps its start (a name written left to right in
      // an Arabic page too) and loses its end to the ellipsis.
      if (!el.matches('.loquenta__pill-text')) return;
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      let node = walker.nextNode();
      while (node && node.data.trim() === '') node = walker.nextNode();
      if (!node) return;
      const at = node.data.search(/\\S/);
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + 1);
      const c = range.getBoundingClientRect();
      const box = el.getBoundingClientRect();
      if (c.left < box.left - 1 || c.right > box.right + 1) out.push(name(el) + ' is cut at its start');
    });
    // Whether the local model's name is cut short (the narrowest case must cut it, or the check above proves nothing).
    const model = document.querySelector('.loquenta__model-badge .loquenta__pill-text');
    window.__modelNameCut = model !== null && model.scrollWidth > model.clientWidth + 1;
    // The panel's chat-mode switch above the chat keeps each of its words whole.
    document.querySelectorAll('.chat-mode__option').forEach((el) => {
      if (el.getBoundingClientRect().height > parseFloat(getComputedStyle(el).lineHeight) * 1.6 + 10) out.push(name(el) + ' breaks its word');
    });
    return out;`);

async function windowSize(driver, width, height) {
  await invoke(driver, 'plugin:window|set_size', { width, height });
  await waitFor(async () => {
    const r = await invoke(driver, 'plugin:window|inner_size');
    return r.ok && r.ok.width === width && r.ok.height === height && (await driver.executeScript('return innerWidth')) === width;
  }, GATE_WAIT, `the window at ${width}×${height}`);
}

async function rails(driver, sidebar, inspector) {
  for (const [side, open] of [['sidebar', sidebar], ['inspector', inspector]]) {
    const shown = async () => (await driver.executeScript(`return document.querySelector('.shell-frame').dataset[arguments[0]]`, side)) !== 'closed';
    if ((await shown()) !== open) await driver.findElement(By.css(`.${side}__toggle`)).click();
    await waitFor(async () => (await shown()) === open, GATE_WAIT, `the ${side} ${open ? 'open' : 'closed'}`);
  }
}

// The smallest window the shell allows (config/app.json), and the size the
// window opens at.
const SIZES = [[960, 640], [1280, 820]];
// A name as the runtime lists it, long enough to be cut in the narrowest header.
const LONG_MODEL = 'llama3.2:latest';
const RAILS = [[true, true], [false, true], [true, false], [false, false]];

test('the chat keeps its room at every size, in the longest languages', { timeout: 900000 }, async (t) => {
  const runtime = await new StandInRuntime({ models: [LONG_MODEL], loaded: [LONG_MODEL] }).start();
  t.after(() => runtime.stop());
  for (const locale of ['de', 'ja', 'ar']) {
    const s = await startSession();
    try {
      const { driver } = s;
      await passFirstRun(driver, { locale });
      await openModule(driver, 'ai_runtime');
      await (await driver.wait(async () => (await driver.findElements(By.css(`.runtime-select option[value="${LONG_MODEL}"]`)))[0], GATE_WAIT)).click();
      await openModule(driver, 'loquenta');
      await waitFor(() => present(driver, '.loquenta__model-strip'), GATE_WAIT, 'the model strip');
      await waitFor(async () => (await driver.executeScript('return document.fonts.status')) === 'loaded', GATE_WAIT, 'fonts');
      for (const [width, height] of SIZES) {
        await windowSize(driver, width, height);
        for (const [sidebar, inspector] of RAILS) {
          await rails(driver, sidebar, inspector);
          const what = `${locale} at ${width}×${height}, sidebar ${sidebar}, inspector ${inspector}`;
          await settled(driver, headerWrong, what).catch(async (e) => {
            await saveScreenshot(driver, `l10n-${locale}-chat-${width}x${height}-${sidebar ? 'sidebar' : 'nosidebar'}-${inspector ? 'inspector' : 'noinspector'}-failed.png`);
            throw e;
          });
          if (sidebar && inspector) await saveScreenshot(driver, `l10n-${locale}-chat-${width}x${height}-inspector.png`);
          if (locale === 'ar' && width === 960 && sidebar && inspector) {
            assert.equal(await driver.executeScript('return window.__modelNameCut'), true, `${what}: the model's name cut short, its start kept`);
          }
        }
      }
    } finally {
      await s.cleanup();
    }
  }
});
