// A small static file server on 127.0.0.1 for the browser tests: serves
// one folder, on a port the system picks, until closed.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';

const TYPES = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.mjs': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.wasm': 'application/wasm',
    '.svg': 'image/svg+xml',
    '.png': 'image/png',
};

// isolated: with the headers that make the page cross-origin isolated, so
// that it may measure its memory (performance.measureUserAgentSpecificMemory).
export async function startServer(root, { isolated = false } = {}) {
    const base = normalize(root) + sep;
    const server = createServer(async (request, response) => {
        const path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
        const file = normalize(join(base, path.endsWith('/') ? `${path}index.html` : path));
        if (!file.startsWith(base) || (request.method !== 'GET' && request.method !== 'HEAD')) {
            response.writeHead(404).end();
            return;
        }
        try {
            const body = await readFile(file);
            const headers = { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' };
            if (isolated) {
                headers['cross-origin-opener-policy'] = 'same-origin';
                headers['cross-origin-embedder-policy'] = 'require-corp';
            }
            response.writeHead(200, headers);
            response.end(request.method === 'HEAD' ? undefined : body);
        } catch {
            response.writeHead(404).end();
        }
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const { port } = server.address();
    return {
        url: `http://127.0.0.1:${port}/`,
        close: () => new Promise((resolve) => {
            server.closeAllConnections();
            server.close(resolve);
        }),
    };
}
