// Keys and focus in menus: the menu bar's Left and Right go from menu to menu
// the way the bar is drawn, and a menu of a control gives focus back to its
// button only when what was chosen left focus nowhere.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useLayoutEffect, useRef, useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { MenuBar } from './Frame';
import { moveInMenu, useMenu } from './keyboard';
import { shownMenus } from './navigation';
import { WithShellKeys } from '../test/shellKeys';

afterEach(() => {
  cleanup();
  document.body.innerHTML = '';
});

describe('the menu bar with a menu open', () => {
  const MENUS = shownMenus().map((m) => m.labelKey);
  const last = MENUS.length - 1;
  const view = MENUS.indexOf('menu.view.label');

  // language, the menu open, the arrow, the menu it opens (indices in reading order)
  const cases: [string, number, string, number][] = [
    ['en', view, 'ArrowRight', view + 1],
    ['en', view, 'ArrowLeft', view - 1],
    ['en', last, 'ArrowRight', 0],
    ['en', 0, 'ArrowLeft', last],
    // Drawn right to left, the next menu read is the one on the left.
    ['ar', view, 'ArrowLeft', view + 1],
    ['ar', view, 'ArrowRight', view - 1],
    ['ar', last, 'ArrowLeft', 0],
    ['ar', 0, 'ArrowRight', last],
  ];

  it.each(cases)('in %s, from menu %i, %s opens menu %i with focus on its first item', (locale, from, arrow, to) => {
    const t = makeT(tables, locale);
    const trigger = (i: number) => screen.getByRole('button', { name: t(MENUS[i]) });
    // Opened from the keyboard, then from the pointer (focus left on its title).
    for (const opened of ['key', 'click'] as const) {
      const bar = render(
        <div dir={locale === 'ar' ? 'rtl' : 'ltr'}>
          <MenuBar t={t} onAction={() => {}} />
        </div>,
      );
      const start = trigger(from);
      act(() => start.focus());
      if (opened === 'key') fireEvent.keyDown(start, { key: 'Enter' });
      else fireEvent.click(start);
      expect(start.getAttribute('aria-expanded')).toBe('true');
      fireEvent.keyDown(document.activeElement!, { key: arrow });
      expect(start.getAttribute('aria-expanded')).toBe('false');
      expect(trigger(to).getAttribute('aria-expanded')).toBe('true');
      expect(screen.getAllByRole('menu')).toHaveLength(1);
      expect(document.activeElement).toBe(screen.getAllByRole('menuitem')[0]);
      bar.unmount();
    }
  });

  it('leaves the arrows alone while every menu is closed, and with a modifier held', () => {
    const t = makeT(tables, 'en');
    render(<MenuBar t={t} onAction={() => {}} />);
    const file = screen.getByRole('button', { name: 'File' });
    act(() => file.focus());
    fireEvent.keyDown(file, { key: 'ArrowRight' });
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.keyDown(file, { key: 'Enter' });
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowRight', shiftKey: true });
    expect(file.getAttribute('aria-expanded')).toBe('true');
  });
});

// A control with a menu whose "Rename" opens a field outside the menu that
// takes focus as it is drawn, and whose "Keep" closes the menu and nothing else.
function Control() {
  const [open, setOpen] = useState(false);
  const [field, setField] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  useMenu(open, () => setOpen(false), root);
  return (
    <>
      <div ref={root}>
        <button type="button" aria-haspopup="menu" onClick={() => setOpen(!open)}>
          Actions
        </button>
        {open && (
          <div role="menu" onKeyDown={moveInMenu}>
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                setOpen(false);
                setField(true);
              }}
            >
              Rename
            </button>
            <button type="button" role="menuitem" onClick={() => setOpen(false)}>
              Keep
            </button>
          </div>
        )}
      </div>
      {field && <Field />}
    </>
  );
}

function Field() {
  const ref = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => ref.current?.focus(), []);
  return <input ref={ref} aria-label="Title" />;
}

describe('a menu of a control, closed', () => {
  // how it closes, where focus is then
  const cases: [string, () => void, () => HTMLElement][] = [
    ['by a choice that opens a field: the field keeps the focus it took', () => fireEvent.click(screen.getByRole('menuitem', { name: 'Rename' })), () => screen.getByLabelText('Title')],
    ['by a choice that opens nothing: back on its button', () => fireEvent.click(screen.getByRole('menuitem', { name: 'Keep' })), () => screen.getByRole('button', { name: 'Actions' })],
    ['by Escape on an item: back on its button', () => fireEvent.keyDown(document.activeElement!, { key: 'Escape' }), () => screen.getByRole('button', { name: 'Actions' })],
  ];

  it.each(cases)('%s', (_name, close, focused) => {
    render(
      <WithShellKeys>
        <Control />
      </WithShellKeys>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Actions' }));
    expect(document.activeElement).toBe(screen.getByRole('menuitem', { name: 'Rename' }));
    act(() => close());
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(focused());
  });
});
