// Rendering speed, native against WebAssembly: each song named through
// kelpo_render in process (bench/render_timing.cpp) and through the npm
// module's render() under Node, best of three runs each, in times real time.
//
//   cmake --preset bench && cmake --build builds/bench --target kelpo_render_timing && bash web/build.sh
//   node bench/render_speed.mjs SONG.mdx...
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const timing = process.env.KELPO_RENDER_TIMING ?? join(root, 'builds', 'bench', 'bench', 'kelpo_render_timing');
const kelpo = await import(pathToFileURL(join(root, 'builds', 'web', 'pkg', 'kelpo.mjs')));
const songs = process.argv.slice(2);
if (songs.length === 0) songs.push(join(root, 'examples', 'demo.mdx'));

const native = new Map(execFileSync(timing, songs, { encoding: 'utf8' }).trim().split('\n')
    .map((line) => line.split(' ')).map(([name, sound, took]) => [name, { sound: +sound, took: +took }]));

console.log('| song | sound (s) | native (s) | native (x real time) | WebAssembly (s) | WebAssembly (x real time) |');
console.log('|---|---:|---:|---:|---:|---:|');
for (const song of songs) {
    const bytes = readFileSync(song);
    await kelpo.render(bytes, { name: song, maxSeconds: 1 });   // the module loaded
    let best = Infinity;
    let sound = 0;
    for (let run = 0; run < 3; ++run) {
        const start = process.hrtime.bigint();
        const result = await kelpo.render(bytes, { name: song });
        const took = Number(process.hrtime.bigint() - start) / 1e9;
        sound = result.frames / result.rate;
        best = Math.min(best, took);
    }
    const n = native.get(song);
    console.log(`| ${basename(song)} | ${sound.toFixed(1)} | ${n.took.toFixed(3)} | ${(n.sound / n.took).toFixed(0)} | `
        + `${best.toFixed(3)} | ${(sound / best).toFixed(0)} |`);
}
