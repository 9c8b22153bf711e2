import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { WithShellKeys } from '../test/shellKeys';
import { until } from '../test/until';
import { Dialog, Drawer, focusPlacedByPage } from './Dialog';
import { TypeToConfirmDialog, type ConfirmText } from './TypeToConfirmDialog';
import { onTabListKeyDown } from './tabList';

const escape = () => fireEvent.keyDown(document.activeElement ?? window, { key: 'Escape' });
const tab = (shiftKey = false) => fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey });

// A page with an opener, a field behind the dialog and the dialog itself.
function Page({ escapeAllowed = true, inner = false }: { escapeAllowed?: boolean; inner?: boolean }) {
  const [open, setOpen] = useState(false);
  const [innerOpen, setInnerOpen] = useState(false);
  return (
    <WithShellKeys>
      <input aria-label="behind" />
      <button type="button" onClick={() => setOpen(true)}>
        open
      </button>
      {open && (
        <Dialog backdropClassName="bd" className="panel" aria-label="outer" onClose={() => setOpen(false)} escape={escapeAllowed}>
          <button type="button" aria-label="close" data-dialog-close onClick={() => setOpen(false)}>
            x
          </button>
          <p>text</p>
          <input aria-label="first field" />
          <button type="button" onClick={() => setInnerOpen(true)}>
            confirm
          </button>
          {inner && innerOpen && (
            <Dialog backdropClassName="bd2" className="inner" aria-label="inner" onClose={() => setInnerOpen(false)}>
              <button type="button">yes</button>
              <button type="button">no</button>
            </Dialog>
          )}
        </Dialog>
      )}
    </WithShellKeys>
  );
}

