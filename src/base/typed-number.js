// The page's one reader of a number the trader typed. Traders here type with
// Russian and European layouts, so a decimal comma reads as a point, and
// "1 000" (blanks between groups of three digits, as Russian writes thousands)
// reads 1000. Nothing else is guessed at: an exponent ("1e3"), a second
// separator ("1,000.5", "1.2.3"), letters or stray signs make the text not a
// number, so a field never silently yields a figure the trader did not mean.

// Blanks a text may group thousands with: space, no-break space, narrow no-break space.
const GROUPED = /^-?\d{1,3}(?:[ \u00a0\u202f]\d{3})+(?:[.,]\d*)?$/;
const PLAIN = /^-?(?:\d+[.,]?\d*|[.,]\d+)$/;

// The number a text reads as, or NaN; a finite number passes as it is
// (stored values), so callers need not tell stored from typed.
function read(text) {
  if (typeof text === 'number') return Number.isFinite(text) ? text : NaN;
  if (typeof text !== 'string') return NaN;
  // U+2212 is the minus the page itself writes ("−100").
  let t = text.trim().replace(/^\u2212/, '-');
  if (GROUPED.test(t)) t = t.replace(/[ \u00a0\u202f]/g, '');
  else if (!PLAIN.test(t)) return NaN;
  const n = Number(t.replace(',', '.'));
  return Number.isFinite(n) ? n : NaN;
}

// A stored record's figure (a trade's price, volume, fee, funding): what
// `read` makes of it, 0 where it reads as no number. Every area reads a
// record's figures with it, so one record shows the same everywhere.
function figure(v) {
  const n = read(v);
  return Number.isNaN(n) ? 0 : n;
}

function isBlank(text) {
  return text === null || text === undefined || String(text).trim() === '';
}

// A field's text as {value, blank, bad}: `value` the number when it reads
// and `ok(value)` holds, else NaN. A blank field is not bad (it is being
// typed into), but gives no value either. The field is marked when bad.
function field(input, ok) {
  const text = input ? input.value : '';
  const blank = isBlank(text);
  const n = read(text);
  const good = !blank && !Number.isNaN(n) && (!ok || ok(n));
  const bad = !blank && !good;
  if (input) mark(input, bad);
  return { value: good ? n : NaN, blank, bad };
}

function mark(input, bad) {
  if (input && input.setAttribute) input.setAttribute('aria-invalid', bad ? 'true' : 'false');
}

// Attributes of a text field for typed numbers: the decimal keypad where
// there is one, and no browser number parsing (a number field holding
// "0,5" reports an empty value in WebKit).
const FIELD_ATTRS = Object.freeze({ type: 'text', inputmode: 'decimal', autocomplete: 'off', spellcheck: 'false' });

const TypedNumber = Object.freeze({ read, figure, isBlank, field, mark, FIELD_ATTRS });

export { TypedNumber };
