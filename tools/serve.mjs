// A static web server on a free port of 127.0.0.1 for the project's
// browser scripts (the browser tests, the browser benchmark): a request's
// path is looked for in each of `dirs` in turn, and never outside them.
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

// Resolves to { origin, close() } once the server listens.
export async function serve(dirs) {
  const server = http.createServer((req, res) => {
    const wanted = path.normalize(decodeURI(req.url.split("?")[0]));
    const names = dirs.map((d) => path.join(path.resolve(d), wanted));
    const next = () => {
      const name = names.shift();
      if (name === undefined) {
        res.writeHead(404);
        res.end();
        return;
      }
      fs.readFile(name, (err, data) => {
        if (err) {
          next();
          return;
        }
        res.writeHead(200, { "Content-Type": TYPES[path.extname(name)] || "application/octet-stream" });
        res.end(data);
      });
    };
    next();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}
