// The window's visibility: a hidden window tells the back-end, stops the
// screener and pauses every chart; shown again (or focused while the page
// still thinks itself hidden, when a shell missed the event) it resumes them
// and the trade view loads what the hidden window missed. One chart or area
// that fails must not keep the others paused or running.

// `deps`: `doc` (the document), `invoke` (the bridge's command), `onFocusChanged`
// (the window's focus events; answers a promise), `screener` ({ stop, resume }),
// `tradeView` ({ resume }), `forEachChart(fn)` (every chart shown).
export function createVisibility({ doc, invoke, onFocusChanged, screener, tradeView, forEachChart }) {
  let hidden = false;

  const guarded = (fn) => {
    try {
      fn();
    } catch (e) {
      console.error('[VISIBILITY]', e);
    }
  };

  function pauseAll() {
    if (hidden) return;
    hidden = true;
    console.log('[VISIBILITY] Окно скрыто → пауза всех графиков');
    invoke('set_window_active', { active: false }).catch((e) => {
      console.warn('[VISIBILITY] Не удалось сообщить бэкенду о скрытии окна:', e);
    });
    guarded(() => screener.stop());
    forEachChart((chart) => guarded(() => chart.pause()));
  }

  function resumeAll() {
    if (!hidden) return;
    hidden = false;
    console.log('[VISIBILITY] Окно показано → resume всех графиков');
    invoke('set_window_active', { active: true }).catch(() => {});
    guarded(() => screener.resume());
    forEachChart((chart) => guarded(() => chart.resume()));
    guarded(() => tradeView.resume());
  }

  // Starts following the window; answers the focus subscription's promise.
  function start() {
    invoke('set_window_active', { active: true }).catch(() => {});
    console.log('[VISIBILITY] Принудительно установлена активность: true');
    doc.addEventListener('visibilitychange', () => {
      if (doc.hidden) pauseAll();
      else resumeAll();
    });
    const subscribed = onFocusChanged((focused) => {
      if (focused && hidden && !doc.hidden) {
        console.log('[VISIBILITY] Корректировка: окно в фокусе, снимаем паузу');
        resumeAll();
      }
    }).catch((e) => {
      console.warn('[VISIBILITY] Не удалось подписаться на фокус окна:', e);
    });
    console.log('[VISIBILITY] Менеджер активности окна инициализирован');
    return subscribed;
  }

  return Object.freeze({ start, isHidden: () => hidden });
}
