// A name in a pill (a model's, a provider's), which may be written left to
// right in a right-to-left page or the other way round: set apart in its own
// direction, a name cut short keeps its start and ends in the ellipsis.
export function PillName({ text }: { text: string }) {
  return (
    <span className="loquenta__pill-text" dir="auto">
      {text}
    </span>
  );
}
