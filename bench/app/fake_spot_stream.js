'use strict';
// A Binance spot kline stream on 127.0.0.1 for the window benches: the
// combined stream (`/stream?streams=btcusdt@kline_1h/btcusdt@kline_1m/...`)
// over a plain WebSocket, each stream's running candle sent every
// `everyMs` (the exchange's own pace for klines is 2 s), priced from the
// fake exchange's one-minute candles. Pings are answered; a close ends the
// connection.
//   const spot = await startSpotStream(fake); ...; spot.url; spot.sent; await spot.close()
const crypto = require('crypto');
const http = require('http');

const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

function frame(opcode, payload) {
  const body = Buffer.from(payload);
  const head = body.length < 126 ? Buffer.from([0x80 | opcode, body.length])
    : body.length < 65536 ? Buffer.from([0x80 | opcode, 126, body.length >> 8, body.length & 255])
      : (() => { const b = Buffer.alloc(10); b[0] = 0x80 | opcode; b[1] = 127; b.writeBigUInt64BE(BigInt(body.length), 2); return b; })();
  return Buffer.concat([head, body]);
}

// The client's frames (masked), as { opcode, payload } once each is whole.
function reader(onFrame) {
  let buf = Buffer.alloc(0);
  return (chunk) => {
    buf = Buffer.concat([buf, chunk]);
    for (;;) {
      if (buf.length < 2) return;
      const opcode = buf[0] & 15, masked = buf[1] & 128;
      let len = buf[1] & 127, at = 2;
      if (len === 126) { if (buf.length < 4) return; len = buf.readUInt16BE(2); at = 4; }
      else if (len === 127) { if (buf.length < 10) return; len = Number(buf.readBigUInt64BE(2)); at = 10; }
      const maskAt = at;
      if (masked) at += 4;
      if (buf.length < at + len) return;
      const payload = Buffer.from(buf.subarray(at, at + len));
      if (masked) for (let i = 0; i < len; i++) payload[i] ^= buf[maskAt + (i % 4)];
      buf = buf.subarray(at + len);
      onFrame(opcode, payload);
    }
  };
}

const SECONDS = { '1m': 60, '5m': 300, '15m': 900, '30m': 1800, '1h': 3600, '2h': 7200, '4h': 14400, '1d': 86400, '1w': 604800 };

async function startSpotStream(fake, { everyMs = 2000 } = {}) {
  const sockets = new Set();
  const out = { sent: 0, connections: 0 };
  const server = http.createServer((req, res) => { res.writeHead(404); res.end(); });
  server.on('upgrade', (req, socket) => {
    const key = req.headers['sec-websocket-key'];
    const url = new URL(req.url, 'http://127.0.0.1');
    if (!key || url.pathname !== '/stream') { socket.destroy(); return; }
    const accept = crypto.createHash('sha1').update(key + GUID).digest('base64');
    socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
      `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
    out.connections++;
    sockets.add(socket);
    const streams = (url.searchParams.get('streams') || '').split('/').map((s) => /^([a-z0-9]+)@kline_(\w+)$/.exec(s)).filter(Boolean);
    // Spread over the period, as the exchange's messages are.
    let i = 0;
    const step = Math.max(5, everyMs / Math.max(1, streams.length));
    const timer = setInterval(() => {
      if (!streams.length) return;
      const [name, lower, tf] = streams[i++ % streams.length];
      const symbol = lower.toUpperCase();
      const len = (SECONDS[tf] || 60) * 1000, now = Date.now();
      const t = Math.floor(now / len) * len;
      const close = fake.price(symbol, Math.floor(now / 60000) * 60000);
      const open = fake.price(symbol, t);
      if (!(close > 0) || !(open > 0)) return;
      const k = { t, T: t + len - 1, s: symbol, i: tf, o: String(open), c: String(close), h: String(Math.max(open, close) * 1.001),
        l: String(Math.min(open, close) * 0.999), v: '10', q: String(10 * close), x: false };
      socket.write(frame(1, JSON.stringify({ stream: name, data: { e: 'kline', E: now, s: symbol, k } })));
      out.sent++;
    }, step);
    const end = () => { clearInterval(timer); sockets.delete(socket); socket.destroy(); };
    socket.on('data', reader((opcode, payload) => {
      if (opcode === 9) socket.write(frame(10, payload));
      else if (opcode === 8) { socket.write(frame(8, payload)); end(); }
    }));
    socket.on('close', end);
    socket.on('error', end);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  out.url = `ws://127.0.0.1:${server.address().port}`;
  out.close = () => new Promise((r) => { for (const s of sockets) s.destroy(); server.close(r); });
  return out;
}

module.exports = { startSpotStream };
