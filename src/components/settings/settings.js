// Settings dialog: only opening and closing the frame are built so far.
var SettingsApp = {
  init() { return Promise.resolve(); },
  open() { document.getElementById('settings-modal').classList.remove('section-hidden'); },
  close() { document.getElementById('settings-modal').classList.add('section-hidden'); },
  getActiveExchange() { return null; },
  isAutoSync() { return false; },
  initPasswordChange() {},
};
