// The date fields of the capture dates: a text field that takes a date typed
// in one go, its figures in the order the system's locale writes them
// ("02012025", "02/01/2025") or as "2025-02-01" (date-text.ts). The web
// view's own date field takes a part's figures only with Right pressed
// between the parts, so a date typed as one left the old date in place.
import { useId, useState } from 'react';
import { datePlaceholder, formatTypedDate, parseTypedDate, systemDateLayout } from './date-text';

export interface DateFieldProps {
  id: string;
  className: string;
  /** The date shown, "YYYY-MM-DD", or empty. */
  value: string;
  /** Told every change: the date typed, or empty while the text is not a whole date. */
  onChange: (date: string) => void;
}

/** A text that has the figures of a whole date, so that a fault in it can be shown while it is typed. */
const looksWhole = (text: string) => text.replace(/\D/g, '').length >= 8;

export function DateField({ id, className, value, onChange }: DateFieldProps) {
  const layout = systemDateLayout();
  const [text, setText] = useState(() => formatTypedDate(value, layout));
  const [editing, setEditing] = useState(false);
  // A date set from outside (a date group picked) is shown, unless it is
  // the one the text stands for or the text is being typed.
  const [shownValue, setShownValue] = useState(value);
  if (shownValue !== value) {
    setShownValue(value);
    if (!editing && parseTypedDate(text, layout) !== value) setText(formatTypedDate(value, layout));
  }
  const date = parseTypedDate(text, layout);
  const fault = text.trim() !== '' && date === null && (!editing || looksWhole(text));
  const faultId = useId();
  const placeholder = datePlaceholder(layout);
  return (
    <>
      <input
        id={id}
        type="text"
        className={`${className}${fault ? ' is-invalid' : ''}`}
        value={text}
        placeholder={placeholder}
        autoComplete="off"
        spellCheck={false}
        data-date={date ?? ''}
        aria-invalid={fault}
        aria-describedby={fault ? faultId : undefined}
        onChange={(e) => {
          setText(e.target.value);
          onChange(parseTypedDate(e.target.value, layout) ?? '');
        }}
        onFocus={() => setEditing(true)}
        onBlur={() => {
          setEditing(false);
          // A whole date is shown as the locale writes it.
          if (date !== null) setText(formatTypedDate(date, layout));
        }}
      />
      {fault && (
        <span id={faultId} className="date-field__fault" role="alert">
          {`Not a date. Type it as ${placeholder} or as yyyy-mm-dd.`}
        </span>
      )}
    </>
  );
}
