// Page script of the capture run (after lib/page-kit.js): past the lock
// screen of a first start, "Экспорт PNG" as the user clicks it, the preview's
// picture, then "Сохранить", whose native save dialog the test answers.
const out = {};
try {
  out.unlocked = await createPassword();
  const toasts = () => [...document.querySelectorAll('.toast')].map((el) => el.textContent);

  document.getElementById('exportBtn').click();
  const overlay = () => document.getElementById('app-screenshot-overlay');
  out.previewShown = await until(() => overlay() && overlay().style.display === 'flex');
  const img = document.getElementById('app-screenshot-img');
  await img.decode();
  const box = img.getBoundingClientRect();
  out.preview = { width: img.naturalWidth, height: img.naturalHeight, shownWidth: box.width, shownHeight: box.height };
  out.tempPath = overlay().dataset.tempPath;
  // The data URL's bytes, told by their count and a checksum (the whole
  // picture would make the printed line too long to read back whole).
  const prefix = 'data:image/png;base64,';
  out.dataUrlPrefix = img.src.startsWith(prefix);
  const bytes = atob(img.src.slice(prefix.length));
  let sum = 0;
  for (let i = 0; i < bytes.length; i++) sum = (Math.imul(sum, 31) + bytes.charCodeAt(i)) >>> 0;
  out.dataUrlBytes = { length: bytes.length, sum };

  document.getElementById('app-screenshot-save').click();
  out.saved = await until(() => toasts().includes('Файл успешно сохранен!'));
  out.previewHidden = overlay().style.display === 'none';
  out.toasts = toasts();
} catch (e) {
  out.error = String(e && e.stack || e);
}
return out;