describe('Dialog', () => {
  it('takes focus to its first field, keeps Tab inside, closes on Escape and gives focus back', () => {
    render(<Page />);
    const opener = screen.getByRole('button', { name: 'open' });
    act(() => opener.focus());
    fireEvent.click(opener);
    const field = screen.getByLabelText('first field');
    expect(document.activeElement).toBe(field);

    const confirm = screen.getByRole('button', { name: 'confirm' });
    act(() => confirm.focus());
    tab();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'close' }));
    tab(true);
    expect(document.activeElement).toBe(confirm);

    // Focus that reaches the page behind (a click, a script) comes back in.
    act(() => screen.getByLabelText('behind').focus());
    expect(screen.getByRole('dialog', { name: 'outer' }).contains(document.activeElement)).toBe(true);

    escape();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('brings the control focus goes back to into view once the rows its closing update adds are in place', async () => {
    function Rows() {
      const [rows, setRows] = useState<string[]>([]);
      const [open, setOpen] = useState(false);
      return (
        <WithShellKeys>
          <ul>
            {rows.map((r) => (
              <li key={r}>{r}</li>
            ))}
          </ul>
          <button type="button" onClick={() => setOpen(true)}>
            add
          </button>
          {open && (
            <Dialog backdropClassName="bd" className="panel" aria-label="add row" onClose={() => setOpen(false)}>
              <button
                type="button"
                onClick={() => {
                  setRows((r) => [...r, `row ${r.length + 1}`]);
                  setOpen(false);
                }}
              >
                save
              </button>
            </Dialog>
          )}
        </WithShellKeys>
      );
    }
    render(<Rows />);
    const add = screen.getByRole('button', { name: 'add' });
    // Where the opener stood when it was brought into view.
    const revealedWith: string[][] = [];
    add.scrollIntoView = vi.fn(() => revealedWith.push(screen.queryAllByRole('listitem').map((li) => li.textContent ?? '')));
    act(() => add.focus());
    fireEvent.click(add);
    fireEvent.click(screen.getByRole('button', { name: 'save' }));
    expect(document.activeElement).toBe(add);
    await until(() => revealedWith.length > 0, 'the opener brought into view');
    expect(revealedWith).toEqual([['row 1']]);
  });

  it('closes only the newest layer, and focus returns into the one below', () => {
    render(<Page inner />);
    fireEvent.click(screen.getByRole('button', { name: 'open' }));
    const confirm = screen.getByRole('button', { name: 'confirm' });
    act(() => confirm.focus());
    fireEvent.click(confirm);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'yes' }));
    // The outer dialog no longer pulls focus: the inner one holds it.
    act(() => screen.getByLabelText('first field').focus());
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'yes' }));

    escape();
    expect(screen.queryByRole('dialog', { name: 'inner' })).toBeNull();
    expect(screen.getByRole('dialog', { name: 'outer' })).toBeTruthy();
    expect(document.activeElement).toBe(confirm);
    escape();
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('takes Escape without closing while it may not close, so nothing beneath closes either', () => {
    const below = vi.fn();
    render(
      <WithShellKeys>
        <Drawer backdropClassName="d-bd" className="drawer" aria-label="drawer" onClose={below}>
          <button type="button">row</button>
        </Drawer>
        <Dialog backdropClassName="bd" className="panel" aria-label="busy" onClose={() => {}} escape={false}>
          <button type="button">wait</button>
        </Dialog>
      </WithShellKeys>,
    );
    escape();
    expect(below).not.toHaveBeenCalled();
    expect(screen.getByRole('dialog', { name: 'busy' })).toBeTruthy();
  });

  it('closes on a press that starts and ends on the backdrop, not on one that ends there', () => {
    const close = vi.fn();
    render(
      <Dialog backdropClassName="bd" className="panel" aria-label="d" onClose={close}>
        <input aria-label="f" />
      </Dialog>,
    );
    const backdrop = document.querySelector('.bd')!;
    const field = screen.getByLabelText('f');
    fireEvent.mouseDown(field);
    fireEvent.click(backdrop, { detail: 1 });
    expect(close).not.toHaveBeenCalled();
    fireEvent.mouseDown(backdrop);
    fireEvent.click(backdrop, { detail: 1 });
    expect(close).toHaveBeenCalledTimes(1);
  });

  it('focuses a control it marks, and its menu title stands in for a menu item that opened it', () => {
    function MenuPage() {
      const [open, setOpen] = useState(false);
      return (
        <WithShellKeys>
          <div>
            <button type="button" aria-haspopup="menu">
              Tools
            </button>
            {!open && (
              <div role="menu">
                <button type="button" role="menuitem" onClick={() => setOpen(true)}>
                  Vault
                </button>
              </div>
            )}
          </div>
          {open && (
            <Dialog backdropClassName="bd" className="panel" aria-label="vault" onClose={() => setOpen(false)}>
              <input aria-label="search" />
              <button type="button" data-autofocus>
                primary
              </button>
            </Dialog>
          )}
        </WithShellKeys>
      );
    }
    render(<MenuPage />);
    const item = screen.getByRole('menuitem', { name: 'Vault' });
    act(() => item.focus());
    fireEvent.click(item);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'primary' }));
    escape();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Tools' }));
  });
});

// A layer that opens some time after the choice that asked for it (the
// route review, once the keys are read): the menu and its item are gone by
// then, focus fell to the page or to where the page put it.
describe('a layer opened after what opened it went away', () => {
  function LatePage({ open }: { open: boolean }) {
    const [menu, setMenu] = useState(true);
    return (
      <WithShellKeys>
        <h1 className="main-panel__title" tabIndex={-1}>
          Chat
        </h1>
        <div>
          <button type="button" aria-haspopup="menu">
            Model
          </button>
          {menu && (
            <div role="menu">
              <button type="button" role="menuitemradio" aria-checked="false" onClick={() => setMenu(false)}>
                Haiku
              </button>
            </div>
          )}
        </div>
        {open && (
          <Dialog backdropClassName="bd" className="panel" aria-label="review" onClose={() => {}}>
            <button type="button">Cancel</button>
          </Dialog>
        )}
      </WithShellKeys>
    );
  }

  // name, where focus goes back, what happens between the choice and the layer
  const cases: [string, string, (heading: HTMLElement) => void][] = [
    ['focus lost to the page', 'Model', () => {}],
    ['focus put on the heading by the page', 'Model', (h) => focusPlacedByPage(h)],
    ['the user acting from the heading the page focused', 'Chat', (h) => {
      focusPlacedByPage(h);
      fireEvent.keyDown(h, { key: 'a' });
    }],
  ];
  it.each(cases)('%s: closing gives focus back to %s', (_n, back, between) => {
    const view = render(<LatePage open={false} />);
    const item = screen.getByRole('menuitemradio', { name: 'Haiku' });
    act(() => item.focus());
    fireEvent.click(item);
    const heading = screen.getByRole('heading', { name: 'Chat' });
    act(() => between(heading));
    view.rerender(<LatePage open />);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Cancel' }));
    view.rerender(<LatePage open={false} />);
    expect(document.activeElement?.textContent).toBe(back);
    view.unmount();
  });
});

