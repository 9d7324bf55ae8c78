'use strict';
/*
 * Shared helper for browser tests: Debian's Chromium through playwright-core,
 * plus a tiny static file server on 127.0.0.1.
 *
 *   const { launchChromium, serveStatic, REPO_ROOT } = require('../lib/chromium');
 *
 *   const server = await serveStatic({ '/src': path.join(REPO_ROOT, 'src'),
 *                                      '/harness': __dirname + '/harness' });
 *   // server.url -> 'http://127.0.0.1:PORT'; server.close() -> Promise
 *
 *   const browser = await launchChromium({ viewport: { width: 800, height: 600 } });
 *   const page = await browser.newPage();     // a playwright Page
 *   await page.goto(server.url + '/harness/chart.html');
 *   await browser.close();                    // also removes the profile dir
 *
 * launchChromium(options): headless /usr/bin/chromium (override with
 * PELLOMAR_CHROMIUM), fresh temporary user-data dir, no sandbox (tests run as
 * root), no GPU, no background network traffic. `options` are passed on to
 * playwright's launchPersistentContext (viewport, deviceScaleFactor, ...);
 * `options.args` are appended to the fixed flags. Returns the BrowserContext,
 * with `userDataDir` set to its profile folder (every Chromium process of the
 * launch carries it on its command line, which lets a benchmark find them).
 *
 * launchBrowser(): a playwright Browser for a test file's shared browser
 * (see file-browser.js); its contexts start empty. It is Debian's headless
 * shell of the same Chromium (/usr/bin/chromium-headless-shell, or
 * PELLOMAR_CHROMIUM): the same engine without the browser's own window
 * compositing, so a context with a page load costs about a third of the CPU
 * time. The benchmarks keep the full browser (launchChromium).
 *
 * serveStatic(mounts, texts): GET/HEAD only, URL prefix -> folder; paths that
 * leave a folder are refused. `texts` (optional): exact path -> function of
 * the query (URLSearchParams) giving the JSON text to answer (or
 * { type, text } for another type), or anything else for a 404. Listens on
 * an ephemeral port of 127.0.0.1 only.
 */
const fs = require('fs');
const os = require('os');
const path = require('path');
const http = require('http');

const REPO_ROOT = path.resolve(__dirname, '..', '..', '..');
const CHROMIUM = process.env.PELLOMAR_CHROMIUM || '/usr/bin/chromium';
const HEADLESS_SHELL = process.env.PELLOMAR_CHROMIUM || '/usr/bin/chromium-headless-shell';

const FLAGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  // Chromium's own calls home (form field votes) would reach the tests'
  // refusing proxy beside the page's requests.
  '--disable-features=AutofillServerCommunication',
];

function launchBrowser() {
  const { chromium } = require('playwright-core');
  return chromium.launch({ executablePath: HEADLESS_SHELL, headless: true, args: FLAGS });
}

async function launchChromium(options = {}) {
  const { chromium } = require('playwright-core');
  const { args = [], ...rest } = options;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'pellomar-chromium-'));
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: [...FLAGS, ...args],
      ...rest,
    });
  } catch (err) {
    fs.rmSync(profile, { recursive: true, force: true });
    throw err;
  }
  context.userDataDir = profile;
  const close = context.close.bind(context);
  context.close = async () => {
    try { await close(); } finally { fs.rmSync(profile, { recursive: true, force: true }); }
  };
  return context;
}

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.json': 'application/json', '.png': 'image/png',
  '.svg': 'image/svg+xml', '.mp3': 'audio/mpeg', '.wav': 'audio/wav', '.woff2': 'font/woff2',
};

function resolveMounted(mounts, urlPath) {
  // Longest prefix first, so '/src/x' wins over '/'.
  const prefixes = Object.keys(mounts).sort((a, b) => b.length - a.length);
  for (const prefix of prefixes) {
    const bare = prefix.replace(/\/+$/, '');
    if (urlPath !== bare && !urlPath.startsWith(bare + '/')) continue;
    const root = path.resolve(mounts[prefix]);
    const file = path.resolve(root, '.' + urlPath.slice(bare.length));
    if (file !== root && !file.startsWith(root + path.sep)) return null;
    return file;
  }
  return null;
}

function serveStatic(mounts, texts = {}) {
  const server = http.createServer((req, res) => {
    if (req.method !== 'GET' && req.method !== 'HEAD') { res.writeHead(405).end(); return; }
    let url, urlPath;
    try {
      url = new URL(req.url, 'http://x');
      urlPath = decodeURIComponent(url.pathname);
    } catch {
      res.writeHead(400).end(); return;
    }
    if (Object.hasOwn(texts, urlPath)) {
      const answer = texts[urlPath](url.searchParams);
      const { type, text } = typeof answer === 'string' ? { type: 'application/json', text: answer } : (answer || {});
      if (typeof text !== 'string') { res.writeHead(404).end(); return; }
      res.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-store' }).end(req.method === 'HEAD' ? '' : text);
      return;
    }
    let file = resolveMounted(mounts, urlPath);
    if (file && fs.existsSync(file) && fs.statSync(file).isDirectory()) file = path.join(file, 'index.html');
    if (!file || !fs.existsSync(file)) { res.writeHead(404).end(); return; }
    const body = fs.readFileSync(file);
    res.writeHead(200, {
      'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
      'Content-Length': body.length,
      'Cache-Control': 'no-store',
    });
    res.end(req.method === 'HEAD' ? undefined : body);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}`,
        close: () => new Promise((r) => server.close(() => r())),
      });
    });
  });
}

module.exports = { launchChromium, launchBrowser, serveStatic, REPO_ROOT, CHROMIUM_FLAGS: FLAGS };
