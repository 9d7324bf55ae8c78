'use strict';
// The bridge through the loopback test host: the real page, the real back-end,
// Chromium as the web view.
const test = require('node:test');
const assert = require('node:assert');
const http = require('http');
const net = require('net');
const crypto = require('crypto');
const { startTestHost, openUnlockedPage } = require('./lib/testhost');
const { until, WAIT_MS } = require('../kit/until');
const { fileBrowser } = require('./lib/file-browser');

const browser = fileBrowser();

test('the bridge through the loopback host', async (t) => {
  const host = await startTestHost();
  t.after(() => host.stop());
  const { page, blocked } = await openUnlockedPage(host.url, { browser, t, unlock: false });
  await page.waitForFunction(() => window.PellomarShell);

  await t.test('the page asks the real back-end through the bridge', async () => {
    // No password stored in a fresh data folder: the lock screen offers to create one.
    await page.waitForFunction(() => document.getElementById('lock-text').textContent.includes('Создайте'));
    const shell = await page.evaluate(() => ({
      settings: window.PellomarShell.settings,
      frozen: Object.isFrozen(window.PellomarShell),
    }));
    assert.strictEqual(shell.settings.bybit_rest, 'http://127.0.0.1:9');
    assert.strictEqual(shell.settings.extra_ca_file, undefined);
    assert.ok(shell.frozen);
  });

  await t.test('a real command answers and an unknown one is rejected with plain text', async () => {
    const r = await page.evaluate(async () => {
      const s = window.PellomarShell;
      const version = await s.invoke('get_app_version');
      await s.invoke('create_password', { password: 'secret1' });
      const set = await s.invoke('is_password_set');
      const wrong = await s.invoke('verify_password', { password: 'nope' });
      // Records handed over as encoded text arrive as values too.
      const trades = await s.invoke('get_trades', {});
      const stats = await s.invoke('get_stats', {});
      const drawings = await s.invoke('get_symbol_drawings', { symbol: 'BTCUSDT' });
      const errors = [];
      for (const [cmd, args] of [['no_such_command', {}], ['get_trade_by_id', {}], ['plugin:window|set_title', { title: 'x' }]]) {
        try { await s.invoke(cmd, args); errors.push('resolved'); } catch (e) { errors.push(typeof e === 'string' ? e : 'not a string'); }
      }
      return { version, set, wrong, trades, statsIsObject: typeof stats === 'object' && stats !== null, drawings, errors };
    });
    assert.deepStrictEqual(r, {
      version: '1.1.9', set: true, wrong: false, trades: [], statsIsObject: true, drawings: null,
      errors: [
        'command no_such_command not found',
        'invalid args `id` for command `get_trade_by_id`: command get_trade_by_id missing required key id',
        'shell operation `window:set_title` is not allowed',
      ],
    });
  });

  await t.test('a text cut inside an emoji keeps its call: the lone half reads as U+FFFD', async () => {
    const back = await page.evaluate(async () => {
      const s = window.PellomarShell;
      // JSON.stringify sends the lone half as the escape \ud83d.
      await s.invoke('save_symbol_drawings', { symbol: 'CUT\uD83D', drawingsJson: '[{"text":"note \uD83D"}]' });
      return s.invoke('get_symbol_drawings', { symbol: 'CUT\uFFFD' });
    });
    assert.strictEqual(back, '[{"text":"note \uFFFD"}]');
  });

  await t.test('events reach listeners in order, after the page said it is ready', async () => {
    const got = await page.evaluate(async (waitMs) => {
      const s = window.PellomarShell;
      const seen = [];
      // Emitted before ready: held by the host, not lost.
      await s.invoke('test:emit', { event: 'shell_probe', payload: { k: 'early' }, count: 2 });
      const unlisten = await s.listen('shell_probe', (p) => seen.push(p.k + p.seq));
      await s.ready();
      await s.invoke('test:emit', { event: 'shell_probe', payload: { k: 'late' }, count: 3 });
      // A list of payloads is taken in turn, round and round.
      await s.invoke('test:emit', { event: 'shell_probe', payloads: [{ k: 'a' }, { k: 'b' }], count: 3 });
      const until = Date.now() + waitMs;
      while (seen.length < 8 && Date.now() < until) await new Promise((r) => setTimeout(r, 10));
      await unlisten();
      await s.invoke('test:emit', { event: 'shell_probe', payload: { k: 'after' }, count: 1 });
      await new Promise((r) => setTimeout(r, 200));
      return seen;
    }, WAIT_MS);
    assert.deepStrictEqual(got, ['early0', 'early1', 'late0', 'late1', 'late2', 'a0', 'b1', 'a2']);
  });

  await t.test('the bridge refuses a wrong token, a foreign origin and another host name', async () => {
    const port = new URL(host.origin).port;
    const upgrade = (pathname, headers) => new Promise((resolve, reject) => {
      const req = http.request({ host: '127.0.0.1', port, path: pathname, headers: Object.assign({
        Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
        'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==',
      }, headers) });
      req.on('upgrade', (res, socket) => { socket.destroy(); resolve(101); });
      req.on('response', (res) => { res.resume(); resolve(res.statusCode); });
      req.on('error', reject);
      req.end();
    });
    const good = '/bridge?token=' + host.token;
    assert.strictEqual(await upgrade(good, {}), 101);
    assert.strictEqual(await upgrade(good, { Origin: host.origin }), 101);
    assert.strictEqual(await upgrade('/bridge?token=' + 'f'.repeat(32), {}), 403);
    assert.strictEqual(await upgrade('/bridge', {}), 403);
    assert.strictEqual(await upgrade(good, { Origin: 'http://evil.example' }), 403);
    assert.strictEqual(await upgrade(good, { Origin: 'null' }), 403);
    assert.strictEqual(await upgrade(good, { Host: `evil.example:${port}` }), 421);
  });

  await t.test('the host survives any frame a client sends and answers each call to its id', async () => {
    const deep = '['.repeat(100000) + ']'.repeat(100000);
    const frames = [
      ['\uFEFF{"id":1,"cmd":"get_app_version"}'],
      ['{"id":2,"cmd":"test:emit","args":{"event":"e","count":"many"}}'],
      ['{"id":3,"cmd":"test:emit","args":{"event":"e","perSecond":{}}}'],
      ['{"id":4,"cmd":"test:emit","args":{"event":"e","payload":' + deep + '}}'],
      ['{"id":5,"cmd":'],
      ['{"id":6,"cmd":"a","cmd":"b"}'],
      ['{"id":7,"cmd":"get_app_version"}', 'binary'],
      ['{"id":8,"cmd":"save_screenshot","args":{"tempPath":"/tmp/pellomar_temp.png"}}'],
      ['{"id":9,"cmd":"take_app_screenshot","args":{}}'],
      ['{"id":10,"cmd":"get_app_version"}'],
      ['{"id":11,"cmd":"test:emit","args":{"event":"e","payloads":[]}}'],
    ];
    const replies = await page.evaluate(async ({ token, frames, waitMs }) => {
      const ws = new WebSocket(`ws://${location.host}/bridge?token=${token}`);
      await new Promise((resolve, reject) => { ws.onopen = resolve; ws.onerror = reject; });
      const got = {};
      ws.onmessage = (m) => {
        const f = JSON.parse(m.data);
        if (f.id !== undefined) got[f.id] = f.ok ? { ok: f.value } : { error: f.error };
      };
      for (const [text, kind] of frames) ws.send(kind === 'binary' ? new TextEncoder().encode(text) : text);
      const until = Date.now() + waitMs;
      while (Object.keys(got).length < frames.length && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
      ws.close();
      return got;
    }, { token: host.token, frames, waitMs: WAIT_MS });
    assert.deepStrictEqual(replies[1], { ok: '1.1.9' });
    assert.deepStrictEqual(replies[2], { error: 'test:emit `count` must be a whole number from 0 up' });
    assert.deepStrictEqual(replies[3], { error: 'test:emit `perSecond` must be a number from 0 up' });
    assert.deepStrictEqual(replies[4], { error: 'bridge message nests deeper than 128 levels' });
    assert.deepStrictEqual(replies[5], { error: 'bridge message is not JSON' });
    assert.deepStrictEqual(replies[6], { error: 'bridge message repeats the key `cmd`' });
    assert.deepStrictEqual(replies[7], { error: 'bridge messages are JSON text frames' });
    assert.match(replies[8].error, /^Ошибка копирования: no display is open/);
    assert.ok(typeof replies[9].error === 'string' && replies[9].error.length > 0, JSON.stringify(replies[9]));
    assert.deepStrictEqual(replies[10], { ok: '1.1.9' });
    assert.deepStrictEqual(replies[11], { error: 'test:emit `payloads` must be a list of one payload or more' });
    assert.strictEqual(host.process.exitCode, null, host.output());
  });

  await t.test('a frame over the host\'s limit closes the bridge; the page\'s bridge connects again', async () => {
    const r = await page.evaluate(async (waitMs) => {
      const s = window.PellomarShell;
      const seen = [];
      await s.listen('after_reconnect', (p) => seen.push(p.seq));
      await s.ready();
      let big;
      try { big = await s.invoke('get_symbol_drawings', { symbol: 'x'.repeat(17 << 20) }); } catch (e) { big = e; }
      const version = await s.invoke('get_app_version');
      // Events flow again: the new connection said "ready" for the page.
      await s.invoke('test:emit', { event: 'after_reconnect', payload: {}, count: 2 });
      const until = Date.now() + waitMs;
      while (seen.length < 2 && Date.now() < until) await new Promise((res) => setTimeout(res, 10));
      return { big, version, seen };
    }, WAIT_MS);
    assert.deepStrictEqual(r, { big: 'the shell bridge is closed', version: '1.1.9', seen: [0, 1] });
  });

  await t.test('a client that stops reading its replies is closed once it falls far behind', async () => {
    const big = JSON.stringify([{ text: 'x'.repeat(1 << 20) }]);
    await page.evaluate((drawingsJson) => window.PellomarShell.invoke('save_symbol_drawings',
      { symbol: 'BIGUSDT', drawingsJson }), big);
    const port = new URL(host.origin).port;
    const socket = await new Promise((resolve, reject) => {
      const req = http.request({ host: '127.0.0.1', port, path: '/bridge?token=' + host.token, headers: {
        Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
        'Sec-WebSocket-Key': crypto.randomBytes(16).toString('base64'),
      } });
      req.on('upgrade', (res, sock) => resolve(sock));
      req.on('response', (res) => reject(new Error('no upgrade: ' + res.statusCode)));
      req.on('error', reject);
      req.end();
    });
    socket.pause();  // reads nothing from here on
    const frame = (text) => {
      const payload = Buffer.from(text);
      const head = Buffer.from([0x81, 0x80 | payload.length]);
      const mask = crypto.randomBytes(4);
      return Buffer.concat([head, mask, payload.map((b, i) => b ^ mask[i % 4])]);
    };
    for (let id = 1; id <= 300; id++) {
      socket.write(frame(JSON.stringify({ id, cmd: 'get_symbol_drawings', args: { symbol: 'BIGUSDT' } })));
    }
    await until('the host to close the client', () => /\[TESTHOST\] a bridge client fell \d+ MiB behind/.test(host.output()));
    // What had already been written reaches the client, then the connection ends.
    let received = 0;
    const ended = new Promise((resolve) => socket.on('close', resolve));
    socket.on('data', (d) => { received += d.length; });
    socket.resume();
    await ended;
    assert.ok(received < 200 * (1 << 20), `${received} bytes received`);
    assert.strictEqual(await page.evaluate(() => window.PellomarShell.invoke('get_app_version')), '1.1.9');
  });

  await t.test('a malformed HTTP request is answered with a 4xx status, not a reset', async () => {
    const port = new URL(host.origin).port;
    const head = `Host: 127.0.0.1:${port}\r\n`;
    const statusOf = (bytes) => new Promise((resolve, reject) => {
      const socket = net.connect(Number(port), '127.0.0.1', () => socket.end(bytes));
      let got = '';
      socket.on('data', (d) => { got += d; });
      socket.on('error', () => resolve(got.split('\r\n')[0] || 'reset'));
      socket.on('close', () => resolve(got.split('\r\n')[0] || 'closed without a status'));
      socket.setTimeout(WAIT_MS, () => reject(new Error('no answer')));
    });
    const cases = [
      [`GET /index.html HTTP/1.1\r\n${head}X-Big: ${'a'.repeat(16 << 10)}\r\n\r\n`, 'HTTP/1.1 431 Request Header Fields Too Large'],
      [`POST /index.html HTTP/1.1\r\n${head}Content-Length: 2000000\r\n\r\n`, 'HTTP/1.1 413 Payload Too Large'],
      [`G(T /index.html HTTP/1.1\r\n${head}\r\n`, 'HTTP/1.1 400 Bad Request'],
      [`GET /index.html HTTP/1.1\r\n${head}Broken header line\r\n\r\n`, 'HTTP/1.1 400 Bad Request'],
      [`POST /index.html HTTP/1.1\r\n${head}Transfer-Encoding: chunked\r\n\r\nzz\r\n\r\n`, 'HTTP/1.1 400 Bad Request'],
      [`GET /index.html HTTP/1.1\r\n${head}Content-Length: 1\r\nContent-Length: 2\r\n\r\nab`, 'HTTP/1.1 400 Bad Request'],
      [`GET /index.html HTTP/1.1\r\n${head}Content-Length: -5\r\n\r\n`, 'HTTP/1.1 400 Bad Request'],
    ];
    for (const [bytes, status] of cases) assert.strictEqual(await statusOf(bytes), status, bytes.slice(0, 60));
    assert.strictEqual(host.process.exitCode, null, host.output());
  });

  assert.deepStrictEqual(blocked, []);
});
