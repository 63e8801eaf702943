// Builds the page as one self-contained HTML file: style, script, and the
// worker with the zip library and the WebAssembly module, all inline, so that it works
// from any static server and when opened from disk, where a browser loads no
// module scripts, workers or .wasm files by URL.
//
//   node web/tools/bundle.mjs KELPO.WASM OUT.html
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, '..');
const [wasmPath, outPath] = process.argv.slice(2);
if (!wasmPath || !outPath) {
    console.error('usage: node web/tools/bundle.mjs KELPO.WASM OUT.html');
    process.exit(2);
}

const read = (...parts) => readFileSync(join(web, ...parts), 'utf8');
// fflate's browser build (it sets the global `fflate`), from the package
// that `npm ci` installed from the lockfile; its exports map lists no file
// that could be resolved to it.
const fflateDir = join(web, 'node_modules', 'fflate');
const fflatePath = join(fflateDir, 'umd', 'index.js');
const fflateVersion = JSON.parse(readFileSync(join(fflateDir, 'package.json'), 'utf8')).version;
const fflateLicence = readFileSync(join(fflateDir, 'LICENSE'), 'utf8').trim();

// A script element ends at the first "</script" in it, whatever the script
// means there: code that holds one cannot be inlined as it is.
function inlineable(code, what) {
    if (/<\/script/i.test(code)) throw new Error(`${what} holds "</script" and cannot be inlined`);
    return code;
}

// The engine is an ES module for the package; in the worker it is plain
// script, so its export words go.
const engine = read('src', 'engine.mjs').replace(/^export (?=(async )?function|const)/gm, '');
if (/^\s*(import|export)\b/m.test(engine)) throw new Error('engine.mjs must have no imports or other exports');
const wasm = readFileSync(wasmPath).toString('base64');
const fflate = `/*! fflate ${fflateVersion}\n${fflateLicence}\n*/\n${readFileSync(fflatePath, 'utf8')}`;
const workerSource = [
    fflate,
    engine,
    `const KELPO_WASM_BASE64 = '${wasm}';`,
    read('page', 'worker.js'),
].join('\n');

// The worker's code goes in as a string: "<" written as \u003c, so nothing
// in it can close the script element.
const app = `const KELPO_WORKER_SOURCE = ${JSON.stringify(workerSource).replace(/</g, '\\u003c')};\n${read('page', 'app.js')}`;

const slots = {
    '/*@STYLE@*/': read('page', 'style.css'),
    '/*@APP@*/': inlineable(app, 'the page script'),
};
let html = read('page', 'index.html');
for (const [slot, text] of Object.entries(slots)) {
    if (!html.includes(slot)) throw new Error(`index.html has no ${slot}`);
    // A function, so that "$" in the text is taken as it is.
    html = html.replace(slot, () => text);
}
mkdirSync(dirname(outPath), { recursive: true });
writeFileSync(outPath, html);
console.log(`${outPath}: ${html.length.toLocaleString('en')} bytes (module ${readFileSync(wasmPath).length.toLocaleString('en')} bytes)`);
