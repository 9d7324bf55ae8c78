// Peak memory of the test host while manual_update reads an endless chunked
// answer from a loopback release server (cut at the 256 MiB limit). Usage:
//   node --experimental-websocket bench/update_download_memory.js build/pellomar-testhost
const http = require('http'); const fs = require('fs'); const { spawn } = require('child_process');
const path = require('path'); const os = require('os');
// Any key will do: the download is refused by its size before a signature is read.
const key = Buffer.from('untrusted comment: k\n' + Buffer.concat([Buffer.from('Ed'), Buffer.alloc(40, 1)]).toString('base64') + '\n').toString('base64');
const chunk = Buffer.alloc(1 << 20, 7);
const srv = http.createServer((req, res) => {
  res.writeHead(200, { 'content-type': 'application/octet-stream' });
  res.write(Buffer.concat([Buffer.from('\x7fELF', 'latin1'), Buffer.alloc(1020)]));
  const pump = () => { while (res.write(chunk)) {} };
  res.on('drain', pump); pump();
  req.on('close', () => res.destroy());
});
srv.listen(0, '127.0.0.1', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'memh-'));
  fs.mkdirSync(dir + '/data', { mode: 0o700 }); fs.mkdirSync(dir + '/run', { mode: 0o700 });
  const host = spawn(process.argv[2], ['--data-dir', dir + '/data', '--update-key', key], { env: Object.assign({}, process.env, { XDG_RUNTIME_DIR: dir + '/run' }) });
  let out = '';
  host.stdout.on('data', (d) => {
    out += d; const m = /PELLOMAR_TESTHOST (\S+)/.exec(out); if (!m || host.started) return; host.started = true;
    const u = new URL(m[1]);
    const ws = new WebSocket(`ws://${u.host}/bridge?token=${u.searchParams.get('token')}`);
    ws.onopen = () => ws.send(JSON.stringify({ id: 1, cmd: 'manual_update', args: { url: `http://127.0.0.1:${srv.address().port}/x`, signature: 'c2ln' } }));
    ws.onmessage = (msg) => {
      const f = JSON.parse(msg.data); if (f.id !== 1) return;
      const hwm = /VmHWM:\s+(\d+)/.exec(fs.readFileSync(`/proc/${host.pid}/status`, 'utf8'))[1];
      console.log('reply:', JSON.stringify(f).slice(0, 160)); console.log('VmHWM kB:', hwm);
      host.kill(); srv.close(); fs.rmSync(dir, { recursive: true, force: true }); process.exit(0);
    };
  });
});
