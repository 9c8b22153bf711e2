import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import type { EngineChoice } from '../stores/sessionStore';
import { FakeCore } from '../test/fakeCore';
import { ChatHeader } from './ChatHeader';

const t = makeT(tables, 'en');

// The line under the chat's heading names the engine that answers its turns.
describe('the chat header', () => {
  afterEach(() => {
    cleanup();
    delete window.__ipc;
  });

  it.each([
    ['local_only', 'Local Ollama inference. Streaming, abortable, audited.'],
    ['external_only', 'External provider inference. Streaming, abortable, audited.'],
    ['pipeline', 'Local plan, external answer, local voice. Streaming, abortable, audited.'],
    [null, 'Local or external inference, chosen per chat. Streaming, abortable, audited.'],
  ] as [EngineChoice | null, string][])('on the route %s says %s', (choice, line) => {
    new FakeCore().install();
    const view = render(
      <ChatHeader t={t} profileId="p" sessionCount={0} choice={choice} model={null} loaded={false} onOpenSessions={() => {}} onOpenDocs={() => {}} onReopenPicker={() => {}} />,
    );
    expect(view.container.querySelector('.loquenta__heading .muted')!.textContent).toBe(line);
  });
});
