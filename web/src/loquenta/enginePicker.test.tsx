import { act, fireEvent, render, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { sessionStore } from '../stores/sessionStore';
import { FakeCore } from '../test/fakeCore';
import { EnginePickerDialog, useEnginePicker } from './EnginePicker';

const t = makeT(tables, 'en');

describe('the engine-choice picker', () => {
  it('takes the focus from the composer so typing cannot send a turn behind it', () => {
    const composer = document.createElement('textarea');
    document.body.appendChild(composer);
    composer.focus();
    const onConfirm = vi.fn();
    const view = render(
      <EnginePickerDialog t={t} choices={['local_only', 'external_only', 'pipeline']} selected="local_only"
        onSelect={() => {}} onConfirm={onConfirm} onCancel={() => {}} />,
    );
    const dialog = view.container.querySelector('.engine-choice-picker')!;
    expect(dialog.contains(document.activeElement)).toBe(true);
    composer.focus();
    expect(dialog.contains(document.activeElement)).toBe(true);
    fireEvent.click(view.getByText('Use Local only'));
    expect(onConfirm).toHaveBeenCalledTimes(1);
    view.unmount();
    composer.remove();
  });
});

describe('choosing the route of a chat', () => {
  afterEach(() => {
    delete window.__ipc;
  });

  it('holds sends from the composer focus until the picker is answered or dismissed', async () => {
    sessionStore.reset();
    const core = new FakeCore().install();
    let answerKeys = (_: unknown) => {};
    core.extra.provider_key_list_status = () => new Promise((r) => (answerKeys = r));
    const { result } = renderHook(() => useEnginePicker((k) => k, 'p', true));
    expect(result.current.choosing).toBe(false);
    act(() => result.current.handleComposerFocus());
    // Still reading the keys: the picker is not up yet, but a send must wait.
    expect(result.current.choosing).toBe(true);
    expect(result.current.picker).toBeNull();
    await act(async () => answerKeys({ activeKeys: [{ profileId: 'p', providerId: 'claude', keyName: 'k' }] }));
    await waitFor(() => expect(result.current.picker).not.toBeNull());
    expect(result.current.choosing).toBe(true);
    act(() => result.current.cancel());
    expect(result.current.choosing).toBe(false);
  });
});
