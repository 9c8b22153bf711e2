// A route asked for where the route is not chosen (an external model picked
// on a chat that is not routed to one, the toolbar's chat-mode switch) goes
// through the route picker and its review: what the screen then shows as
// chosen is what answers, and a route that cannot be taken says why.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import type { ActiveKey } from '../providers/resolve';
import { ensureCurrentSession, locateSession, sessionStore, type EngineChoice } from '../stores/sessionStore';
import { FakeCore } from '../test/fakeCore';
import { ComposerModelDropdown, ExternalModelPill } from './ComposerModelDropdown';
import { EnginePickerDialog, useEnginePicker, wishReason } from './EnginePicker';
import { chatModeOf, routeWishStore, wishRoute } from './routeRequest';
import { ChatHeader } from './ChatHeader';
import { resolveExternalRoute } from '../providers/resolve';

const t = makeT(tables, 'en');
const key = (providerId: string): ActiveKey => ({ profileId: 'p', providerId, keyName: 'k' });

function Chat({ hasModel }: { hasModel: boolean }) {
  const picker = useEnginePicker(t, 'p', hasModel);
  const p = picker.picker;
  return (
    <>
      <ExternalModelPill t={t} profileId="p" />
      <ComposerModelDropdown t={t} profileId="p" locale="en" />
      {p && (
        <EnginePickerDialog
          t={t}
          choices={p.choices}
          selected={p.selected}
          reason={wishReason(t, p)}
          reroute={p.reroute}
          onSelect={picker.select}
          onConfirm={() => void picker.confirm()}
          onCancel={picker.cancel}
        />
      )}
    </>
  );
}

