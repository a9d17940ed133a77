// The test-only front between the conformance suite and the endpoint. The
// suite addresses "localhost:<front port>" and sends no credentials; the
// endpoint admits only Host "127.0.0.1:17845" with the bearer token. The front
// rewrites exactly that one Host value, adds the Authorization header when the
// request has none, and passes everything else (method, path, other Host
// values, Origin, body, the streamed answer, a client hanging up) through
// unchanged, so the endpoint's own gate still judges every request.
import http from 'node:http';

const HOP_BY_HOP = new Set([
  'connection', 'keep-alive', 'proxy-connection', 'proxy-authenticate', 'proxy-authorization',
  'te', 'trailer', 'transfer-encoding', 'upgrade',
]);

function endToEnd(rawHeaders) {
  const out = [];
  for (let i = 0; i < rawHeaders.length; i += 2) {
    if (!HOP_BY_HOP.has(rawHeaders[i].toLowerCase())) out.push(rawHeaders[i], rawHeaders[i + 1]);
  }
  return out;
}

function listen(server, port, host) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve(server.address().port);
    });
  });
}

// Starts the front for the endpoint at 127.0.0.1:<upstreamPort>; answers
// { url, port, close }.
export async function startFront({ upstreamPort, token }) {
  const gateHost = `127.0.0.1:${upstreamPort}`;
  let suiteHost = null;

  const handle = (req, res) => {
    const headers = [];
    let hasAuthorization = false;
    for (const [name, value] of chunk(endToEnd(req.rawHeaders))) {
      const lower = name.toLowerCase();
      if (lower === 'authorization') hasAuthorization = true;
      headers.push(name, lower === 'host' && value === suiteHost ? gateHost : value);
    }
    if (!hasAuthorization) headers.push('Authorization', `Bearer ${token}`);

    const upstream = http.request({
      host: '127.0.0.1', port: upstreamPort, method: req.method, path: req.url,
      headers, agent: false, setHost: false,
    });
    upstream.on('response', (answer) => {
      res.writeHead(answer.statusCode, answer.statusMessage, endToEnd(answer.rawHeaders));
      res.flushHeaders();
      answer.pipe(res);
    });
    upstream.on('error', () => res.destroy());
    // The client hanging up is itself a message (it cancels a modern request).
    res.on('close', () => { if (!res.writableFinished) upstream.destroy(); });
    req.pipe(upstream);
  };

  const servers = [http.createServer(handle)];
  const port = await listen(servers[0], 0, '127.0.0.1');
  // "localhost" may resolve to ::1 first; answer there too when the host has IPv6.
  const v6 = http.createServer(handle);
  try {
    await listen(v6, port, '::1');
    servers.push(v6);
  } catch {
    // no IPv6 loopback here: 127.0.0.1 alone serves "localhost"
  }
  suiteHost = `localhost:${port}`;

  const close = () => Promise.all(servers.map((s) => new Promise((resolve) => {
    s.closeAllConnections();
    s.close(resolve);
  })));
  return { url: `http://${suiteHost}/mcp`, port, close };
}

function* chunk(flat) {
  for (let i = 0; i < flat.length; i += 2) yield [flat[i], flat[i + 1]];
}
