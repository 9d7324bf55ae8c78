'use strict';
// How long a large bridge reply takes to reach the page of the test harness:
// the same JSON text (about 12 MB, the size of a 10,000-trade journal)
// returned by playwright's binding, and fetched from a loopback HTTP server,
// each then parsed in the page; alternated, `--rounds N` (2) of each.
//   node bench/page/harness-reply.js [--rounds N]
const http = require('http');
const { launchBrowser } = require('../../tests/browser/lib/chromium');

async function main() {
  const i = process.argv.indexOf('--rounds');
  const rounds = i > 0 ? Number(process.argv[i + 1]) : 2;
  const text = JSON.stringify({ ok: true, value: Array.from({ length: 200000 }, (_, k) => ({ k, s: 'abcdefghij'.repeat(4) })) });
  const server = http.createServer((req, res) => { res.writeHead(200, { 'Content-Type': 'application/json' }); res.end(text); });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}/`;
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext();
    // As the harness does: every request passes its route.
    await context.route('**/*', (route) => route.continue());
    await context.exposeBinding('reply', async () => text);
    const page = await context.newPage();
    await page.goto(url);
    console.log(`reply ${(text.length / 1e6).toFixed(1)} MB`);
    for (let r = 0; r < rounds; r++) {
      const binding = await page.evaluate(async () => { const t = performance.now(); JSON.parse(await window.reply()); return performance.now() - t; });
      const fetched = await page.evaluate(async (u) => { const t = performance.now(); JSON.parse(await (await fetch(u)).text()); return performance.now() - t; }, url);
      console.log(`round ${r + 1}: binding ${(binding / 1000).toFixed(2)} s, fetch ${(fetched / 1000).toFixed(2)} s`);
    }
  } finally {
    await browser.close();
    server.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
