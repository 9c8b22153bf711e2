// One choice of a radio group of the privacy panel.


export function OptionCard({ selected, onClick, title, body, warning, disabled, testId }: { selected: boolean; onClick: () => void; title: string; body?: string; warning?: boolean; disabled?: boolean; testId: string }) {
  return (
    <button
      type="button"
      role="radio"
      aria-checked={selected}
      disabled={disabled}
      data-option={testId}
      className={`privacy-option${selected ? ' privacy-option--selected' : ''}${warning ? ' privacy-option--warning' : ''}`}
      onClick={onClick}
    >
      <strong>{title}</strong>
      {body ? <span className="muted">{body}</span> : null}
    </button>
  );
}