describe('a route asked for outside the route picker', () => {
  const initial = sessionStore.get();
  let keys: string[];
  beforeEach(() => {
    sessionStore.set(initial);
    routeWishStore.reset();
    keys = ['claude'];
    const core = new FakeCore().install();
    core.extra.provider_key_list_status = () => ({ activeKeys: keys.map(key) });
    core.extra.provider_defaults_read = () => ({ profileId: 'p', globalDefault: {}, perProvider: [] });
  });
  afterEach(() => {
    cleanup();
    delete window.__ipc;
  });

  async function localChat(hasModel = true) {
    const id = ensureCurrentSession();
    sessionStore.update((s) => ({ ...s, shadow: { ...s.shadow!, engineChoice: 'local_only' } }));
    const view = render(<Chat hasModel={hasModel} />);
    await act(async () => {});
    const q = (css: string) => view.container.ownerDocument.querySelector<HTMLElement>(css);
    return { id, view, q };
  }

  async function pickHaiku(q: (css: string) => HTMLElement | null) {
    await act(async () => fireEvent.click(q('.composer-model-dropdown__button')!));
    await act(async () => fireEvent.click(q('[data-model="claude-haiku-4-5-20251001"]')!));
  }

  // name, the route chosen in the review (null: cancelled), the route and pin kept, what the menu and pill read
  const picks: [string, EngineChoice | null, EngineChoice, boolean, string, string][] = [
    ['confirmed External only', 'external_only', 'external_only', true, 'Claude · Claude Haiku 4.5', 'Claude · Claude Haiku 4.5'],
    ['confirmed Pipeline', 'pipeline', 'pipeline', true, 'Claude · Claude Haiku 4.5', 'Claude · Claude Haiku 4.5'],
    ['kept Local only', 'local_only', 'local_only', false, 'External · off', 'External · off'],
    ['cancelled', null, 'local_only', false, 'External · off', 'External · off'],
  ];
  it.each(picks)('an external model picked on a Local only chat, the review %s', async (_n, answer, route, pinned, button, pill) => {
    const { id, q } = await localChat();
    await pickHaiku(q);
    // The pick alone changes nothing: the review says why and what would.
    expect(locateSession(id)!.meta.engineChoice).toBe('local_only');
    expect(locateSession(id)!.meta.externalSelection).toBeNull();
    expect(q('.engine-choice-picker__reason')!.textContent).toBe(
      '\u2068Claude · Claude Haiku 4.5\u2069 answers only on the External only or Pipeline route. This chat is routed Local only now: confirm one of those routes to use it.',
    );
    expect(q('[data-choice="external_only"]')!.getAttribute('aria-pressed')).toBe('true');
    if (answer === null) {
      await act(async () => fireEvent.click([...document.querySelectorAll('button')].find((b) => b.textContent === 'Cancel')!));
    } else {
      await act(async () => fireEvent.click(q(`[data-choice="${answer}"]`)!));
      await act(async () => fireEvent.click(q('.engine-choice-picker .btn--primary')!));
    }
    expect(q('.engine-choice-picker')).toBeNull();
    expect(locateSession(id)!.meta.engineChoice).toBe(route);
    expect(locateSession(id)!.meta.externalSelection).toEqual(pinned ? { providerId: 'claude', modelId: 'claude-haiku-4-5-20251001' } : null);
    expect(q('.composer-model-dropdown__text')!.textContent).toBe(button);
    expect(q('.external-model-pill')!.textContent).toBe(pill);
    if (!pinned) expect(q('.composer-model-dropdown__button')!.title).toContain('the local model answers it');
  });

  // name, keys, a local model, the route wished, the choices offered, the reason shown
  const wishes: [string, string[], boolean, EngineChoice, EngineChoice[], string | null][] = [
    ['External with a key', ['claude'], true, 'external_only', ['local_only', 'external_only', 'pipeline'], null],
    ['External without a key', [], true, 'external_only', ['local_only'], 'No external route is possible: no provider key is active. Add one under AI Runtime › External Providers.'],
    ['Local without a local model', ['claude'], false, 'local_only', ['external_only'], 'The Local only route needs a local model: pick one under AI Runtime.'],
  ];
  it.each(wishes)('the chat-mode switch asks for %s: the review offers what is possible and says why not', async (_n, k, hasModel, wish, offered, reason) => {
    keys = k;
    const { id, q } = await localChat(hasModel);
    await act(async () => wishRoute({ choice: wish, pin: null }));
    expect(routeWishStore.get()).toBeNull();
    expect([...document.querySelectorAll('[data-choice]')].map((b) => b.getAttribute('data-choice'))).toEqual(offered);
    expect(q('.engine-choice-picker__reason')?.textContent ?? null).toBe(reason);
    if (offered.includes(wish)) expect(q(`[data-choice="${wish}"]`)!.getAttribute('aria-pressed')).toBe('true');
    expect(locateSession(id)!.meta.engineChoice).toBe('local_only');
  });

  // name, the chat's route, how the picker is opened, its eyebrow
  const eyebrows: [string, EngineChoice | null, (picker: () => void) => void, string][] = [
    ['the first send of a chat', null, (reopen) => reopen(), 'FIRST SEND · ROUTING CHOICE'],
    ['a Local only chat re-routed from its pill', 'local_only', (reopen) => reopen(), 'RE-ROUTE · ROUTING CHOICE'],
    ['a Local only chat asked for External', 'local_only', () => wishRoute({ choice: 'external_only', pin: null }), 'RE-ROUTE · ROUTING CHOICE'],
  ];
  it.each(eyebrows)('the picker on %s is headed as what it is', async (_n, route, openIt, eyebrow) => {
    ensureCurrentSession();
    sessionStore.update((s) => ({ ...s, shadow: { ...s.shadow!, engineChoice: route } }));
    let reopen = () => {};
    function Reopen() {
      const picker = useEnginePicker(t, 'p', true);
      reopen = picker.handlePickerReopen;
      const p = picker.picker;
      return p ? <EnginePickerDialog t={t} choices={p.choices} selected={p.selected} reroute={p.reroute} onSelect={() => {}} onConfirm={() => {}} onCancel={() => {}} /> : null;
    }
    render(<Reopen />);
    await act(async () => openIt(reopen));
    expect(document.querySelector('.engine-choice-picker .eyebrow')!.textContent).toBe(eyebrow);
  });

  it('a chat not routed yet: the menu and the pill both say no external model answers', async () => {
    ensureCurrentSession();
    const view = render(<Chat hasModel />);
    await act(async () => {});
    const q = (css: string) => view.container.querySelector<HTMLElement>(css)!;
    expect([q('.composer-model-dropdown__text').textContent, q('.external-model-pill').textContent]).toEqual(['External · off', 'External · off']);
    expect(q('.composer-model-dropdown__button').title).toContain('This chat has no route yet');
  });

  // With the key disconnected an External only chat's turn runs locally: the
  // chat then reads as the turn went, everywhere it names its route.
  it('a turn fallen back to local: the header, its pills and the menu say Local', async () => {
    keys = [];
    const id = ensureCurrentSession();
    sessionStore.update((s) => ({ ...s, shadow: { ...s.shadow!, engineChoice: 'external_only' } }));
    const route = await resolveExternalRoute({ t, engineChoice: 'external_only', sessionId: id, profileId: 'p' });
    expect(route.effectiveEngineChoice).toBe('local_only');
    const choice = locateSession(id)!.meta.engineChoice;
    const view = render(
      <>
        <ChatHeader t={t} profileId="p" sessionCount={0} choice={choice} model="llama3:8b" loaded onOpenSessions={() => {}} onOpenDocs={() => {}} onReopenPicker={() => {}} />
        <ComposerModelDropdown t={t} profileId="p" locale="en" />
      </>,
    );
    await act(async () => {});
    const q = (css: string) => view.container.querySelector<HTMLElement>(css)!;
    expect([
      q('.loquenta__heading .muted').textContent,
      q('.engine-choice-pill').getAttribute('aria-label'),
      q('.external-model-pill').textContent,
      q('.composer-model-dropdown__text').textContent,
    ]).toEqual(['Local Ollama inference. Streaming, abortable, audited.', 'Routing: Local only. Click to re-route.', 'External · no keys', 'No active API key']);
  });

  it('the chat-mode switch names the route the chat takes, none before it has one', () => {
    expect([null, 'local_only', 'external_only', 'pipeline'].map((c) => chatModeOf(c as EngineChoice | null))).toEqual([null, 'local', 'web', 'web']);
  });
});