describe('TypeToConfirmDialog', () => {
  const name: ConfirmText = { name: 'Mail plan' };
  const word: ConfirmText = { word: 'DELETE' };
  it.each([
    ['the exact name', name, 'Mail plan', 'Mail plan', true],
    ['the name with blanks around it', name, '  Mail plan ', '  Mail plan ', true],
    ['the name in another case', name, 'mail plan', 'mail plan', false],
    ['a prefix of the name', name, 'Mail', 'Mail', false],
    ['the word typed in lower case', word, 'delete', 'DELETE', true],
    ['the word with a blank after it', word, 'delete ', 'DELETE ', false],
    ['a prefix of the word', word, 'delet', 'DELET', false],
  ])('allows the step for %s', (_, expected, typed, shown, allowed) => {
    const onConfirm = vi.fn();
    render(
      <TypeToConfirmDialog
        id="t"
        className="c"
        header={<h2 id="t">Delete</h2>}
        body="Gone for good."
        expect={expected}
        label="Type the name"
        placeholder="Mail plan"
        error={null}
        busy={false}
        cancelLabel="Cancel"
        confirmLabel="Delete"
        onCancel={() => {}}
        onConfirm={onConfirm}
      />,
    );
    const field = screen.getByLabelText('Type the name') as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: typed } });
    expect(field.value).toBe(shown);
    expect((screen.getByRole('button', { name: 'Delete' }) as HTMLButtonElement).disabled).toBe(!allowed);
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(onConfirm).toHaveBeenCalledTimes(allowed ? 1 : 0);
  });

  it('neither cancels nor confirms while the step runs', () => {
    const onCancel = vi.fn();
    render(
      <WithShellKeys>
        <TypeToConfirmDialog
          id="t"
          className="c"
          header={<h2 id="t">Delete</h2>}
          body="Gone."
          expect={{ word: 'A' }}
          label="Type the name"
          placeholder="A"
          error="It failed."
          busy
          busyLabel="Deleting"
          cancelLabel="Cancel"
          confirmLabel="Delete"
          onCancel={onCancel}
          onConfirm={() => {}}
        />
      </WithShellKeys>,
    );
    escape();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(onCancel).not.toHaveBeenCalled();
    fireEvent.change(screen.getByLabelText('Type the name'), { target: { value: 'a' } });
    expect((screen.getByRole('button', { name: 'Deleting' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole('alert').textContent).toBe('It failed.');
  });
});

describe('tab lists', () => {
  function Tabs({ dir }: { dir: 'ltr' | 'rtl' }) {
    const [on, setOn] = useState('a');
    return (
      <div role="tablist" dir={dir} style={{ direction: dir }} onKeyDown={onTabListKeyDown}>
        {['a', 'b', 'c'].map((id) => (
          <button key={id} type="button" role="tab" aria-selected={on === id} onClick={() => setOn(id)}>
            {id}
          </button>
        ))}
      </div>
    );
  }
  it.each([
    ['ltr', 'ArrowRight', 'b'],
    ['ltr', 'ArrowLeft', 'c'],
    ['rtl', 'ArrowLeft', 'b'],
    ['rtl', 'ArrowRight', 'c'],
    ['ltr', 'End', 'c'],
    ['ltr', 'Home', 'a'],
  ] as const)('in %s, %s from the first tab opens %s', (dir, key, want) => {
    render(<Tabs dir={dir} />);
    const first = screen.getByRole('tab', { name: 'a' });
    act(() => first.focus());
    fireEvent.keyDown(first, { key });
    const to = screen.getByRole('tab', { name: want });
    expect(document.activeElement).toBe(to);
    expect(to.getAttribute('aria-selected')).toBe('true');
  });
});
