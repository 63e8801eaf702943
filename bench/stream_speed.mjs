// The page's player, as its worker reads the song: the stream opened (the
// song converted and its score made), its first block, then the whole song
// in blocks of 2,048 frames, through the WebAssembly module under Node;
// the slowest block beside the rate, since each block must be ready before
// the audio worklet has played the 8,192 frames read ahead.
//
//   bash web/build.sh && node bench/stream_speed.mjs SONG.mdx...
import { readFileSync } from 'node:fs';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createEngine } from '../web/src/engine.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const kelpo = await createEngine(await WebAssembly.compile(readFileSync(join(root, 'builds', 'web', 'kelpo.wasm'))));
const songs = process.argv.slice(2);
if (songs.length === 0) songs.push(join(root, 'examples', 'demo.mdx'));
const BLOCK = 2048;

console.log('| song | sound (s) | open (ms) | first block (ms) | whole song (s) | x real time | slowest block (ms) |');
console.log('|---|---:|---:|---:|---:|---:|---:|');
for (const song of songs) {
    const bytes = readFileSync(song);
    let t = performance.now();
    const stream = kelpo.stream(bytes, { name: basename(song) });
    const open = performance.now() - t;
    t = performance.now();
    let frames = stream.read(BLOCK).length / 2;
    const first = performance.now() - t;
    let slowest = first;
    const start = performance.now();
    for (let got = frames; got === BLOCK;) {
        t = performance.now();
        got = stream.read(BLOCK).length / 2;
        slowest = Math.max(slowest, performance.now() - t);
        frames += got;
    }
    const whole = (performance.now() - start + first) / 1000;
    stream.free();
    const sound = frames / 48000;
    console.log(`| ${basename(song)} | ${sound.toFixed(1)} | ${open.toFixed(1)} | ${first.toFixed(2)} | ${whole.toFixed(2)} | ${(sound / whole).toFixed(0)} | ${slowest.toFixed(1)} |`);
}
