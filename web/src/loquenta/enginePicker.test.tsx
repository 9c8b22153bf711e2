import { fireEvent, render } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { EnginePickerDialog } from './EnginePicker';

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
