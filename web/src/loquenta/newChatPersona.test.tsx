import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { BUILTIN_CATALOG } from '../personas/catalog';
import { personaStore } from '../stores/personaStore';
import { privacyStore } from '../stores/privacyStore';
import { sessionStore } from '../stores/sessionStore';
import { localTurnCore } from '../test/localTurnCore';
import { toastStore } from '../toasts/toastStore';
import { Loquenta } from './Loquenta';

const t = makeT(tables, 'en');
type Json = Record<string, unknown>;
const answerer = (id: string) => BUILTIN_CATALOG.find((p) => p.id === id)!.prompts.answerer;

// A core for a local turn with one model and no provider key: the composer's
// first focus settles the route at once, and the stream answers "ok".
function localCore() {
  const core = localTurnCore(['ok']);
  const metas: Json[] = [];
  core.extra.sessions_create_meta = (a) => {
    metas.push(JSON.parse(String(a.metaRaw)));
    return null;
  };
  return { core, metas };
}

function pill(id: string): HTMLElement {
  return document.querySelector<HTMLElement>(`.persona-pill[data-persona-id="${id}"]`)!;
}

describe('a persona chosen for a new chat', () => {
  beforeEach(() => {
    sessionStore.reset();
    privacyStore.reset();
    personaStore.reset();
    toastStore.reset();
  });
  afterEach(() => {
    cleanup();
    delete window.__ipc;
  });

  // The moments a user can pick the persona of a chat that has no message yet.
  it.each([
    ['before the composer is first focused', ['pick', 'focus']],
    ['after the composer was focused', ['focus', 'pick']],
    ['picked, changed and picked again before focusing', ['pickOther', 'pick', 'focus']],
  ])('%s answers the first request and is saved with the session', async (_name, steps) => {
    const { core, metas } = localCore();
    render(
      <Loquenta t={t} locale="en" selectedModel="llama3:8b" loadedModelNames={['llama3:8b']} localModelSyncKeepAlive="10m"
        baseUrl="http://127.0.0.1:11434" profileId="local-p" exporterName="Ada" onOpenRuntime={() => {}} />,
    );
    const composer = screen.getByLabelText(t('loquenta.input.aria_label'));
    for (const step of steps) {
      if (step === 'pick') fireEvent.click(pill('coder'));
      if (step === 'pickOther') fireEvent.click(pill('analyst'));
      if (step === 'focus') {
        act(() => composer.focus());
        // The route of a key-less device is settled without a picker.
        await waitFor(() => expect(core.called('provider_key_list_status')).toBeGreaterThan(0));
      }
    }
    expect(pill('coder').getAttribute('aria-checked')).toBe('true');
    await waitFor(() => {
      const id = sessionStore.get().activeSessionId;
      expect(id && sessionStore.get().shadow?.engineChoice).toBe('local_only');
    });
    fireEvent.change(composer, { target: { value: 'Review this loop' } });
    fireEvent.click(screen.getByText('Send'));
    await waitFor(() => expect(metas.length).toBe(1));
    expect(metas[0].personaId).toBe('coder');
    await waitFor(() => expect(core.called('start_inference_stream')).toBe(1));
    const request = core.calls.find((c) => c.name === 'start_inference_stream')!.args.request as { messages: { role: string; content: string }[] };
    expect(request.messages[0]).toEqual({ role: 'system', content: answerer('coder') });
    expect(request.messages.some((m) => m.content === answerer('default'))).toBe(false);
    expect(pill('coder').getAttribute('aria-checked')).toBe('true');
  });
});
