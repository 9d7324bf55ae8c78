// Page script of the typed-risk run: past the lock screen to the calculator,
// then, for each text the test types into the risk field with real keys,
// the field's text, its mark and the position card's results. The page says
// on its console when the field is ready for the next text ("PELLOMAR_TYPE i",
// the field focused and its text selected, so the keys replace it).
// Runs after lib/page-kit.js.
const out = { rows: [] };
try {
  out.unlocked = await createPassword();
  const field = document.getElementById('riskPercentInput');
  const figures = () => ['resStop', 'resRisk', 'resAmount'].map((id) => document.getElementById(id).textContent).join(' / ');
  out.start = figures();
  const texts = ['0,5', '0.5', '1 000', '1e3', '', 'abc'];
  for (let i = 0; i < texts.length; i++) {
    field.focus();
    field.select();
    const before = field.value;
    console.log('PELLOMAR_TYPE ' + i);
    // The keys arrive one by one; the row is read once the whole text is in
    // (an empty text: once the selected one was deleted).
    // A bound, so a field that never shows the text (a number field holding
    // "0,5" reports an empty value) gives a row rather than a stalled run.
    const typed = await until(() => (texts[i] === '' ? field.value === '' && before !== '' : field.value === texts[i]), 20000);
    // The position card's cool-down (30 ms) is a page timer set before this one.
    await sleep(60);
    out.rows.push({ text: texts[i], typed, value: field.value, marked: field.getAttribute('aria-invalid') === 'true',
      figures: figures(), stored: state.get('riskPercent') });
  }
} catch (e) {
  out.error = String(e && e.stack || e);
}
// The window closes once the result is out.
await window.PellomarShell.invoke('test:close', { delayMs: 1000 });
return out;
