// Trade view timeframe bar: the pinned timeframes' buttons above the single
// chart, and the menu of every timeframe whose stars pin and unpin them
// (kept in `td_pinned_tfs`). One part of the trade view.
import { Dom } from '../base/dom.js';
import { LocalStore } from '../base/local-store.js';
import { timeframes, readPinned } from './candle-rules.js';

const { el } = Dom;
const byId = (id) => (globalThis.document ? globalThis.document.getElementById(id) : null);

// `view`: { parts: { data (its timeframe and setTf), grid (its menu) } }.
export function createTfBar(view) {
  const parts = view.parts;
  let menuCloser = null;

  const part = {
    render() {
      const bar = byId('td-tf-toolbar');
      if (!bar) return;
      const doc = globalThis.document;
      bar.textContent = '';
      const pinned = readPinned(LocalStore.get('td_pinned_tfs'));
      for (const t of pinned) {
        bar.appendChild(el('button', {
          type: 'button', className: 'td-tf-btn' + (t === parts.data.tf() ? ' active' : ''), dataset: { tf: t }, text: t,
          on: { click: () => parts.data.setTf(t) },
        }));
      }
      // A timeframe picked from the menu and not pinned is named on the menu's
      // button, which is then the one marked: some button always says what is shown.
      const current = parts.data.tf();
      const unpinned = !pinned.includes(current);
      const more = el('button', {
        type: 'button', className: 'td-tf-btn td-tf-more' + (unpinned ? ' active' : ''), title: 'Все таймфреймы',
        dataset: unpinned ? { tf: current } : {}, text: unpinned ? current + ' ⋯' : '⋯',
      });
      bar.appendChild(more);
      const menu = el('div', { className: 'td-tf-menu section-hidden' });
      const star = (t) => {
        const on = pinned.includes(t);
        return el('span', { className: 'td-tf-star', text: on ? '★' : '☆', title: on ? 'Убрать из панели' : 'Закрепить на панели', on: { click: (e) => {
          e.stopPropagation();
          const list = readPinned(LocalStore.get('td_pinned_tfs'));
          const i = list.indexOf(t);
          if (i >= 0) list.splice(i, 1); else list.push(t);
          LocalStore.setJSON('td_pinned_tfs', list);
          part.render();
          const again = bar.querySelector('.td-tf-menu');
          if (again) again.classList.remove('section-hidden');
        } } });
      };
      for (const t of timeframes().list) {
        menu.appendChild(el('div', { className: 'td-tf-menu-item' + (t === current ? ' active' : ''), dataset: { tf: t } }, [
          el('span', { className: 'td-tf-menu-label', text: t, on: { click: (e) => {
            e.stopPropagation(); menu.classList.add('section-hidden'); parts.data.setTf(t);
          } } }),
          star(t),
        ]));
      }
      bar.appendChild(menu);
      more.addEventListener('click', (e) => { e.stopPropagation(); menu.classList.toggle('section-hidden'); });
      if (!menuCloser && doc) {
        menuCloser = () => {
          const m = globalThis.document.querySelector('#td-tf-toolbar .td-tf-menu');
          if (m) m.classList.add('section-hidden');
        };
        doc.addEventListener('click', menuCloser);
      }
      parts.grid.renderMenu();
    },
  };
  return part;
}
