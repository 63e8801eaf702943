// What the web tests share: where the built things are, the native tool as
// the reference, the song assembler, and Debian's chromium.
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const built = process.env.KELPO_WEB_BUILD ?? join(root, 'builds', 'web');
const release = join(root, 'builds', 'release');
export const tool = process.env.KELPO_TOOL ?? join(release, 'kelpo');
export const mdxasm = process.env.KELPO_MDXASM ?? join(release, 'mdxasm');
export const dump = process.env.KELPO_DUMP ?? join(release, 'kelpo-dump');
export const render = process.env.KELPO_RENDER_TOOL ?? join(release, 'kelpo-render');
export const demoSong = join(root, 'examples', 'demo.mdx');
// The benchmarks' timing program, which writes their generated songs.
const songMaker = process.env.KELPO_CONVERT_TIMING ?? join(root, 'builds', 'bench', 'bench', 'kelpo_convert_timing');

for (const [what, path] of [['the native tool', tool], ['the song assembler', mdxasm],
    ['the built page (bash web/build.sh)', join(built, 'dist', 'index.html')]]) {
    if (!existsSync(path)) throw new Error(`${what} is missing: ${path}`);
}

// A scratch folder that is removed when the test process ends.
export function scratch(prefix = 'kelpo-web-') {
    const dir = mkdtempSync(join(tmpdir(), prefix));
    process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
    return dir;
}

// Bytes of a song written in the assembler's language.
export function assemble(textPath) {
    const dir = scratch();
    const out = join(dir, 'song.mdx');
    execFileSync(mdxasm, [textPath, out]);
    return readFileSync(out);
}

// The benchmarks' dense song: shaped like a command-dense real song of 60 KB
// (eight channels of short notes, ties and voice changes; about 25,000 notes).
export function denseSong() {
    if (!existsSync(songMaker)) {
        throw new Error(`the benchmarks' song maker is missing (cmake -DKELPO_BENCH=ON, target kelpo_convert_timing): ${songMaker}`);
    }
    const file = join(scratch(), 'dense.mdx');
    execFileSync(songMaker, ['--save-dense', file]);
    return readFileSync(file);
}

// A scratch folder holding `song` under the relative file name `name`.
function savedAs(song, name) {
    const dir = scratch();
    const file = join(dir, name);
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, song);
    return dir;
}

// The native tool on `song` saved under the file name `name` (directories
// allowed): `kelpo -midi - NAME -o BANK > MIDI`, or without MIDI
// `kelpo NAME -o BANK`. Gives what convert() promises to give.
export function nativeConvert(song, name, { midi = true } = {}) {
    const dir = savedAs(song, name);
    const bankPath = join(dir, 'out.fxb');
    const args = midi ? ['-midi', '-', name, '-o', bankPath] : [name, '-o', bankPath];
    const run = spawnSync(tool, args, { cwd: dir, maxBuffer: 1 << 30 });
    if (run.error) throw run.error;
    const ok = run.status === 0;
    return {
        ok,
        bank: ok ? readFileSync(bankPath) : null,
        midi: ok && midi ? run.stdout : null,
        log: run.stderr.toString('utf8'),
    };
}

// The native inspector on `song` saved under the file name `name`:
// `kelpo-dump FORMAT NAME` (FORMAT --json or --svg).
export function nativeDump(song, name, format) {
    const dir = savedAs(song, name);
    const run = spawnSync(dump, [format, name], { cwd: dir, maxBuffer: 1 << 30 });
    if (run.error) throw run.error;
    return { ok: run.status === 0, out: run.stdout, log: run.stderr.toString('utf8') };
}

// The endless repeat: a channel that never ends, cut by the core.
export const runawaySong = Buffer.from([0x0D, 0x0A, 0x1A, 0x00, 0x00, 0x10, 0x00, 0x04,
    0xF6, 0x01, 0x00, 0xF4, 0xFF, 0xF8, 0xF1]);

// Eight channels on one stream whose repeat never ends and plays a note
// each time: each channel's MIDI track grows to the 16 MiB cut.
export const heavyRunawaySong = Buffer.from([0x0D, 0x0A, 0x1A, 0x00, 0x00, 0x20,
    ...Array(8).fill([0x00, 0x12]).flat(),
    0xF6, 0x01, 0x00, 0xA0, 0x01, 0xF4, 0xFF, 0xF6, 0xF1]);

// Bytes that hold no MDX header.
export const noHeaderSong = Buffer.from('This is a text file, not a song.\n');

// Debian's chromium: $CHROMIUM, or the first of the usual names on PATH.
export function chromiumPath() {
    if (process.env.CHROMIUM) return process.env.CHROMIUM;
    for (const dir of (process.env.PATH ?? '').split(':')) {
        for (const name of ['chromium', 'chromium-browser']) {
            const path = join(dir, name);
            if (dir !== '' && existsSync(path)) return path;
        }
    }
    throw new Error('chromium not found: install Debian\'s chromium or set CHROMIUM');
}

// Flags for a headless run that reaches nothing on the network and keeps
// nothing between runs (the profile folder is new and empty each time).
export function chromiumArgs() {
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'];
    // Chromium's sandbox refuses to start as root.
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    return args;
}
