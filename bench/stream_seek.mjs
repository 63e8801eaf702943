// Seek times of the library's stream in the WebAssembly module, as the page
// uses it: open a song, prepare its seek points in steps (as idle time
// would), then seek to its end and to points across it.
//
//   node bench/stream_seek.mjs builds/wasm/web/kelpo.wasm SONG.mdx...
import { readFileSync } from 'node:fs';
import { performance } from 'node:perf_hooks';

const [wasmPath, ...songs] = process.argv.slice(2);
const module = new WebAssembly.Module(readFileSync(wasmPath));
const imports = {};
for (const i of WebAssembly.Module.imports(module)) {
    imports[i.module] ??= {};
    imports[i.module][i.name] = () => { throw new Error(`${i.module}.${i.name} called`); };
}
const x = new WebAssembly.Instance(module, imports).exports;
const u32 = (at) => new Uint32Array(x.memory.buffer, at, 1)[0];

for (const path of songs) {
    const bytes = readFileSync(path);
    const at = x.malloc(bytes.length);
    new Uint8Array(x.memory.buffer, at, bytes.length).set(bytes);
    let t = performance.now();
    const s = x.kelpo_web_stream_open_with(at, bytes.length, 0, 48000, 0, 600, 0, 0, 0, 0, 0);
    const open = performance.now() - t;
    if (u32(s) !== 0) throw new Error(`${path}: status ${u32(s)}`);
    const length = u32(s + 20);
    // Unprepared: the seek renders up to the end without output.
    t = performance.now();
    x.kelpo_web_stream_seek(s, length);
    const cold = performance.now() - t;
    x.kelpo_web_stream_free(s);

    const p = x.kelpo_web_stream_open_with(at, bytes.length, 0, 48000, 0, 600, 0, 0, 0, 0, 0);
    t = performance.now();
    let steps = 0;
    let slowest = 0;
    for (let reach = 0; reach < length; steps++) {
        const s0 = performance.now();
        reach = x.kelpo_web_stream_prepare(p, 48000 * 2);
        slowest = Math.max(slowest, performance.now() - s0);
    }
    const prepare = performance.now() - t;
    const seeks = [];
    for (const frame of [length, Math.floor(length / 2), 1, Math.floor(length * 0.9), length - 1]) {
        t = performance.now();
        x.kelpo_web_stream_seek(p, frame);
        seeks.push((performance.now() - t).toFixed(1));
    }
    x.kelpo_web_stream_free(p);
    x.free(at);
    console.log(`${path.split('/').pop()}: ${(length / 48000).toFixed(1)} s; open ${open.toFixed(1)} ms; ` +
        `seek to the end unprepared ${cold.toFixed(0)} ms; prepare ${prepare.toFixed(0)} ms in ${steps} steps ` +
        `(slowest ${slowest.toFixed(1)} ms); prepared seeks (end, middle, start, 90 %, end - 1) ${seeks.join(', ')} ms`);
}
