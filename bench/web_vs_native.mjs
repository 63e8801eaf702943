// The WebAssembly module under Node against the native library on the same
// song, side by side in one run: rounds of RUNS conversions (MIDI on) each,
// native and WebAssembly alternately, then the medians and their ratio.
//
//   node bench/web_vs_native.mjs [SONG]     (bench/web_vs_native.sh builds what it needs)
//
// Without SONG it times the large benchmark song (bench/songs.cpp: eight
// tracks filling a 64 KiB data block), saved as builds/bench/large.mdx.
// ROUNDS and RUNS set the counts.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const native = process.env.KELPO_CONVERT_TIMING ?? join(root, 'builds', 'bench', 'bench', 'kelpo_convert_timing');
const kelpo = await import(pathToFileURL(join(root, 'builds', 'web', 'pkg', 'kelpo.mjs')));
const rounds = Number(process.env.ROUNDS ?? 9);
const runs = Number(process.env.RUNS ?? 20);

let songPath = process.argv[2];
if (songPath === undefined) {
    // The native timing program writes it, from the generator the in-process
    // benchmarks use.
    songPath = join(root, 'builds', 'bench', 'large.mdx');
    mkdirSync(dirname(songPath), { recursive: true });
    execFileSync(native, ['--save-large', songPath]);
}
const song = readFileSync(songPath);

// The same bytes first: a benchmark of a different result would mean nothing.
const check = await kelpo.convert(song, { name: 'large.mdx', midi: true });
if (!check.ok) throw new Error(`the module did not convert ${songPath}: ${check.status}`);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const wasmTimes = [];
const nativeTimes = [];
for (let r = 0; r < rounds; ++r) {
    const out = execFileSync(native, [songPath, String(runs), '1'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    nativeTimes.push(Number(out.trim()) / 1e6);
    const started = process.hrtime.bigint();
    for (let i = 0; i < runs; ++i) await kelpo.convert(song, { name: 'large.mdx', midi: true });
    wasmTimes.push(Number(process.hrtime.bigint() - started) / 1e6 / runs);
}

const n = median(nativeTimes);
const w = median(wasmTimes);
console.log(`song: ${songPath} (${song.length.toLocaleString('en')} bytes, MIDI ${check.midi.length.toLocaleString('en')} bytes)`);
console.log(`${rounds} rounds of ${runs} conversions each, alternately; median ms per conversion`);
console.log(`native kelpo_convert      ${n.toFixed(3)} ms`);
console.log(`WebAssembly under Node    ${w.toFixed(3)} ms   (Node ${process.version})`);
console.log(`ratio                     ${(w / n).toFixed(2)} (target: at most 3)`);
