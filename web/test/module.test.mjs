// The built `kelpo` module under Node against the native tool: the same
// bank, MIDI, log and outcome for the same song and name.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { execFileSync, spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import {
    assemble, built, demoSong, mdxasm, nativeConvert, nativeDump, noHeaderSong, render, root, runawaySong, scratch,
} from './support.mjs';

const kelpo = await import(pathToFileURL(join(built, 'pkg', 'kelpo.mjs')));
const demo = readFileSync(demoSong);

function sameAsTool(result, expected, label) {
    assert.equal(result.ok, expected.ok, `${label}: ok`);
    assert.equal(result.log, expected.log, `${label}: log`);
    assert.deepEqual(result.bank === null ? null : Buffer.from(result.bank), expected.bank, `${label}: bank`);
    assert.deepEqual(result.midi === null ? null : Buffer.from(result.midi), expected.midi, `${label}: MIDI`);
}

const corpus = join(root, 'fuzz', 'corpus');
const songs = [
    ...readdirSync(corpus).sort().map((file) => [file, readFileSync(join(corpus, file))]),
    ['every_command.mdx', assemble(join(root, 'tests', 'fixtures', 'every_command.txt'))],
    ['damaged.mdx', assemble(join(root, 'web', 'test', 'fixtures', 'damaged.txt'))],
    ['runaway.mdx', runawaySong],
    ['notes.txt', noHeaderSong],
    ['empty.mdx', Buffer.alloc(0)],
    // Only the first 131,072 bytes can matter: the module cuts the rest
    // before copying, and must come to the same result as the tool, which
    // reads on.
    ['huge.mdx', Buffer.concat([demo, Buffer.alloc(3 << 20, 0xF1)])],
    // The example song behind a longer title, so that its offset table ends
    // at the scan's 65,535-byte budget (65,485 bytes more) or past it, and
    // more than a whole data block follows.
    ...[65000, 65484, 65485, 65486, 65535].map((pad) => [`late_header_${pad}.mdx`,
        Buffer.concat([Buffer.alloc(pad, 0x41), demo, Buffer.alloc(70000, 0xF1)])]),
];

test('every test song gives the tool\'s bytes, log and outcome, with MIDI and without', async () => {
    for (const [name, song] of songs) {
        for (const midi of [true, false]) {
            const result = await kelpo.convert(song, { name, midi });
            sameAsTool(result, nativeConvert(song, name, { midi }), `${name}, midi ${midi}`);
        }
    }
});

test('voice names follow the given file name by the tool\'s rule', async () => {
    const names = [
        'demo.mdx',
        'songs/demo.mdx',                         // the directory goes
        'a very long song name.mdx',              // cut, keeping -@N
        'deep/path/with/many/levels/x.mdx',
        'ハーバーライト.mdx',                      // UTF-8, never cut inside a character
        'noext',
    ];
    for (const name of names) {
        sameAsTool(await kelpo.convert(demo, { name, midi: true }), nativeConvert(demo, name), name);
    }
});

test('the status words and the stopped run', async () => {
    const stopped = await kelpo.convert(noHeaderSong, { name: 'notes.txt', midi: true });
    assert.deepEqual([stopped.ok, stopped.status, stopped.bank, stopped.midi], [false, 'no-header', null, null]);
    assert.match(stopped.log, /KELPO:no header!!\n$/);

    const done = await kelpo.convert(demo, { name: 'demo.mdx' });
    assert.equal(done.status, 'ok');
    assert.equal(done.midi, null, 'no MIDI unless asked for');
    assert.equal(done.bank.length, 9248);

    const cut = await kelpo.convert(runawaySong, { name: 'runaway.mdx', midi: true });
    assert.equal(cut.ok, true);
    assert.match(cut.log, /KELPO:track 0 cut\.\n/);

    // Names longer than the library takes are its bad argument, not a crash.
    const long = await kelpo.convert(demo, { name: 'x'.repeat(5000) });
    assert.deepEqual([long.ok, long.status, long.bank], [false, 'bad-argument', null]);
});

