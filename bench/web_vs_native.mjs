// The WebAssembly module under Node against the native library on the same
// song, side by side in one run: rounds of RUNS conversions (MIDI on) each,
// native and WebAssembly alternately, then the medians and their ratio.
//
//   node bench/web_vs_native.mjs [SONG]     (bench/web_vs_native.sh builds what it needs)
//
// Without SONG it times the large benchmark song: eight tracks filling a
// 64 KiB data block (the song of bench_phases.cpp, made here the same way)
// and saves it as build/bench/large.mdx. ROUNDS and RUNS set the counts.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const native = process.env.KELPO_CONVERT_TIMING ?? join(root, 'build', 'bench', 'bench', 'kelpo_convert_timing');
const kelpo = await import(pathToFileURL(join(root, 'build', 'web', 'pkg', 'kelpo.mjs')));
const rounds = Number(process.env.ROUNDS ?? 9);
const runs = Number(process.env.RUNS ?? 20);

// Eight tracks filling a 64 KiB data block: notes, ties, long portamento
// notes, volume and pan changes, nested repeats; 64 voice records at the end.
function largeSong() {
    const tracks = 8;
    const voiceBytes = 64 * 27;
    const trackBytes = Math.floor((65536 - 2 - 2 * tracks - voiceBytes) / tracks);
    const block = new Array(2 + 2 * tracks).fill(0);
    const figure = [
        0xF6, 0x02, 0x00,                          // repeat twice
        0xF6, 0x02, 0x00,                          //   repeat twice
        0xA0, 0x0B, 0xF7, 0xA4, 0x0B, 0xA4, 0x0B,  // note, tie, joined note
        0xF5, 0xFF, 0xF7,                          //   end (back 9 bytes)
        0xF2, 0x00, 0x40, 0xA7, 0x7F,              //   glide over 128 clocks
        0x17, 0xFB, 0x85,                          //   rest, volume
        0xF5, 0xFF, 0xE8,                          // end (back 24 bytes)
        0xFC, 0x01, 0x80, 0x05, 0x17,              // pan, note, rest
    ];
    for (let t = 0; t < tracks; ++t) {
        const start = block.length;
        block[2 + 2 * t] = (start >> 8) & 0xFF;
        block[3 + 2 * t] = start & 0xFF;
        block.push(0xFF, 0xC8, 0xFD, t, 0xFB, 0x0D, 0xFC, 0x03);
        while (block.length - start + figure.length + 1 <= trackBytes) block.push(...figure);
        block.push(0xF1);
    }
    block[0] = (block.length >> 8) & 0xFF;
    block[1] = block.length & 0xFF;
    for (let v = 0; v < 64; ++v) {
        for (let i = 0; i < 27; ++i) block.push(i === 0 ? v : (0x11 * i + v) & 0xFF);
    }
    while (block.length < 65536) block.push(0xF1);
    return Buffer.from([0x42, 0x69, 0x67, 0x0D, 0x0A, 0x1A, 0x00, ...block]);
}

let songPath = process.argv[2];
if (songPath === undefined) {
    songPath = join(root, 'build', 'bench', 'large.mdx');
    mkdirSync(dirname(songPath), { recursive: true });
    writeFileSync(songPath, largeSong());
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
