// The update endpoint and archive server for the update benchmark, on loopback over HTTPS.
//   node serve.mjs CERT KEY FOLDER   → prints the port, then serves until killed
// /api/desktop/update/latest.json answers FOLDER/latest.json, or 204 when FOLDER/no-update exists;
// /releases/<name> streams FOLDER/<name> with its length.
import { createReadStream, existsSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:https';
import { basename, join } from 'node:path';

const [cert, key, folder] = process.argv.slice(2);
const server = createServer({ cert: readFileSync(cert), key: readFileSync(key) }, (req, res) => {
  const path = new URL(req.url, 'https://localhost').pathname;
  if (path === '/api/desktop/update/latest.json') {
    if (existsSync(join(folder, 'no-update'))) return res.writeHead(204).end();
    return res.writeHead(200, { 'Content-Type': 'application/json' }).end(readFileSync(join(folder, 'latest.json')));
  }
  if (path.startsWith('/releases/')) {
    const file = join(folder, basename(path));
    res.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': statSync(file).size });
    return createReadStream(file, { highWaterMark: 1 << 20 }).pipe(res);
  }
  res.writeHead(404).end();
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
