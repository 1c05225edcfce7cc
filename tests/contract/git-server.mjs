// A loopback Git smart-HTTP server: `git http-backend` behind Basic
// authentication, so the contract tests can check that the credentials Git
// gets through the credential helper are the right ones.
//
// usage: node git-server.mjs <project-root> <user> <password> <port-file>
import http from 'node:http';
import fs from 'node:fs';
import { spawn } from 'node:child_process';

const [projectRoot, user, password, portFile] = process.argv.slice(2);
const expected = 'Basic ' + Buffer.from(`${user}:${password}`).toString('base64');

function deny(res) {
  res.writeHead(401, { 'WWW-Authenticate': 'Basic realm="hollin-test"' });
  res.end('unauthorized\n');
}

function runBackend(req, res) {
  const url = new URL(req.url, 'http://127.0.0.1');
  const child = spawn('git', ['http-backend'], {
    env: {
      PATH: process.env.PATH,
      GIT_PROJECT_ROOT: projectRoot,
      GIT_HTTP_EXPORT_ALL: '1',
      REQUEST_METHOD: req.method,
      PATH_INFO: decodeURIComponent(url.pathname),
      QUERY_STRING: url.search.slice(1),
      CONTENT_TYPE: req.headers['content-type'] || '',
      CONTENT_LENGTH: req.headers['content-length'] || '',
      HTTP_CONTENT_ENCODING: req.headers['content-encoding'] || '',
      GIT_PROTOCOL: req.headers['git-protocol'] || '',
      REMOTE_USER: user,
      REMOTE_ADDR: '127.0.0.1',
    },
  });
  req.pipe(child.stdin);
  let buf = Buffer.alloc(0);
  let headersDone = false;
  child.stdout.on('data', (chunk) => {
    if (headersDone) { res.write(chunk); return; }
    buf = Buffer.concat([buf, chunk]);
    const end = buf.indexOf('\r\n\r\n');
    if (end < 0) return;
    const head = buf.subarray(0, end).toString('latin1').split('\r\n');
    let status = 200;
    const headers = {};
    for (const line of head) {
      const i = line.indexOf(':');
      const k = line.slice(0, i).trim();
      const v = line.slice(i + 1).trim();
      if (k.toLowerCase() === 'status') status = parseInt(v, 10);
      else headers[k] = v;
    }
    res.writeHead(status, headers);
    headersDone = true;
    res.write(buf.subarray(end + 4));
  });
  child.stdout.on('end', () => res.end());
  child.stderr.on('data', (d) => process.stderr.write(d));
}

const server = http.createServer((req, res) => {
  fs.appendFileSync(portFile + '.log', `${req.method} ${req.url} ${req.headers.authorization ? 'auth' : 'noauth'}\n`);
  if (req.headers.authorization !== expected) { deny(res); return; }
  runBackend(req, res);
});
server.listen(0, '127.0.0.1', () => fs.writeFileSync(portFile, String(server.address().port)));
