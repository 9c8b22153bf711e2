import { useState, type ReactNode } from 'react';
import { Dialog } from './Dialog';

export interface NameConfirmProps {
  // Ids and classes the callers' styles and journeys know the dialog by.
  id: string;
  className: string;
  backdropClassName?: string;
  // Eyebrow, title and risk badge; the title carries `id`.
  header: ReactNode;
  body: ReactNode;
  // Shown between the body and the name field (an export choice).
  children?: ReactNode;
  // The name to type: the action is allowed once the trimmed text equals it.
  name: string;
  label: string;
  placeholder: string;
  inputClassName?: string;
  error: string | null;
  busy: boolean;
  cancelLabel: string;
  confirmLabel: string;
  confirmClassName?: string;
  onCancel: () => void;
  onConfirm: () => void;
}

// A destructive step the user confirms by typing what is to go. Nothing
// closes it while the step runs.
export function NameConfirmDialog(props: NameConfirmProps) {
  const [typed, setTyped] = useState('');
  const ok = typed.trim() === props.name && !props.busy;
  const cancel = () => {
    if (!props.busy) props.onCancel();
  };
  return (
    <Dialog
      backdropClassName={props.backdropClassName ?? 'dialog-backdrop'}
      className={props.className}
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
          className={props.inputClassName}
          autoComplete="off"
          spellCheck={false}
          dir={typed === '' ? undefined : 'auto'}
          value={typed}
          placeholder={props.placeholder}
          onChange={(e) => setTyped(e.target.value)}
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
          {props.confirmLabel}
        </button>
      </div>
    </Dialog>
  );
}
