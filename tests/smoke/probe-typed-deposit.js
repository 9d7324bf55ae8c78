// Page script of the typed-deposit run: past the lock screen to the
// calculator, then, for each text the test types into the deposit field with
// real keys, the field's text, the stored deposit, the field's mark, the
// position card's results and the size the chart's position calculator
// gives (entry 100, stop 98). Before each text the deposit is set back to
// 1000; the page says when the field is ready ("PELLOMAR_TYPE i", the field
// focused and its text selected, so the keys replace it).
// Runs after lib/page-kit.js.
const out = { rows: [] };
try {
  out.unlocked = await createPassword();
  const field = document.getElementById('depositInput');
  const figures = () => ['resStop', 'resRisk', 'resAmount'].map((id) => document.getElementById(id).textContent).join(' / ');
  // The page's own chart calculator, the trade view's.
  const chartSize = () => {
    PositionCalc.placeMarkers({ entry: { time: 1, price: 100 }, stop: { time: 1, price: 98 } });
    return PositionCalc.calc.positionUSDT;
  };
  const texts = ['1234,56', '1 000,25', '999,99', '2500,5', '0,5', '1e3', '', '99999999999999999999999'];
  for (let i = 0; i < texts.length; i++) {
    field.focus();
    field.value = '1000';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    field.select();
    // The position card's cool-down (30 ms) after the reset.
    await sleep(60);
    console.log('PELLOMAR_TYPE ' + i);
    // The keys arrive one by one; the row is read once the whole text is in
    // (an empty text: once the selected one was deleted). A bound, so a
    // field rewritten under the keys gives a row rather than a stalled run.
    const typed = await until(() => field.value === texts[i], 20000);
    await sleep(60);
    out.rows.push({ text: texts[i], typed, value: field.value, stored: JSON.parse(localStorage.getItem('orbanex')).deposit,
      marked: field.getAttribute('aria-invalid') === 'true', figures: figures(), chart: chartSize() });
  }
} catch (e) {
  out.error = String(e && e.stack || e);
}
// The window closes once the result is out.
await window.PellomarShell.invoke('test:close', { delayMs: 1000 });
return out;
