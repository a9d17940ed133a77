// The stand-in web service at https://kinetrope.app (127.0.0.1:443): the
// stand-in browser asks it for a code bound to the sign-in challenge, and the
// page trades that code and its verifier for a session. It also keeps the
// signed-in user's cloud projects in memory (GET /api/projects, PUT
// /api/projects/{id}), for the access tokens it issued. CORS is answered for
// the app's own page origin only.
import { createServer } from 'node:https';
import { createHash, randomBytes } from 'node:crypto';

const PAGE_ORIGIN = 'kinetrope://localhost';

function session(userId) {
  return {
    accessToken: `access-${randomBytes(12).toString('hex')}`,
    refreshToken: `refresh-${randomBytes(12).toString('hex')}`,
    expiresAt: Date.now() + 3600 * 1000,
    user: { id: userId, email: 'e2e@example.test' },
  };
}

export async function startStandinService({ cert, key, port = 443, host = '127.0.0.1' }) {
  const challenges = new Map(); // code -> challenge
  const refreshTokens = new Set();
  const issued = [];
  const handoffs = [];
  const accessTokens = new Set();
  const cloudProjects = new Map(); // id -> {id, name, updatedAt, animation}
  const cloudRequests = [];
  const issueSession = (userId) => {
    const s = session(userId);
    accessTokens.add(s.accessToken);
    refreshTokens.add(s.refreshToken);
    return s;
  };

  const server = createServer({ cert, key }, (req, res) => {
    const origin = req.headers.origin;
    const cors = origin === PAGE_ORIGIN
      ? { 'Access-Control-Allow-Origin': PAGE_ORIGIN, Vary: 'Origin' }
      : {};
    const answer = (status, body) => {
      res.writeHead(status, { ...cors, 'Content-Type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    if (req.method === 'OPTIONS') {
      res.writeHead(204, {
        ...cors,
        'Access-Control-Allow-Methods': 'GET, PUT, POST',
        'Access-Control-Allow-Headers': 'Authorization, Content-Type',
        'Access-Control-Max-Age': '600',
      });
      res.end();
      return;
    }
    let text = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => { text += chunk; });
    req.on('end', () => {
      let body;
      try {
        body = JSON.parse(text || '{}');
      } catch {
        return answer(400, { error: 'bad json' });
      }
      if (req.method === 'POST' && req.url === '/standin/issue-code') {
        if (!/^[0-9a-f]{64}$/.test(body.challenge ?? '')) return answer(400, { error: 'bad challenge' });
        const code = `code${randomBytes(8).toString('hex')}`;
        challenges.set(code, body.challenge);
        issued.push({ code, challenge: body.challenge });
        res.writeHead(200, { 'Content-Type': 'text/plain' });
        res.end(code);
        return;
      }
      if (req.method === 'POST' && req.url === '/api/auth/handoff') {
        const expected = challenges.get(body.code);
        const seen = typeof body.verifier === 'string'
          ? createHash('sha256').update(body.verifier).digest('hex') : null;
        const ok = expected !== undefined && seen === expected;
        handoffs.push({ origin, ok, code: body.code });
        if (!ok) return answer(403, { error: 'unknown code or wrong verifier' });
        challenges.delete(body.code);
        return answer(200, issueSession('e2e-user'));
      }
      if (req.method === 'POST' && req.url === '/api/auth/refresh') {
        if (!refreshTokens.delete(body.refreshToken)) return answer(401, { error: 'unknown refresh token' });
        return answer(200, issueSession('e2e-user'));
      }
      const project = /^\/api\/projects\/([^/?#]+)$/.exec(req.url);
      if (req.url === '/api/projects' || project) {
        const bearer = /^Bearer (\S+)$/.exec(req.headers.authorization ?? '')?.[1];
        const authorized = bearer !== undefined && accessTokens.has(bearer);
        cloudRequests.push({ method: req.method, url: req.url, origin, authorized });
        if (!authorized) return answer(401, { error: 'not signed in' });
        if (req.method === 'GET' && !project) {
          return answer(200, {
            projects: [...cloudProjects.values()].map(({ id, name, updatedAt }) => ({ id, name, updatedAt })),
          });
        }
        if (req.method === 'PUT' && project) {
          let id;
          try {
            id = decodeURIComponent(project[1]);
          } catch {
            return answer(400, { error: 'bad project id' });
          }
          if (typeof body.name !== 'string' || !body.animation || !Array.isArray(body.animation.layers)) {
            return answer(400, { error: 'name and animation are required' });
          }
          const saved = { id, name: body.name, updatedAt: new Date().toISOString(), animation: body.animation };
          cloudProjects.set(id, saved);
          return answer(200, { id, name: saved.name, updatedAt: saved.updatedAt });
        }
        return answer(405, { error: 'method not allowed' });
      }
      answer(404, { error: 'not found' });
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  return {
    issued,
    handoffs,
    cloudProjects,
    cloudRequests,
    close: () => new Promise((resolve) => { server.closeAllConnections?.(); server.close(() => resolve()); }),
  };
}