test('without a name the voices are named as for standard input', async () => {
    const result = await kelpo.convert(demo, { midi: false });
    const bank = Buffer.from(result.bank);
    // Slot 1's name, at the program's byte 55.
    const at = 160 + 71 * 1 + 55;
    assert.equal(bank.subarray(at, bank.indexOf(0, at)).toString(), 'stdin-@1');
});

test('input types: Uint8Array, ArrayBuffer, Buffer, a view into a larger buffer; anything else is refused', async () => {
    const expected = Buffer.from((await kelpo.convert(demo, { name: 'demo.mdx', midi: true })).midi);
    const padded = new Uint8Array(demo.length + 20);
    padded.set(demo, 7);
    const inputs = [new Uint8Array(demo), demo.buffer.slice(demo.byteOffset, demo.byteOffset + demo.length), demo,
        new DataView(padded.buffer, 7, demo.length)];
    for (const input of inputs) {
        const result = await kelpo.convert(input, { name: 'demo.mdx', midi: true });
        assert.deepEqual(Buffer.from(result.midi), expected, input.constructor.name);
    }
    await assert.rejects(kelpo.convert('not bytes', { name: 'x.mdx' }), TypeError);
    await assert.rejects(kelpo.convert(undefined), TypeError);
});

test('calls at once and one after another give the same bytes', async () => {
    const one = await kelpo.convert(demo, { name: 'demo.mdx', midi: true });
    const many = await Promise.all(Array.from({ length: 8 }, () => kelpo.convert(demo, { name: 'demo.mdx', midi: true })));
    for (const result of many) {
        assert.deepEqual(result.bank, one.bank);
        assert.deepEqual(result.midi, one.midi);
    }
    assert.equal(await kelpo.version(), JSON.parse(readFileSync(join(built, 'pkg', 'package.json'))).version);
});

