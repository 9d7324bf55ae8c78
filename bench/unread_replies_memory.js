// Resident memory of the test host while a bridge client sends 300 calls
// whose replies are 1 MiB each and reads none of them. Usage:
//   node --experimental-websocket bench/unread_replies_memory.js build/pellomar-testhost
const http = require('http'); const fs = require('fs'); const { spawn } = require('child_process');
const path = require('path'); const os = require('os'); const crypto = require('crypto');
const kib = (pid, field) => Number(new RegExp(field + ':\\s+(\\d+)').exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
const frame = (text) => {
  const payload = Buffer.from(text);
  const mask = crypto.randomBytes(4);
  return Buffer.concat([Buffer.from([0x81, 0x80 | payload.length]), mask, payload.map((b, i) => b ^ mask[i % 4])]);
};
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'unread-'));
fs.mkdirSync(dir + '/data', { mode: 0o700 });
const host = spawn(process.argv[2], ['--data-dir', dir + '/data']);
let out = '';
host.stderr.on('data', (d) => { out += d; });
host.stdout.on('data', (d) => {
  out += d; const m = /PELLOMAR_TESTHOST (\S+)/.exec(out); if (!m || host.started) return; host.started = true;
  const u = new URL(m[1]); const token = u.searchParams.get('token');
  const ws = new WebSocket(`ws://${u.host}/bridge?token=${token}`);
  const drawingsJson = JSON.stringify([{ text: 'x'.repeat(1 << 20) }]);
  ws.onopen = () => ws.send(JSON.stringify({ id: 1, cmd: 'save_symbol_drawings', args: { symbol: 'BIGUSDT', drawingsJson } }));
  ws.onmessage = () => {
    const before = kib(host.pid, 'VmRSS');
    const req = http.request({ host: u.hostname, port: u.port, path: '/bridge?token=' + token, headers: {
      Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': crypto.randomBytes(16).toString('base64') } });
    req.on('upgrade', (res, socket) => {
      socket.pause();
      for (let id = 1; id <= 300; id++) socket.write(frame(JSON.stringify({ id, cmd: 'get_symbol_drawings', args: { symbol: 'BIGUSDT' } })));
      setTimeout(() => {
        console.log('VmRSS before kB:', before, 'after 15 s kB:', kib(host.pid, 'VmRSS'), 'VmHWM kB:', kib(host.pid, 'VmHWM'));
        console.log('closed the client:', /fell \d+ MiB behind/.test(out));
        host.kill(); fs.rmSync(dir, { recursive: true, force: true }); process.exit(0);
      }, 15000);
    });
    req.end();
  };
});
