import { useState, type ReactNode } from 'react';
import { Loader2 } from 'lucide-react';
import { Dialog } from './Dialog';

// What the user types to allow the step. A name (of a persona, a session, a
// collection) counts without the blanks around it, as it may be pasted; a
// confirmation word is upper-cased as it is typed and counts only exactly.
export type ConfirmText = { name: string } | { word: string };

export interface TypeToConfirmProps {
  // Ids and classes the callers' styles and journeys know the dialog by.
  id: string;
  className: string;
  backdropClassName?: string;
  // Eyebrow, title and risk badge; the title carries `id`.
  header: ReactNode;
  body: ReactNode;
  // Shown between the body and the field (a warning, an export choice).
  children?: ReactNode;
  expect: ConfirmText;
  label: string;
  placeholder: string;
  inputId?: string;
  inputClassName?: string;
  error?: string | null;
  busy: boolean;
  // Shown beside a spinner on the confirm button while the step runs.
  busyLabel?: string;
  cancelLabel: string;
  confirmLabel: string;
  confirmClassName?: string;
  onCancel: () => void;
  onConfirm: () => void;
}

export function confirmTextMatches(expect: ConfirmText, typed: string): boolean {
  return 'name' in expect ? typed.trim() === expect.name : typed === expect.word;
}

// A destructive step the user confirms by typing what is to go, or a word.
// Nothing closes it while the step runs.
export function TypeToConfirmDialog(props: TypeToConfirmProps) {
  const [typed, setTyped] = useState('');
  const ok = confirmTextMatches(props.expect, typed) && !props.busy;
  const word = 'word' in props.expect;
  const cancel = () => {
    if (!props.busy) props.onCancel();
  };
  return (
    <Dialog
      backdropClassName={props.backdropClassName ?? 'dialog-backdrop'}
      className={props.className}
      role="alertdialog"
      aria-labelledby={props.id}
      onClose={cancel}
      escape={!props.busy}
    >
      {props.header}
      <p className="persona-modal__body">{props.body}</p>
      {props.children}
      <label className="persona-modal__field">
        {props.label}
        <input
          id={props.inputId}
          className={props.inputClassName}
          autoComplete="off"
          spellCheck={false}
          dir={typed === '' ? undefined : 'auto'}
          value={typed}
          placeholder={props.placeholder}
          onChange={(e) => setTyped(word ? e.target.value.toUpperCase() : e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && ok) props.onConfirm();
          }}
        />
      </label>
      {props.error && (
        <p className="persona-modal__error" role="alert">
          {props.error}
        </p>
      )}
      <div className="dialog-actions">
        <button type="button" className="btn" disabled={props.busy} onClick={cancel}>
          {props.cancelLabel}
        </button>
        <button type="button" className={`btn btn--danger ${props.confirmClassName ?? ''}`.trim()} disabled={!ok} onClick={props.onConfirm}>
          {props.busy && props.busyLabel ? (
            <>
              <Loader2 size={13} className="spin" aria-hidden="true" /> {props.busyLabel}
            </>
          ) : (
            props.confirmLabel
          )}
        </button>
      </div>
    </Dialog>
  );
}