// Damaged songs made from the test songs by a seeded generator: flipped,
// inserted and dropped bytes, cut ends. The module's answer must be the
// tool's every time; the seed is in the message of a failure.
test('mutated songs: the module and the tool agree', async () => {
    let seed = Number(process.env.KELPO_WEB_SEED ?? 20261221);
    const random = () => {
        // mulberry32
        seed = (seed + 0x6D2B79F5) | 0;
        let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
        t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
    const pick = (n) => Math.floor(random() * n);
    const bases = songs.filter(([, song]) => song.length > 0 && song.length < 4096).map(([, song]) => song);
    for (let i = 0; i < 150; ++i) {
        const startSeed = seed;
        const bytes = [...bases[pick(bases.length)]];
        for (let edits = 1 + pick(6); edits > 0; --edits) {
            const at = pick(bytes.length + 1);
            const what = pick(4);
            if (what === 0 && at < bytes.length) bytes[at] = pick(256);
            else if (what === 1) bytes.splice(at, 0, pick(256));
            else if (what === 2 && at < bytes.length) bytes.splice(at, 1);
            else bytes.length = Math.max(0, Math.min(bytes.length, at));
        }
        const song = Buffer.from(bytes);
        const midi = random() < 0.7;
        sameAsTool(await kelpo.convert(song, { name: 'mutant.mdx', midi }), nativeConvert(song, 'mutant.mdx', { midi }),
            `mutant ${i} (seed ${startSeed}, midi ${midi})`);
    }
});

// The inspector: the JSON report and the piano roll are kelpo-dump's, for
// every test song. Skipped while the library's build has no inspector.
test('inspect gives kelpo-dump\'s report and piano roll', async (t) => {
    if ((await kelpo.inspect(demo, { name: 'demo.mdx' })).status === 'not-available') {
        t.skip('this build of the library has no inspector yet');
        return;
    }
    for (const [name, song] of songs) {
        const result = await kelpo.inspect(song, { name });
        const json = nativeDump(song, name, '--json');
        assert.equal(result.ok, json.ok, `${name}: ok`);
        if (!json.ok) {
            assert.deepEqual([result.data, result.svg], [null, null], name);
            assert.equal(result.log, json.log, `${name}: log`);
            continue;
        }
        assert.deepEqual(result.data, JSON.parse(json.out.toString('utf8')), `${name}: JSON`);
        assert.equal(result.svg, nativeDump(song, name, '--svg').out.toString('utf8'), `${name}: SVG`);
    }
});

// The silent notes, summed up from the report: each channel with notes at
// controller 7 = 0, whether none of its notes is heard, and the warning's words.
test('inspect names the channels whose notes are not heard', async () => {
    const text = join(scratch(), 'quiet.txt');
    writeFileSync(text, 'track\n n c4 24\ntrack\n v 5 n d4 24 n e4 24\ntrack\n v 9 pan 1 n f4 24 pan 3 n f4 24\n');
    const result = await kelpo.inspect(assemble(text), { name: 'quiet.mdx' });
    assert.deepEqual(result.silent, [
        { channel: 'B', notes: 2, silentNotes: 2, throughout: true,
          text: 'channel B: 2 notes at volume 0 (MDX volume 5 → 0): the channel is silent throughout' },
        { channel: 'C', notes: 2, silentNotes: 1, throughout: false,
          text: 'channel C: 1 of 2 notes at volume 0 (MDX volume 9 → 1, halved to 0 by the pan)' },
    ]);
    assert.deepEqual(result.data.notes.map((n) => n.silent), [false, true, true, true, false]);
    assert.deepEqual((await kelpo.inspect(demo, { name: 'demo.mdx' })).silent, []);
    assert.deepEqual((await kelpo.inspect(noHeaderSong)).silent, []);
});

test('render gives kelpo-render\'s WAV bytes, samples and log', async () => {
    const dir = scratch();
    execFileSync(mdxasm, [join(root, 'tests', 'render_songs', 'eight_channels.txt'), join(dir, 'eight.mdx')]);
    copyFileSync(demoSong, join(dir, 'demo.mdx'));
    const songs = [['demo.mdx', demo], ['eight.mdx', readFileSync(join(dir, 'eight.mdx'))]];
    const variants = [
        [{}, []],
        [{ rate: 44100, channels: 'b,H' }, ['--rate', '44100', '--channels', 'B,H']],
        [{ channels: ['A', 'C'], maxSeconds: 2 }, ['--channels', 'A,C', '--max-seconds', '2']],
    ];
    for (const [name, song] of songs) {
        for (const [options, args] of variants) {
            const result = await kelpo.render(song, { name, ...options });
            const native = spawnSync(render, [...args, name, '-o', 'out.wav'], { cwd: dir });
            assert.equal(native.status, 0, native.stderr.toString());
            assert.equal(result.ok, true, `${name} ${args}`);
            assert.deepEqual(Buffer.from(result.wav), readFileSync(join(dir, 'out.wav')), `${name} ${args}: WAV`);
            // The log is the program's, less its last line (what it wrote where).
            const log = native.stderr.toString('utf8');
            assert.equal(result.log, log.slice(0, log.lastIndexOf('kelpo-render: out.wav,')), `${name} ${args}: log`);
            assert.equal(result.rate, options.rate ?? 48000);
            assert.equal(result.samples.length, result.frames * 2);
            assert.equal(result.samples[1000], Buffer.from(result.wav).readInt16LE(44 + 2000));
        }
    }
    const stopped = await kelpo.render(noHeaderSong);
    assert.equal(stopped.ok, false);
    assert.equal(stopped.status, 'no-header');
    assert.equal(stopped.wav, null);
    assert.equal((await kelpo.render(demo, { rate: 22050 })).status, 'bad-argument');
    await assert.rejects(kelpo.render(demo, { channels: 'A,I' }), RangeError);
});
