// The page's one element builder. Texts always go in as text, never as markup:
// they often carry exchange or back-end data.

// el('button', { className: 'btn', text: 'OK', on: { click: fn } }, [child, 'text', null])
// props: text, className (empty leaves it out), style (text or object), dataset, on (event → handler);
// any other key is an attribute (true sets it empty, false/null/undefined leave it out).
function el(tag, props, children) {
  const node = globalThis.document.createElement(tag);
  for (const [k, v] of Object.entries(props || {})) {
    if (k === 'text') node.textContent = v === undefined || v === null ? '' : String(v);
    else if (k === 'className') { if (v) node.className = v; }
    else if (k === 'style') {
      if (typeof v === 'string') node.style.cssText = v;
      else Object.assign(node.style, v);
    } else if (k === 'dataset') Object.assign(node.dataset, v);
    else if (k === 'on') {
      for (const [type, fn] of Object.entries(v || {})) node.addEventListener(type, fn);
    } else if (v === true) node.setAttribute(k, '');
    else if (v !== false && v !== null && v !== undefined) node.setAttribute(k, String(v));
  }
  for (const c of children || []) {
    if (c === null || c === undefined || c === false) continue;
    node.appendChild(typeof c === 'object' ? c : globalThis.document.createTextNode(String(c)));
  }
  return node;
}

const Dom = { el };

export { Dom };
