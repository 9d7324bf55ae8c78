'use strict';
// The browser tests' only way off 127.0.0.1: a context given
//   proxy: { server: `http://127.0.0.1:${proxy.port}`, bypass: '127.0.0.1' }
// has Chromium send every other request here, where it is refused and noted.
// (A playwright route would do the same by stopping each of the page's own
// requests in the test's process on the way, which costs both processes.)
const net = require('net');

// A proxy that answers every request with 403 and notes its address in
// `blocked`: 'http://host/path' as asked, 'https://host[:port]' for a tunnel.
async function refusingProxy(blocked) {
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    let head = '';
    socket.on('data', (d) => {
      if (head === null) return;
      head += d.toString('latin1');
      const end = head.indexOf('\r\n');
      if (end < 0 && head.length < 16384) return;
      const [method, target] = head.slice(0, end < 0 ? head.length : end).split(' ');
      head = null;
      if (method === 'CONNECT') blocked.push('https://' + String(target).replace(/:443$/, ''));
      else if (target) blocked.push(target);
      socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  server.unref();
  return {
    port: server.address().port,
    close: () => new Promise((r) => { sockets.forEach((s) => s.destroy()); server.close(() => r()); }),
  };
}

// The context options that send a context's outside requests to `proxy`.
const proxyOptions = (proxy) => ({ server: `http://127.0.0.1:${proxy.port}`, bypass: '127.0.0.1' });

module.exports = { refusingProxy, proxyOptions };
