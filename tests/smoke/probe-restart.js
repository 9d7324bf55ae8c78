// Page script of the second smoke run: what the first run left in localStorage.
const marker = localStorage.getItem('smoke_marker');
await window.PellomarShell.invoke('test:close', { delayMs: 300 });
return { marker };
