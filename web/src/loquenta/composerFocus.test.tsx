import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { personaStore } from '../stores/personaStore';
import { privacyStore } from '../stores/privacyStore';
import { sessionStore } from '../stores/sessionStore';
import { FakeCore } from '../test/fakeCore';
import { WithShellKeys } from '../test/shellKeys';
import { until } from '../test/until';
import { toastStore } from '../toasts/toastStore';
import { Loquenta } from './Loquenta';
import { INFERENCE_STREAM_EVENT } from './streamClient';
import { LOCAL_ROUTE, setRouteResolver } from './turn/route';

const t = makeT(tables, 'en');
type Json = Record<string, unknown>;

// A core with one local model, one provider key (so a new chat asks for its
// route) and a stream that answers "ok" when told to.
function core() {
  const c = new FakeCore().install();
  c.extra.provider_key_list_status = () => ({ entries: [], activeKeys: [{ providerId: 'p', keyName: 'k' }] });
  c.extra.verify_local_model_loaded = (a: Json) => ({ kind: 'match', loaded: a.intendedModel });
  c.extra.privacy_filter_seal_event = () => ({ eventType: 'e', sealHash: 'f'.repeat(64), chainPosition: 1, timestampMs: 1, bytesWritten: 1 });
  c.extra.start_inference_stream = () => {
    const requestId = `req-${c.called('start_inference_stream')}`;
    setTimeout(() => {
      c.emit(INFERENCE_STREAM_EVENT, { type: 'token', requestId, text: 'ok' });
      c.emit(INFERENCE_STREAM_EVENT, { type: 'done', requestId });
    }, 0);
    return { requestId };
  };
  c.extra.interaction_log_append = () => null;
  c.extra.sessions_create_meta = () => null;
  c.extra.sessions_update_meta = () => null;
  c.extra.sessions_append = () => null;
  return c;
}

describe('focus follows the work in the chat', () => {
  beforeEach(() => {
    for (const s of [sessionStore, privacyStore, personaStore, toastStore]) s.reset();
  });
  afterEach(() => {
    cleanup();
    setRouteResolver(null);
    delete window.__ipc;
  });

  it('keeps the first words typed through the route picker and is back in the composer after it and after a send', async () => {
    const c = core();
    render(
      <WithShellKeys>
        <Loquenta t={t} locale="en" selectedModel="llama3:8b" loadedModelNames={['llama3:8b']} localModelSyncKeepAlive="10m"
          baseUrl="http://127.0.0.1:11434" profileId="local-p" exporterName="Ada" onOpenRuntime={() => {}} />
      </WithShellKeys>,
    );
    const composer = screen.getByLabelText(t('loquenta.input.aria_label')) as HTMLTextAreaElement;
    act(() => composer.focus());
    fireEvent.change(composer, { target: { value: 'Hello there' } });
    const picker = await screen.findByRole('dialog', { name: t('loquenta.engineChoice.picker.title') });
    expect(picker.contains(document.activeElement)).toBe(true);
    // Typing goes on into the composer until the user turns to the picker.
    for (const key of [' ', 'n', 'o', 'w']) fireEvent.keyDown(document.activeElement!, { key });
    fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
    fireEvent.keyDown(document.activeElement!, { key: 'x' });
    expect(composer.value).toBe('Hello there now');
    fireEvent.click(picker.querySelector('[data-choice="local_only"]')!);
    fireEvent.click(picker.querySelector('.btn--primary')!);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(composer.value).toBe('Hello there now');
    expect(document.activeElement).toBe(composer);

    fireEvent.keyDown(composer, { key: 'Enter' });
    await waitFor(() => expect(c.called('start_inference_stream')).toBe(1));
    await waitFor(() => expect(composer.value).toBe(''));
    await screen.findByText('ok');
    await waitFor(() => expect(composer.readOnly).toBe(false));
    expect(document.activeElement).toBe(composer);
  });

  // The picker opens as the composer takes focus; the first Enter of the
  // chat, pressed as it opens or once it is up, sends on the route it offers first.
  it.each([
    ['once the picker is up', false],
    ['while the keys are still read', true],
  ])('sends on the first Enter pressed %s', async (_when, early) => {
    const c = core();
    const routes: string[] = [];
    setRouteResolver(async (req) => {
      routes.push(req.engineChoice);
      return LOCAL_ROUTE;
    });
    // Every reader of the keys waits until they are answered.
    const waiting: (() => void)[] = [];
    if (early) {
      const keys = { entries: [], activeKeys: [{ providerId: 'p', keyName: 'k' }] };
      c.extra.provider_key_list_status = () => new Promise((r) => waiting.push(() => r(keys)));
    }
    render(
      <WithShellKeys>
        <Loquenta t={t} locale="en" selectedModel="llama3:8b" loadedModelNames={['llama3:8b']} localModelSyncKeepAlive="10m"
          baseUrl="http://127.0.0.1:11434" profileId="local-p" exporterName="Ada" onOpenRuntime={() => {}} />
      </WithShellKeys>,
    );
    const composer = screen.getByLabelText(t('loquenta.input.aria_label')) as HTMLTextAreaElement;
    act(() => composer.focus());
    fireEvent.change(composer, { target: { value: 'Hello' } });
    if (early) {
      fireEvent.keyDown(composer, { key: 'Enter' });
      await act(async () => waiting.forEach((answer) => answer()));
    } else {
      const picker = await screen.findByRole('dialog', { name: t('loquenta.engineChoice.picker.title') });
      for (const key of [' ', 'y', 'o', 'u']) fireEvent.keyDown(document.activeElement!, { key });
      expect(picker.contains(document.activeElement)).toBe(true);
      fireEvent.keyDown(document.activeElement!, { key: 'Enter' });
    }
    await until(() => c.called('start_inference_stream') === 1, 'the turn to start');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(routes).toEqual(['pipeline']);
    await waitFor(() => expect(composer.value).toBe(''));
    expect(document.activeElement).toBe(composer);
  });
});
