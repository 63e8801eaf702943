// The built page in Debian's chromium (headless, driven by playwright-core):
// served on 127.0.0.1 by the test's own static server, and opened from disk.
// Songs go in through the page's file input; what the page shows is checked
// against the inspector's data and the native tool's log, and what it
// downloads against the native tool's files.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';
import { unzipSync } from 'fflate';
import { startServer } from './server.mjs';
import { spawnSync } from 'node:child_process';
import {
    assemble, built, chromiumArgs, chromiumPath, demoSong, denseSong, heavyRunawaySong, nativeConvert, nativeDump, noHeaderSong, render, root,
    runawaySong, scratch,
} from './support.mjs';

const kelpo = await import(pathToFileURL(join(built, 'pkg', 'kelpo.mjs')));
const pagePath = join(built, 'dist', 'index.html');
const demo = readFileSync(demoSong);
const damaged = assemble(join(root, 'web', 'test', 'fixtures', 'damaged.txt'));
const huge = Buffer.concat([demo, Buffer.alloc(20 << 20, 0xF1)]);

const BANK_NAME = (bank, slot) => {
    const at = 160 + 71 * slot + 55;
    let end = at;
    while (end < at + 15 && bank[end] !== 0) ++end;
    return bank.subarray(at, end).toString('utf8');
};

const dense = denseSong();

let server;
let isolatedServer;
let browser;

// The two ways a person opens the page: from a server, and from disk (the
// page is one file that works when opened as it is). The memory test is
// served only: measuring a page's memory needs a cross-origin isolated page,
// which only a server's headers make.
const WAYS = [['served', () => server.url], ['from disk (file://)', () => pathToFileURL(pagePath).href]];

before(async () => {
    server = await startServer(dirname(pagePath));
    isolatedServer = await startServer(dirname(pagePath), { isolated: true });
    browser = await chromium.launchPersistentContext(scratch('kelpo-chromium-'), {
        executablePath: chromiumPath(),
        headless: true,
        // A memory measurement at once rather than at the next idle time, and
        // a collection on request.
        // Sound without a click first, for the player's tests.
        args: [...chromiumArgs(), '--enable-blink-features=ForceEagerMeasureMemory', '--js-flags=--expose-gc',
            '--autoplay-policy=no-user-gesture-required'],
        acceptDownloads: true,
        viewport: { width: 1200, height: 900 },
    });
});

after(async () => {
    await browser?.close();
    await server?.close();
    await isolatedServer?.close();
});

async function openPage(url) {
    const page = await browser.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(error.message));
    page.on('console', (message) => {
        if (message.type() === 'error') problems.push(message.text());
    });
    await page.goto(url);
    page.problems = problems;
    return page;
}

// Gives the songs to the file input and waits until every card is settled.
async function dropSongs(page, songs) {
    const before = await page.locator('#songs article.song').count();
    await page.setInputFiles('#files', songs.map(([name, buffer]) => ({ name, mimeType: 'application/octet-stream', buffer })));
    await page.waitForFunction((n) => {
        const cards = document.querySelectorAll('#songs article.song');
        return cards.length === n && [...cards].every((c) => c.dataset.state !== 'busy');
    }, before + songs.length, { timeout: 60000 });
    return page.locator('#songs article.song').filter({ hasText: songs[0][0] });
}

function card(page, fileName) {
    return page.locator(`#songs article.song[data-path=${JSON.stringify(fileName)}]`);
}

async function download(page, locator) {
    const [file] = await Promise.all([page.waitForEvent('download'), locator.click()]);
    return { name: file.suggestedFilename(), bytes: readFileSync(await file.path()) };
}

// The card of a converted song: its log is the tool's, both links download
// the tool's files under NAME.fxb and NAME.mid.
async function checkConverted(page, fileName, song, base) {
    const view = card(page, fileName);
    const expected = nativeConvert(song, fileName);
    assert.equal(await view.getAttribute('data-state'), 'done', fileName);
    assert.equal(await view.locator('.log').textContent(), expected.log, `${fileName}: log`);
    // A card's links get their files once it is in view.
    await view.scrollIntoViewIfNeeded();
    const links = view.locator('div.downloads a');
    assert.equal(await links.count(), 2);
    for (const [ext, bytes] of [['fxb', expected.bank], ['mid', expected.midi]]) {
        const link = view.locator(`a[download="${base}.${ext}"]`);
        assert.match(await link.getAttribute('href'), /^blob:/);
        const got = await download(page, link);
        assert.equal(got.name, `${base}.${ext}`);
        assert.deepEqual(got.bytes, bytes, `${fileName}: ${ext} bytes`);
    }
    return { view, expected };
}

// What the inspector says about the song, when this build has it.
async function inspected(song, name) {
    const result = await kelpo.inspect(song, { name });
    return result.status === 'not-available' ? null : result;
}

// Waits until the card has drawn its tables and roll (it does so once it is
// in view).
async function shownCard(view) {
    await view.scrollIntoViewIfNeeded();
    // A handle keeps its element alive: let it go again.
    const handle = await view.elementHandle();
    try {
        await view.page().waitForFunction((card) => card.dataset.body === 'shown', handle, { timeout: 20000 });
    } finally {
        await handle.dispose();
    }
}

// How many pixels of the roll on the screen are in colour (the notes; the
// grid and the labels are grey): a screenshot of it, read back by the browser.
async function rollPainted(view) {
    const page = view.page();
    for (let tries = 0; tries < 30; ++tries) {
        const png = (await view.locator('.roll-scroll').screenshot()).toString('base64');
        const coloured = await page.evaluate(async (data) => {
            const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
            const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
            const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
            const g = canvas.getContext('2d');
            g.drawImage(bitmap, 0, 0);
            const pixels = g.getImageData(0, 0, canvas.width, canvas.height).data;
            let n = 0;
            for (let i = 0; i < pixels.length; i += 4) {
                const [r, gr, b] = [pixels[i], pixels[i + 1], pixels[i + 2]];
                if (Math.max(r, gr, b) - Math.min(r, gr, b) > 40) n += 1;
            }
            return n;
        }, png);
        if (coloured > 0) return coloured;
        await page.waitForTimeout(100);
    }
    return 0;
}

async function checkInspection(view, song, name, bank) {
    const report = await inspected(song, name);
    if (report === null) return;
    assert.equal(report.ok, true);
    await shownCard(view);
    const { header, voices, warnings, channels, slots } = report.data;
    assert.equal(await view.locator('.song-title').textContent(), header.title.trim() === '' ? '(no title)' : header.title);
    // Every voice record of the song, with the name the bank carries in its
    // slot, or the voice that took the slot over.
    const names = await view.locator('table.voices td.name').allTextContents();
    const lostTo = new Map(voices.filter((v) => v.overwrites !== null).map((v) => [v.overwrites, v.number]));
    assert.deepEqual(names, voices.map((v, i) => (lostTo.has(i) ? `(overwritten by @${lostTo.get(i)})` : BANK_NAME(bank, v.slot))));
    // The report's slot names are the bank's.
    assert.deepEqual(slots.map((s) => s.name), Array.from({ length: 128 }, (_, slot) => BANK_NAME(bank, slot)));
    assert.deepEqual(await view.locator('.warnings li').allTextContents(), warnings.map((w) => w.text));
    // The converted channels one a row, the rest folded into one.
    const left = channels.filter((c) => !c.converted).map((c) => c.letter);
    const folded = left.length === 0 ? [] : [left.length === 1 ? left[0] : `${left[0]}–${left[left.length - 1]}`];
    assert.deepEqual(await view.locator('table.channels tbody td:first-child').allTextContents(),
        [...channels.filter((c) => c.converted).map((c) => c.letter), ...folded]);
    // The voices each channel plays, as the Voices table names them.
    const listed = new Set(await view.locator('table.voices tbody td:first-child').allTextContents());
    for (const cell of await view.locator('table.channels tbody td.programs').allTextContents()) {
        for (const voice of cell.split(' ').filter((word) => word.startsWith('@'))) assert.ok(listed.has(voice), `${name}: the Voices table lists no ${voice}`);
    }
    const label = await view.locator('.roll-scroll').getAttribute('aria-label');
    assert.match(label, new RegExp(`${report.data.notes_total.toLocaleString('en')} notes?`));
    if (report.data.notes_total > 0) assert.ok(await rollPainted(view) > 0, `${name}: the piano roll is drawn`);
}

test('served: songs convert to the tool\'s bytes, with their title, voices, warnings and log', async () => {
    const page = await openPage(server.url);
    await dropSongs(page, [['demo.mdx', demo], ['damaged.mdx', damaged], ['runaway.mdx', runawaySong]]);

    const { view: demoView, expected: demoExpected } = await checkConverted(page, 'demo.mdx', demo, 'demo');
    await checkInspection(demoView, demo, 'demo.mdx', demoExpected.bank);
    const { view: damagedView, expected: damagedExpected } = await checkConverted(page, 'damaged.mdx', damaged, 'damaged');
    await checkInspection(damagedView, damaged, 'damaged.mdx', damagedExpected.bank);
    if (await inspected(damaged, 'damaged.mdx')) {
        assert.ok(await damagedView.locator('.warnings li').count() > 0);
        // Its three channels select @1 and @129, which share slot 1; the bank
        // holds @129 there, the later record, so that is what they all play.
        assert.deepEqual(await damagedView.locator('table.channels tbody td.programs').allTextContents(), ['@129', '@129', '@129']);
        assert.equal(await page.locator('#song-list li', { hasText: 'damaged.mdx' }).locator('.entry-warnings').textContent(),
            `${(await inspected(damaged, 'damaged.mdx')).data.warnings_total} warnings`);
    }

    // A channel that never ends is cut, as in the tool, and said so.
    const { view: runaway } = await checkConverted(page, 'runaway.mdx', runawaySong, 'runaway');
    assert.match(await runaway.locator('.log').textContent(), /KELPO:track 0 cut\.\n/);
    assert.match(await runaway.locator('.song-state').textContent(), /channel A never ended and was cut/);

    // All three in one zip, each file the tool's.
    assert.equal(await page.locator('#download-all').isVisible(), true);
    const zip = await download(page, page.locator('#download-all'));
    const entries = unzipSync(new Uint8Array(zip.bytes));
    const expected = {};
    for (const [name, song] of [['demo.mdx', demo], ['damaged.mdx', damaged], ['runaway.mdx', runawaySong]]) {
        const native = nativeConvert(song, name);
        expected[name.replace('.mdx', '.fxb')] = native.bank;
        expected[name.replace('.mdx', '.mid')] = native.midi;
    }
    assert.deepEqual(Object.keys(entries).sort(), Object.keys(expected).sort());
    for (const [name, bytes] of Object.entries(entries)) assert.deepEqual(Buffer.from(bytes), expected[name], name);
    assert.deepEqual(page.problems, []);
    await page.close();
});

test('served: a file with no header says so and offers nothing; a huge file is quick and the same as the tool\'s', async () => {
    const page = await openPage(server.url);
    await dropSongs(page, [['notes.txt', noHeaderSong]]);
    const view = card(page, 'notes.txt');
    assert.equal(await view.getAttribute('data-state'), 'failed');
    assert.match(await view.locator('.song-state').textContent(), /no MDX header/);
    assert.equal(await view.locator('div.downloads a').count(), 0);
    assert.equal(await view.locator('.log').textContent(), nativeConvert(noHeaderSong, 'notes.txt').log);
    assert.equal(await page.locator('#download-all').isVisible(), false);

    const started = Date.now();
    await dropSongs(page, [['huge.mdx', huge]]);
    const seconds = (Date.now() - started) / 1000;
    assert.ok(seconds < 10, `a 20 MB file took ${seconds} s`);
    await checkConverted(page, 'huge.mdx', huge, 'huge');
    assert.deepEqual(page.problems, []);
    await page.close();
});

test('a song that runs away in all eight channels is cut as in the tool, and the page keeps answering', async () => {
    const page = await openPage(server.url);
    // The longest wait of a 20 ms timer on the page's thread from here on.
    await page.evaluate(() => {
        window.longestGap = 0;
        let last = performance.now();
        setInterval(() => {
            const now = performance.now();
            window.longestGap = Math.max(window.longestGap, now - last);
            last = now;
        }, 20);
    });
    await dropSongs(page, [['heavy.mdx', heavyRunawaySong], ['demo.mdx', demo]]);
    const expected = nativeConvert(heavyRunawaySong, 'heavy.mdx');
    const view = card(page, 'heavy.mdx');
    assert.equal(await view.locator('.log').textContent(), expected.log);
    assert.equal((expected.log.match(/KELPO:track \d cut\.\n/g) || []).length, 8);
    assert.match(await view.locator('a[download="heavy.mid"]').textContent(), /134,217,798 bytes/);
    // 128 MiB of MIDI and the example song in one zip, made off the page's thread.
    const zip = unzipSync(new Uint8Array((await download(page, page.locator('#download-all'))).bytes));
    assert.deepEqual(Buffer.from(zip['heavy.mid']), expected.midi);
    assert.deepEqual(Buffer.from(zip['heavy.fxb']), expected.bank);
    const gap = await page.evaluate(() => window.longestGap);
    assert.ok(gap < 400, `the page's thread was blocked for ${Math.round(gap)} ms`);
    assert.deepEqual(page.problems, []);
    await page.close();
});

test('a worker that takes too long is stopped, and the next song still converts', async () => {
    const page = await browser.newPage();
    await page.addInitScript(() => { window.kelpoTimeLimitMs = 20; });
    await page.goto(server.url);
    await dropSongs(page, [['heavy.mdx', heavyRunawaySong]]);
    const view = card(page, 'heavy.mdx');
    assert.equal(await view.getAttribute('data-state'), 'failed');
    assert.match(await view.locator('.song-state').textContent(), /took longer than 0.02 seconds/);
    assert.equal(await view.locator('div.downloads a').count(), 0);
    await page.evaluate(() => { window.kelpoTimeLimitMs = 30000; });
    await dropSongs(page, [['demo.mdx', demo]]);
    await checkConverted(page, 'demo.mdx', demo, 'demo');
    await page.close();
});

test('Clear while songs convert: the songs after it get their own results', async () => {
    const page = await openPage(server.url);
    // Long runs in every worker, so that the new songs wait for workers
    // whose old songs are still being answered.
    const busy = [1, 2, 3, 4].map((i) => ({ name: `heavy${i}.mdx`, mimeType: 'application/octet-stream', buffer: heavyRunawaySong }));
    await page.setInputFiles('#files', busy);
    await page.click('#clear');
    assert.equal(await page.locator('#songs article.song').count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'files');
    await dropSongs(page, [['demo.mdx', demo], ['runaway.mdx', runawaySong]]);
    const { view } = await checkConverted(page, 'demo.mdx', demo, 'demo');
    await checkInspection(view, demo, 'demo.mdx', nativeConvert(demo, 'demo.mdx').bank);
    await checkConverted(page, 'runaway.mdx', runawaySong, 'runaway');
    assert.match(await page.locator('#status').textContent(), /^2 songs converted\.$/);
    assert.deepEqual(page.problems, []);
    await page.close();
});

test('Clear while songs convert stops their time limits too: nothing fires on songs that are gone', async () => {
    const page = await browser.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(error.message));
    await page.addInitScript(() => { window.kelpoTimeLimitMs = 400; });
    await page.goto(server.url);
    await page.setInputFiles('#files', [1, 2, 3].map((i) => ({ name: `heavy${i}.mdx`, mimeType: 'application/octet-stream', buffer: heavyRunawaySong })));
    await page.waitForFunction(() => document.querySelectorAll('#songs article.song').length === 3);
    await page.click('#clear');
    await page.waitForTimeout(1200);
    assert.deepEqual(problems, []);
    assert.equal(await page.locator('#status').textContent(), 'No songs yet.');
    await page.close();
});

test('a song dropped on the page is taken like a picked one', async () => {
    const page = await openPage(server.url);
    // What a drop from the desktop delivers: a DataTransfer holding the file.
    const dropped = await page.evaluateHandle((bytes) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([new Uint8Array(bytes)], 'demo.mdx'));
        return transfer;
    }, [...demo]);
    for (const type of ['dragenter', 'dragover']) await page.dispatchEvent('#drop-zone', type, { dataTransfer: dropped });
    assert.match(await page.getAttribute('#drop-zone', 'class'), /dragging/);
    await page.dispatchEvent('#drop-zone', 'drop', { dataTransfer: dropped });
    await page.waitForSelector('#songs article.song[data-state="done"]');
    assert.doesNotMatch(await page.getAttribute('#drop-zone', 'class'), /dragging/);
    await checkConverted(page, 'demo.mdx', demo, 'demo');
    await page.close();
});

test('opened from disk (file://), the page converts too, and names voices after any file name', async () => {
    const page = await openPage(pathToFileURL(pagePath).href);
    await dropSongs(page, [['demo.mdx', demo], ['港の灯り.MDX', demo]]);
    const { view } = await checkConverted(page, 'demo.mdx', demo, 'demo');
    // Its workers, the roll's one included, start from the page itself.
    await shownCard(view);
    assert.ok(await rollPainted(view) > 0, 'the piano roll is drawn from disk too');
    await checkConverted(page, '港の灯り.MDX', demo, '港の灯り');
    assert.deepEqual(page.problems, []);
    await page.close();
});

test('keyboard, labels and a narrow screen', async () => {
    const page = await openPage(server.url);
    await page.setViewportSize({ width: 360, height: 740 });
    // The file input is the first stop and is named by its label.
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'files');
    assert.equal(await page.getByLabel(/Choose files/).getAttribute('id'), 'files');

    // Space on the focused input opens the system's file chooser.
    // (The driver catches the chooser only once it has told the browser to
    // hand it over: one round trip to the page before the key makes sure.)
    const choosing = page.waitForEvent('filechooser');
    await page.evaluate(() => 0);
    await page.keyboard.press('Space');
    const chooser = await choosing;
    assert.equal(chooser.isMultiple(), true);
    await chooser.setFiles([{ name: 'demo.mdx', mimeType: 'application/octet-stream', buffer: demo }]);
    await page.waitForSelector('#songs article.song[data-state="done"]');
    assert.match(await page.locator('#status').textContent(), /1 song converted/);
    // The download links are reached by Tab and started by Enter.
    let reached = null;
    for (let i = 0; i < 10 && reached === null; ++i) {
        await page.keyboard.press('Tab');
        reached = await page.evaluate(() => document.activeElement.getAttribute('download'));
    }
    assert.equal(reached, 'demo.fxb');
    const [file] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
    assert.equal(file.suggestedFilename(), 'demo.fxb');

    // Nothing is wider than the screen: wide tables and the piano roll
    // scroll inside their own boxes.
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth),
        'the page scrolls sideways on a 360 px screen');
    await page.close();
});

// ---- batches, the page's thread, layout, memory ---------------------------

// A tree of songs on disk: [relative path, bytes] pairs under a new folder.
function songTree(files) {
    const dir = scratch('kelpo-tree-');
    for (const [path, bytes] of files) {
        mkdirSync(dirname(join(dir, path)), { recursive: true });
        writeFileSync(join(dir, path), bytes);
    }
    return dir;
}

// Waits until every card has settled.
async function settled(page, count) {
    await page.waitForFunction((n) => {
        const cards = document.querySelectorAll('#songs article.song');
        return cards.length === n && [...cards].every((c) => c.dataset.state !== 'busy');
    }, count, { timeout: 120000 });
}

// The zip's entries, checked against the tool's files for each song.
function checkZip(bytes, songsByPath) {
    const entries = unzipSync(new Uint8Array(bytes));
    const expected = {};
    for (const [path, song] of Object.entries(songsByPath)) {
        const native = nativeConvert(song, path.slice(path.lastIndexOf('/') + 1));
        const stem = path.replace(/\.mdx$/i, '');
        expected[`${stem}.fxb`] = native.bank;
        expected[`${stem}.mid`] = native.midi;
    }
    assert.deepEqual(Object.keys(entries).sort(), Object.keys(expected).sort());
    for (const [name, data] of Object.entries(entries)) assert.deepEqual(Buffer.from(data), expected[name], name);
}

test('a batch from the folder chooser: the zip waits for every song, says what failed, and keeps the folder tree', async () => {
    const files = [];
    for (let i = 0; i < 96; ++i) files.push([`batch/disc ${1 + (i % 3)}/song${String(i).padStart(2, '0')}.mdx`, i % 8 === 0 ? damaged : demo]);
    files.push(['batch/Runaway.MDX', runawaySong], ['batch/not a song.mdx', noHeaderSong], ['batch/readme.txt', noHeaderSong]);
    // Last in name order and slow: the batch is still busy when the others are done.
    files.push(['batch/zz/heavy.mdx', heavyRunawaySong]);
    const dir = songTree(files);
    const page = await openPage(server.url);
    await page.setInputFiles('#folder', join(dir, 'batch'));
    // Only the .mdx files of a folder are taken, under their paths.
    await page.waitForFunction(() => document.querySelectorAll('#song-list li').length === 99);
    assert.equal(await page.locator('#song-list li').first().locator('.entry-name').textContent(), 'batch/Runaway.MDX');
    // While any song is still converting, there is no zip to take.
    await page.waitForFunction(() => document.querySelector('#songs article.song[data-state="done"]') !== null);
    if (await page.locator('#songs article.song[data-state="busy"]').count() > 0) {
        assert.equal(await page.locator('#download-all').isDisabled(), true);
        // It names what it waits for (the list shows each song's state).
        assert.match(await page.locator('#download-all-note').textContent(), /still converting: batch\/[^,]+\.(mdx|MDX)(, batch\/[^,]+\.(mdx|MDX))*( and \d+ more)?$/);
    }
    await settled(page, 99);
    assert.equal(await page.locator('#download-all').isDisabled(), false);
    assert.equal(await page.locator('#download-all-note').isVisible(), false);
    assert.equal(await page.locator('#song-list li[data-state="failed"]').count(), 1);
    const zip = await download(page, page.locator('#download-all'));
    assert.equal(zip.name, 'kelpo-songs.zip');
    const converted = Object.fromEntries(files.filter(([path]) => /\.mdx$/i.test(path) && !path.includes('not a song')));
    checkZip(zip.bytes, converted);
    assert.match(await page.locator('#status').textContent(), /^Zip with 196 files made; left out, not converted: batch\/not a song\.mdx\.$/);

    // A song taken off the list is gone from the page and from the next zip.
    await page.locator('#song-list li', { hasText: 'batch/zz/heavy.mdx' }).locator('.entry-remove').click();
    assert.equal(await card(page, 'batch/zz/heavy.mdx').count(), 0);
    assert.equal(await page.locator('#song-list li').count(), 98);
    delete converted['batch/zz/heavy.mdx'];
    checkZip((await download(page, page.locator('#download-all'))).bytes, converted);
    assert.deepEqual(page.problems, []);
    await page.close();
});

test('Clear while the zip is being made stops it: nothing is downloaded, and the page starts afresh', async () => {
    const page = await openPage(server.url);
    await dropSongs(page, [['heavy1.mdx', heavyRunawaySong], ['heavy2.mdx', heavyRunawaySong], ['demo.mdx', demo]]);
    let downloads = 0;
    page.on('download', () => { downloads += 1; });
    await page.click('#download-all');
    assert.match(await page.locator('#status').textContent(), /Making the zip/);
    await page.click('#clear');
    assert.equal(await page.locator('#songs article.song').count(), 0);
    assert.equal(await page.locator('#status').textContent(), 'No songs yet.');
    // Long enough for the zip of 256 MiB of MIDI to have been made.
    await page.waitForTimeout(4000);
    assert.equal(downloads, 0, 'a zip was downloaded after Clear');
    assert.equal(await page.locator('#status').textContent(), 'No songs yet.');
    await dropSongs(page, [['demo.mdx', demo], ['damaged.mdx', damaged]]);
    checkZip((await download(page, page.locator('#download-all'))).bytes, { 'demo.mdx': demo, 'damaged.mdx': damaged });
    assert.equal(downloads, 1);
    assert.deepEqual(page.problems, []);
    await page.close();
});

// Every task of the page's thread over 50 ms, from the page's start on, as
// [start, duration]; and for each file chooser's change event the time the
// page's own handlers took ([start, end]). The browser makes the chosen
// files' list in the task that delivers the event (for a hundred files that
// alone may pass 50 ms on a busy machine), so that task is told apart: the
// page's part of it is what it can answer for.
async function openWatched(url, viewport) {
    const page = await browser.newPage();
    if (viewport) await page.setViewportSize(viewport);
    await page.addInitScript(() => {
        window.longTasks = [];
        window.picks = [];
        new PerformanceObserver((list) => {
            for (const entry of list.getEntries()) window.longTasks.push([entry.startTime, entry.duration]);
        }).observe({ type: 'longtask', buffered: true });
        let start = 0;
        window.addEventListener('change', () => { start = performance.now(); }, true);
        window.addEventListener('change', () => window.picks.push([start, performance.now()]));
    });
    const problems = [];
    page.on('pageerror', (error) => problems.push(error.message));
    await page.goto(url);
    page.problems = problems;
    return page;
}

// Scrolls the page from top to bottom a screen at a time, each step drawn.
async function scrollThrough(page) {
    await page.evaluate(async () => {
        const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
        for (let y = 0; y < document.documentElement.scrollHeight; y += window.innerHeight * 0.9) {
            window.scrollTo(0, y);
            await frame();
            await frame();
        }
    });
}

// The CPU time of every task of the page's thread while `run` runs, in ms,
// from a performance trace of the browser (thread time, which a machine busy
// with other work does not stretch as it does wall-clock time). A task that
// delivers a file chooser's files counts only the page's handlers in it:
// the browser makes the list of the chosen files in that task.
//
// Thread time is still stretched where the machine's cores are all shared
// (by their other hardware threads, or by the host of a virtual machine):
// `run` may call `calibrate()` now and then, which runs a fixed piece of
// work in a task of the page's thread (script, style and layout, like the
// page's own tasks) and is found in the trace by its mark. Its median CPU
// time against what it takes on a quiet machine (kCalibrationMs, measured on
// the machine the limit was set on: 9-10 ms on the empty page) is how far
// this run is stretched, and the limit of 50 ms is that many times longer:
// never shorter than 50 ms, so that the check is the same on a quiet
// machine, and a run stretched more than kMostStretch times counts as a miss
// (taken again), not as a pass with a loose limit.
const kTaskLimitMs = 50;
const kCalibrationMs = 10;
const kMostStretch = 2.5;

async function calibration(page) {
    await page.evaluate(() => {
        performance.mark('kelpo-calibration');
        // A box of its own size and layout, whatever the page holds.
        const box = document.createElement('div');
        box.style.cssText = 'position: absolute; left: -10000px; top: 0; width: 700px; height: 4000px; contain: strict';
        for (let i = 0; i < 200; ++i) {
            const row = document.createElement('p');
            row.className = 'note';
            row.textContent = `row ${i}: ${'text that wraps '.repeat(1 + (i % 7))}`;
            box.append(row);
        }
        document.body.append(box);
        let height = 0;
        for (let i = 0; i < 200; i += 20) {
            box.children[i].style.width = `${300 + i}px`;
            height += box.children[i].offsetHeight;
        }
        let sum = 0;
        const numbers = new Float64Array(100000);
        for (let i = 0; i < numbers.length; ++i) numbers[i] = Math.sin(i) * height;
        for (let i = 0; i < numbers.length; ++i) sum += numbers[i] * numbers[(i * 7) % numbers.length];
        box.remove();
        return sum;
    });
}

async function taskCpu(page, run) {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Tracing.start', {
        transferMode: 'ReturnAsStream',
        traceConfig: { includedCategories: ['toplevel', 'devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink.user_timing'] },
    });
    let result;
    try {
        result = await run(() => calibration(page));
    } finally {
        const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
        await cdp.send('Tracing.end');
        const { stream } = await complete;
        const chunks = [];
        for (;;) {
            const piece = await cdp.send('IO.read', { handle: stream, size: 1 << 22 });
            chunks.push(piece.base64Encoded ? Buffer.from(piece.data, 'base64').toString('utf8') : piece.data);
            if (piece.eof) break;
        }
        await cdp.send('IO.close', { handle: stream });
        await cdp.detach();
        const trace = JSON.parse(chunks.join(''));
        const events = Array.isArray(trace) ? trace : trace.traceEvents;
        const mains = new Set(events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args.name === 'CrRendererMain')
            .map((e) => `${e.pid}:${e.tid}`));
        const byThread = new Map();
        for (const e of events) {
            if (e.ph !== 'X' || !mains.has(`${e.pid}:${e.tid}`)) continue;
            const key = `${e.pid}:${e.tid}`;
            if (!byThread.has(key)) byThread.set(key, []);
            byThread.get(key).push(e);
        }
        const marks = events.filter((e) => e.name === 'kelpo-calibration' && mains.has(`${e.pid}:${e.tid}`)).map((e) => e.ts);
        const tasks = [];
        const calibrations = [];
        const details = [];
        const long = [];
        for (const list of byThread.values()) {
            const top = list.filter((e) => e.name === 'ThreadControllerImpl::RunTask' || e.name === 'RunTask');
            const picks = list.filter((e) => e.name === 'EventDispatch' && ['change', 'input'].includes(e.args?.data?.type));
            let end = -1;
            for (const task of top.sort((a, b) => a.ts - b.ts)) {
                if (task.ts < end) continue;   // nested in the last one
                end = task.ts + task.dur;
                if (marks.some((ts) => ts >= task.ts && ts <= end)) {
                    calibrations.push((task.tdur ?? task.dur) / 1000);
                    continue;
                }
                const inside = picks.filter((e) => e.ts >= task.ts && e.ts <= end);
                const us = inside.length > 0 ? inside.reduce((sum, e) => sum + (e.tdur ?? e.dur), 0) : task.tdur ?? task.dur;
                tasks.push(us / 1000);
                if (us > kTaskLimitMs * 1000) long.push([us, task, list, end]);
            }
        }
        const sorted = [...calibrations].sort((a, b) => a - b);
        const stretch = sorted.length === 0 ? 1 : sorted[sorted.length >> 1] / kCalibrationMs;
        const limit = kTaskLimitMs * Math.max(1, stretch);
        for (const [us, task, list, end] of long.filter(([us]) => us > limit * 1000)) {
            // What the long one did, for the report.
            const parts = list.filter((e) => e !== task && e.ts >= task.ts && e.ts < end && e.dur > 3000)
                .map((e) => `${e.name}${e.args?.data?.type ? `[${e.args.data.type}]` : ''} ${Math.round(e.dur / 1000)}`);
            details.push(`${Math.round(us / 1000)} ms: ${parts.slice(0, 8).join(', ')}`);
        }
        result = {
            result, tasks, max: Math.max(0, ...tasks), over: tasks.filter((ms) => ms > limit).map(Math.round), details,
            limit, stretch, calibrations,
        };
    }
    return result;
}

// Picks songs as a person does, from files on disk (the test driver then
// does no work of its own in the page to make them).
async function pickFromDisk(page, songs) {
    const before = await page.locator('#songs article.song').count();
    const dir = songTree(songs);
    await page.setInputFiles('#files', songs.map(([name]) => join(dir, name)));
    await settled(page, before + songs.length);
}

// The limit on start latency (sound within 300 ms of Play) is measured in
// wall-clock time, which a machine busy with other work stretches: a
// measurement that misses is taken again, up to five times in all, and
// each miss is reported. A page that really is slow misses every time.
const kAttempts = 5;
async function withinTime(t, what, attempt, attempts = kAttempts) {
    const misses = [];
    for (let i = 1; i <= attempts; ++i) {
        const miss = await attempt();
        if (miss === null) return;
        misses.push(miss);
        t.diagnostic(`${what}, attempt ${i} of ${attempts}: ${miss}`);
    }
    assert.fail(`${what}: ${misses.join('; ')}`);
}

// The limit is scaled by the stretch of the same run's calibration (see
// taskCpu), and a run that still misses is taken again, three in all, each
// miss reported: a page that really is slow misses every time.
for (const [way, url] of WAYS) test(`${way}: no task of the page's thread takes over 50 ms of CPU: a dense song drawn and scrolled, 100 songs, Clear`, async (t) => {
    await withinTime(t, 'task CPU', async () => {
        const page = await openWatched(url());
        const { result: clearMs, tasks, max, over, details, limit, stretch, calibrations } = await taskCpu(page, (calibrate) => denseAndHundred(page, calibrate));
        const times = calibrations.map((ms) => ms.toFixed(1)).join(' ');
        t.diagnostic(`tasks of the page's thread: ${tasks.length}, the longest ${max.toFixed(1)} ms of CPU; calibration ${times} ms of CPU (stretch ${stretch.toFixed(2)}, limit ${limit.toFixed(0)} ms); over it: ${details.join('; ') || 'none'}; Clear of 101 songs answered in ${clearMs}`);
        assert.deepEqual(page.problems, []);
        await page.close();
        assert.ok(calibrations.length >= 9, `${calibrations.length} calibrations found in the trace`);
        if (stretch > kMostStretch) return `the machine stretched this run ${stretch.toFixed(2)} times`;
        return over.length === 0 ? null : `tasks over ${limit.toFixed(0)} ms of CPU: ${over.join(', ')} ms`;
    }, 3);
});

// The scenario of the test above: gives how long Clear took to answer.
async function denseAndHundred(page, calibrate) {
    // On the page as it is opened, before and after: the calibration's own
    // time does not depend on what the page holds then.
    const calibrations = async (n) => {
        for (let i = 0; i < n; ++i) await calibrate();
    };
    await calibrations(4);
    await pickFromDisk(page, [['dense.mdx', dense]]);
    const view = card(page, 'dense.mdx');
    await shownCard(view);
    assert.ok(await rollPainted(view) > 0);
    // The whole roll, a screen at a time.
    const steps = await view.locator('.roll-scroll').evaluate(async (box) => {
        const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
        let n = 0;
        for (let x = 0; x < box.scrollWidth; x += box.clientWidth * 0.8, ++n) {
            box.scrollLeft = x;
            await frame();
        }
        return n;
    });
    assert.ok(steps > 5, `the dense song's roll is ${steps} screens wide`);
    // 100 songs at once: the example, the damaged song and the dense one.
    const hundred = [];
    for (let i = 0; i < 100; ++i) hundred.push([`song${i}.mdx`, i % 10 === 0 ? dense : i % 10 === 5 ? damaged : demo]);
    await pickFromDisk(page, hundred);
    await scrollThrough(page);
    await page.evaluate(() => window.scrollTo(0, 0));
    // Folded and opened all at once, and a jump from the list to a card far down.
    await page.click('#fold-all');
    await page.waitForFunction(() => document.querySelectorAll('#songs article.song:not(.folded)').length === 0);
    await page.click('#unfold-all');
    await page.waitForFunction(() => document.querySelectorAll('#songs article.song.folded').length === 0);
    await page.locator('#song-list .entry-name').nth(77).click();
    await shownCard(card(page, 'song76.mdx'));
    // (The page's handlers of the chosen files are in the trace too: their
    // CPU time is what counts for the task that delivers the files.)
    const picks = await page.evaluate(() => window.picks.map(([start, end]) => Math.round(end - start)));
    const fresh = page.waitForEvent('load', { timeout: 30000 });
    const clearStarted = Date.now();
    await page.click('#clear');
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
    const clearMs = Date.now() - clearStarted;
    // The old cards go in the tasks after it, then the page starts afresh.
    await fresh;
    await page.waitForTimeout(300);
    await calibrations(5);
    return `${clearMs} ms (the page's handlers of the chosen files took ${picks.join(', ')} ms of wall-clock time)`;
}

const LONG_NAME = 'a-song-whose-file-name-goes-on-and-on-without-a-single-space-to-break-it-at-0123456789-and-more.mdx';

for (const [way, url] of WAYS) test(`${way}: 375 px with a long file name: nothing scrolls sideways`, async (t) => {
    const page = await openWatched(url(), { width: 375, height: 800 });
    await dropSongs(page, [[LONG_NAME, demo], [`x${LONG_NAME}.txt`, noHeaderSong], ['dense.mdx', dense]]);
    for (const name of [LONG_NAME, 'dense.mdx']) await shownCard(card(page, name));
    await page.evaluate(() => window.scrollTo(0, 0));
    const widths = await page.evaluate(() => ({ scroll: document.documentElement.scrollWidth, client: document.documentElement.clientWidth }));
    t.diagnostic(`375 px: the page is ${widths.scroll} px wide in a ${widths.client} px window`);
    assert.ok(widths.scroll <= widths.client, `the page is ${widths.scroll} px wide in a ${widths.client} px window`);
    // The download links stay on the screen.
    for (const box of await card(page, LONG_NAME).locator('div.downloads a').evaluateAll((links) => links.map((a) => a.getBoundingClientRect().right))) {
        assert.ok(box <= widths.client, `a download link ends at ${box} px`);
    }
    await page.screenshot({ path: join(built, 'web-375.png'), fullPage: true });
    await page.close();
});

for (const [way, url] of WAYS) test(`${way}: 1,366 px: the Channels table fits its box, with the voices of a dense song`, async (t) => {
    const page = await openWatched(url(), { width: 1366, height: 900 });
    await dropSongs(page, [['dense.mdx', dense], ['demo.mdx', demo]]);
    for (const name of ['dense.mdx', 'demo.mdx']) {
        const view = card(page, name);
        await shownCard(view);
        const fit = await view.locator('.channels-panel .table-wrap').evaluate((box) => ({ scroll: box.scrollWidth, client: box.clientWidth }));
        t.diagnostic(`1,366 px, ${name}: the Channels table is ${fit.scroll} px in a ${fit.client} px box`);
        assert.ok(fit.scroll <= fit.client, `${name}: the Channels table is ${fit.scroll} px in a ${fit.client} px box`);
    }
    await card(page, 'dense.mdx').scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(built, 'web-1366.png'), fullPage: false });
    await page.close();
});

test('a folder dropped on the page: its songs are taken with their paths, and the zip keeps the tree', async () => {
    const dir = songTree([
        ['collection/album one/Disc 1/Harbour.MDX', demo],
        ['collection/album one/notes.txt', noHeaderSong],
        ['collection/album two/damaged.mdx', damaged],
        ['collection/top.mdx', demo],
    ]);
    const page = await openPage(server.url);
    // What the system gives a page when a folder is dropped on it: a drag
    // that carries a path, through the browser's own input events.
    const cdp = await page.context().newCDPSession(page);
    const box = await page.locator('#drop-zone').boundingBox();
    const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    const data = { items: [], files: [join(dir, 'collection')], dragOperationsMask: 1 };
    for (const type of ['dragEnter', 'dragOver', 'drop']) await cdp.send('Input.dispatchDragEvent', { type, ...at, data });
    await settled(page, 3);
    assert.deepEqual(await page.locator('#song-list .entry-name').allTextContents(),
        ['collection/album one/Disc 1/Harbour.MDX', 'collection/album two/damaged.mdx', 'collection/top.mdx']);
    await checkConverted(page, 'collection/album one/Disc 1/Harbour.MDX', demo, 'Harbour');
    checkZip((await download(page, page.locator('#download-all'))).bytes, {
        'collection/album one/Disc 1/Harbour.MDX': demo, 'collection/album two/damaged.mdx': damaged, 'collection/top.mdx': demo,
    });
    assert.deepEqual(page.problems, []);
    await page.close();
});

// Clear, and the fresh page it ends in (the page loads itself again once the
// old cards are gone and nothing new came in for three seconds).
async function clearToFresh(page) {
    const fresh = page.waitForEvent('load', { timeout: 30000 });
    await page.click('#clear');
    await fresh;
}

test('after Clear the page gives its memory back: within 1.2 times the fresh page\'s', async (t) => {
    const page = await openPage(isolatedServer.url);
    assert.equal(await page.evaluate(() => window.crossOriginIsolated), true);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    // What the page holds after a collection, as the browser measures it:
    // the JavaScript heaps of the page and of its workers (their WebAssembly
    // memories and buffers with them) and its DOM, all but what the browser
    // counts as shared by every page of the process; and the JS heap.
    const measure = async (songs = 0) => {
        // The test driver's own script goes into the page on its first use:
        // it is there before each measurement, so that only the page's
        // memory differs.
        await page.waitForFunction((n) => document.querySelectorAll('#songs article.song').length === n, songs);
        // Several collections: code that has not run for a while goes too.
        for (let i = 0; i < 8; ++i) await cdp.send('HeapProfiler.collectGarbage');
        const result = await page.evaluate(async () => {
            window.gc();
            return performance.measureUserAgentSpecificMemory();
        });
        const own = result.breakdown.filter((b) => !b.types.includes('Shared')).reduce((sum, b) => sum + b.bytes, 0);
        const { metrics } = await cdp.send('Performance.getMetrics');
        const parts = result.breakdown.filter((b) => b.bytes > 0).map((b) => `${b.types.join('/')} ${b.attribution.map((a) => a.scope).join('/')} ${b.bytes}`);
        return { bytes: own, total: result.bytes, heap: metrics.find((m) => m.name === 'JSHeapUsedSize').value, parts };
    };
    const nodes = async () => (await cdp.send('Memory.getDOMCounters')).nodes;
    await page.locator('#status').textContent();
    const emptyNodes = await nodes();
    const empty = await measure();
    const songs = [['heavy.mdx', heavyRunawaySong], ['dense1.mdx', dense], ['dense2.mdx', dense]];
    for (let i = 0; i < 30; ++i) songs.push([`demo${i}.mdx`, demo]);
    // Twice: the second time on a page that has been cleared once.
    let full;
    let links = [];
    const cleared = [];
    for (let round = 0; round < 2; ++round) {
        await dropSongs(page, songs);
        await scrollThrough(page);
        full = await measure(songs.length);
        links = await page.locator('a[href^="blob:"]').evaluateAll((as) => as.map((a) => a.href));
        // The player's volume and the focus are what the fresh page keeps.
        await page.evaluate((v) => { document.querySelector('#transport .t-volume').value = String(v); }, 37 + round);
        await clearToFresh(page);
        assert.equal(await page.locator('#transport .t-volume').inputValue(), String(37 + round));
        assert.equal(await page.evaluate(() => document.activeElement.id), 'files');
        assert.equal(await page.locator('#status').textContent(), 'No songs yet.');
        cleared.push(await measure());
    }
    const clearedNodes = await nodes();
    const mb = (m) => `${(m.bytes / 1e6).toFixed(2)} MB (with shared ${(m.total / 1e6).toFixed(2)}, JS heap ${(m.heap / 1e6).toFixed(2)})`;
    t.diagnostic(`memory: fresh ${mb(empty)}, after 33 songs and Clear ${mb(cleared[0])}, with 33 songs ${mb(full)}, after the second Clear ${mb(cleared[1])}`);
    t.diagnostic(`fresh: ${empty.parts.join('; ')}; after Clear: ${cleared[1].parts.join('; ')}; DOM nodes ${emptyNodes} fresh, ${clearedNodes} after Clear`);
    assert.ok(clearedNodes <= 1.2 * emptyNodes, `${clearedNodes} DOM nodes after Clear, ${emptyNodes} on the fresh page`);
    for (const [i, after] of cleared.entries()) {
        assert.ok(after.bytes <= 1.2 * empty.bytes, `after Clear ${i + 1}: ${after.bytes} bytes, on the fresh page ${empty.bytes}`);
        assert.ok(after.heap <= 1.2 * empty.heap, `after Clear ${i + 1}: a JS heap of ${after.heap} bytes, on the fresh page ${empty.heap}`);
    }
    // Every file the page offered is let go.
    const alive = await page.evaluate(async (urls) => {
        let n = 0;
        for (const url of urls) {
            try {
                await fetch(url);
                n += 1;
            } catch {
                // revoked, as it should be
            }
        }
        return n;
    }, links);
    assert.ok(links.length >= 99, `${links.length} download links`);
    assert.equal(alive, 0, `${alive} of ${links.length} blob URLs still answer after Clear`);
    await page.close();
});

// Clear starts the page afresh only when nothing came in after it: songs
// picked in the seconds after Clear stay, and Clear of a page whose songs
// are still converting still ends in a fresh page.
for (const [way, url] of WAYS) test(`${way}: Clear ends in a fresh page, unless songs come in first`, async () => {
    const page = await openPage(url());
    await dropSongs(page, [['demo.mdx', demo]]);
    let loads = 0;
    page.on('load', () => { loads += 1; });
    await page.click('#clear');
    await page.waitForTimeout(300);
    await dropSongs(page, [['damaged.mdx', damaged]]);
    await page.waitForTimeout(4000);
    assert.equal(loads, 0, 'the page loaded itself again over a song picked after Clear');
    assert.equal(await page.locator('#songs article.song').count(), 1);
    await page.setInputFiles('#files', [{ name: 'heavy.mdx', mimeType: 'application/octet-stream', buffer: heavyRunawaySong }]);
    await clearToFresh(page);
    assert.equal(loads, 1);
    assert.equal(await page.locator('#songs article.song').count(), 0);
    await dropSongs(page, [['demo.mdx', demo]]);
    await checkConverted(page, 'demo.mdx', demo, 'demo');
    assert.deepEqual(page.problems, []);
    await page.close();
});

// A served page whose server has stopped stays as it is after Clear: a
// reload would leave only the browser's error page. It still converts songs.
test('served, the server stopped: Clear keeps the page', async () => {
    const own = await startServer(dirname(pagePath));
    const page = await openPage(own.url);
    await dropSongs(page, [['demo.mdx', demo]]);
    await own.close();
    let loads = 0;
    page.on('load', () => { loads += 1; });
    await page.click('#clear');
    await page.waitForTimeout(5000);
    assert.equal(loads, 0, 'the page loaded itself again with its server gone');
    assert.equal(await page.locator('#status').textContent(), 'No songs yet.');
    await dropSongs(page, [['demo.mdx', demo]]);
    await checkConverted(page, 'demo.mdx', demo, 'demo');
    await page.close();
});

// kelpo-render's WAV of `song` with `args`.
function nativeWav(song, args = []) {
    const dir = scratch();
    writeFileSync(join(dir, 'song.mdx'), song);
    const run = spawnSync(render, ['-q', ...args, 'song.mdx', '-o', 'song.wav'], { cwd: dir });
    assert.equal(run.status, 0, String(run.stderr));
    return readFileSync(join(dir, 'song.wav'));
}

const number = async (view, name) => Number(await view.getAttribute(`data-${name}`));

// Waits until the card's player has reported `name` (a data- attribute):
// at all, or with a number above `above`, or at most `atMost`.
async function reported(page, view, name, { above = null, atMost = null } = {}, timeout = 10000) {
    const id = await view.getAttribute('id');
    await page.waitForFunction(([sel, attr, over, under]) => {
        const v = document.getElementById(sel)?.getAttribute(`data-${attr}`);
        if (v === null || v === undefined) return false;
        return (over === null || Number(v) > over) && (under === null || Number(v) <= under);
    }, [id, name, above, atMost], { timeout });
}

// Plays the example and the dense song: sound within 300 ms of Play (from
// the worklet's first block that is not silence, less the silence the song
// starts with), a playhead that moves with the audio clock, Mute and Solo that
// change what the worklet plays, Stop, the space bar, the WAV file as
// kelpo-render writes it for the channels heard, and no task of the page's
// thread over 50 ms while the dense song plays.
async function checkPlayback(t, url, where) {
    const page = await openWatched(url);
    await dropSongs(page, [['demo.mdx', demo], ['dense.mdx', dense]]);
    const view = card(page, 'dense.mdx');
    await shownCard(view);
    const play = view.locator('button.play');
    assert.equal(await play.textContent(), 'Play');
    const transport = page.locator('#transport');
    assert.equal(await transport.isVisible(), false, 'the transport shows from the first Play on');
    await play.click();
    await reported(page, view, 'sound-ms');
    const startMs = await number(view, 'start-ms');
    const soundMs = await number(view, 'sound-ms');
    const soundAt = await number(view, 'sound-at');
    const latency = soundMs - soundAt * 1000;
    assert.equal(await play.textContent(), 'Pause');
    assert.equal(await view.getAttribute('data-playing'), 'true');
    assert.equal(await transport.isVisible(), true);
    assert.equal(await transport.locator('.t-play').textContent(), 'Pause');
    // From the first sound on: the CPU of every task of the page's thread.
    const { result: moved, over, max } = await taskCpu(page, async () => {
        const tick0 = await number(view, 'tick');
        const x0 = await view.locator('.roll-playhead').evaluate((e) => new DOMMatrix(getComputedStyle(e).transform).m41);
        await page.waitForTimeout(1500);
        const tick1 = await number(view, 'tick');
        const x1 = await view.locator('.roll-playhead').evaluate((e) => new DOMMatrix(getComputedStyle(e).transform).m41);
        await scrollThrough(page);
        await view.scrollIntoViewIfNeeded();
        return { tick0, tick1, x0, x1 };
    });
    const { tick0, tick1, x0, x1 } = moved;
    assert.ok(await view.locator('.roll-playhead').isVisible(), 'the playhead shows');
    // The dense song's tempo: about 96 ticks a second; the clock's moves
    // are the audio's, not the page's.
    assert.ok(tick1 - tick0 > 60 && tick1 - tick0 < 250, `${where}: the playhead moved ${tick1 - tick0} ticks in 1.5 s`);
    assert.ok(x1 > x0, `${where}: the playhead line moved from ${x0} to ${x1} px`);
    assert.ok(await number(view, 'energy') > 0, 'the dense song sounds');
    assert.equal(await number(view, 'underruns'), 0, 'no block came late');
    // The transport's clock: the time played of the song's length.
    assert.match(await transport.locator('.t-time').textContent(), /^0:0[1-9] \/ \d+:\d\d$/);

    // Every channel muted: the worklet plays silence within the read-ahead;
    // one soloed: sound again, and the channel set the renderer was given.
    for (const button of await view.locator('button.mute').all()) await button.click();
    assert.equal(await view.getAttribute('data-heard'), '');
    assert.equal(await view.locator('button.wav').isDisabled(), true, 'no WAV of no channels');
    // What was read ahead plays out (half a second), then nothing more is heard.
    await page.waitForTimeout(900);
    const silent = await number(view, 'energy');
    await page.waitForTimeout(700);
    assert.equal(await number(view, 'energy'), silent, `${where}: every channel muted, the worklet still sounds`);
    await view.locator('button.solo').first().click();
    assert.equal(await view.getAttribute('data-heard'), 'A');
    await reported(page, view, 'energy', { above: silent }, 3000);
    await view.locator('button.solo').first().click();
    for (const button of await view.locator('button.mute').all()) await button.click();
    assert.equal(await view.getAttribute('data-heard'), 'ABCDEFGH');

    // Stop, in the transport.
    await transport.locator('.t-stop').click();
    assert.equal(await play.textContent(), 'Play');
    assert.equal(await view.getAttribute('data-playing'), null);
    assert.equal(await view.locator('.roll-playhead').isVisible(), false, 'the playhead goes with Stop');
    const stoppedAt = await number(view, 'tick');
    await page.waitForTimeout(300);
    assert.equal(await number(view, 'tick'), stoppedAt, 'nothing moves after Stop');

    // The example: the space bar on its card plays and pauses it; its WAV
    // files, all channels and A and C, are kelpo-render's bytes, the second
    // named after its channels.
    const small = card(page, 'demo.mdx');
    await shownCard(small);
    await small.evaluate((e) => e.focus());
    await page.keyboard.press('Space');
    await reported(page, small, 'playing');
    await reported(page, small, 'start-ms');
    await page.keyboard.press('Space');
    assert.equal(await small.getAttribute('data-playing'), 'paused');
    assert.equal(await view.getAttribute('data-playing'), null, 'one song plays at a time');
    const wav = small.locator('button.wav');
    let got = await download(page, wav);
    assert.equal(got.name, 'demo.wav');
    assert.ok(got.bytes.equals(nativeWav(demo)), `${where}: the WAV is kelpo-render's`);
    const rows = small.locator('table.channels tr[data-chip]');
    await rows.nth(0).locator('button.solo').click();
    await rows.nth(2).locator('button.solo').click();
    assert.equal(await small.getAttribute('data-heard'), 'AC');
    got = await download(page, wav);
    assert.equal(got.name, 'demo-AC.wav');
    assert.ok(got.bytes.equals(nativeWav(demo, ['--channels', 'A,C'])), `${where}: the WAV of A and C is kelpo-render's`);

    t.diagnostic(`${where}: Play to the first block ${startMs} ms, to the first sound ${soundMs} ms (${Math.round(soundAt * 1000)} ms into the song), start latency ${Math.round(latency)} ms; while playing the longest task took ${max.toFixed(1)} ms of CPU`);
    assert.deepEqual(over, [], `${where}: tasks over 50 ms of CPU while playing: ${over.join(', ')} ms`);
    assert.deepEqual(page.problems, []);
    await page.close();
    return latency < 300 ? null : `playback started ${Math.round(latency)} ms after Play`;
}

for (const [way, url] of WAYS) test(`${way}: Play sounds within 300 ms, the playhead follows, Mute, Solo, Stop, space, the WAV is kelpo-render's`, async (t) => {
    await withinTime(t, `${way} playback`, () => checkPlayback(t, url(), way));
});

// The card of the dense song while it plays, its playhead on the roll.
test('screenshot of a song playing', async () => {
    const page = await openPage(server.url);
    await dropSongs(page, [['dense.mdx', dense]]);
    const view = card(page, 'dense.mdx');
    await shownCard(view);
    await view.locator('button.play').click();
    await reported(page, view, 'tick', { above: 300 });
    await view.locator('.roll-panel').scrollIntoViewIfNeeded();
    await page.evaluate(() => window.scrollBy(0, 120));
    await page.screenshot({ path: process.env.KELPO_PLAY_SCREENSHOT ?? join(built, 'web-playing.png') });
    await page.locator('#transport .t-stop').click();
    await page.close();
});

test('screenshot of the example song', async () => {
    const page = await openPage(server.url);
    await dropSongs(page, [['demo.mdx', demo]]);
    const out = process.env.KELPO_SCREENSHOT ?? join(built, 'web.png');
    mkdirSync(dirname(out), { recursive: true });
    await page.screenshot({ path: out, fullPage: true });
    await page.close();
});

// ---- the workbench: heights, transport, seeking, access, phone widths ------

// A song of sixteen channels from the project's assembler: eight FM channels
// the MIDI file holds and eight PCM ones it has no room for, each of its own
// length.
const sixteen = assemble(join(root, 'web', 'test', 'fixtures', 'sixteen.txt'));

for (const [way, url] of WAYS) test(`${way}: a song of sixteen channels: the eight not converted are one row of the Channels table`, async () => {
    const native = JSON.parse(nativeDump(sixteen, 'sixteen.mdx', '--json').out.toString('utf8'));
    const converted = native.channels.filter((c) => c.converted);
    const left = native.channels.filter((c) => !c.converted);
    assert.equal(native.channels.length, 16);
    assert.equal(converted.length, 8);
    const page = await openPage(url());
    await dropSongs(page, [['sixteen.mdx', sixteen]]);
    const { view, expected } = await checkConverted(page, 'sixteen.mdx', sixteen, 'sixteen');
    await shownCard(view);
    await checkInspection(view, sixteen, 'sixteen.mdx', expected.bank);
    const rows = view.locator('table.channels tbody tr');
    // A row for each converted channel with its MIDI channel, then one for the rest.
    assert.deepEqual(await view.locator('table.channels tbody td:first-child').allTextContents(),
        [...converted.map((c) => c.letter), `${left[0].letter}–${left[left.length - 1].letter}`]);
    assert.deepEqual(await view.locator('table.channels tbody td:nth-child(2)').allTextContents(),
        [...converted.map((c) => String(c.midi_channel)), 'not converted']);
    const folded = rows.last();
    const cells = await folded.locator('td').allTextContents();
    // Its bytes are the eight channels' together; its title names them.
    assert.equal(Number(cells[5].replace(/\D/g, '')), left.reduce((sum, c) => sum + c.length, 0));
    assert.equal(await folded.getAttribute('title'), `channels ${left.map((c) => c.letter).join(' ')}: the MIDI file holds eight channels`);
    assert.equal(await folded.getAttribute('data-channel'), left.map((c) => c.index).join(' '));
    // Only the converted channels can be heard alone or muted.
    assert.equal(await folded.locator('button').count(), 0);
    assert.equal(await view.locator('table.channels tbody button.solo').count(), 8);
    // The DAW line names the eight MIDI channels and nothing more.
    const daw = await view.locator('.daw').textContent();
    assert.deepEqual([...daw.matchAll(/MIDI channel (\d+)/g)].map((m) => Number(m[1])), [1, 2, 3, 4, 5, 6, 7, 8]);
    assert.deepEqual(page.problems, []);
    await page.close();
});

for (const [way, url] of WAYS) test(`${way}: the page is as long from the start as when every card has been drawn; fold all, unfold all, a jump from the list`, async (t) => {
    const page = await openPage(url());
    const songs = [];
    for (let i = 0; i < 34; ++i) songs.push([`song${String(i).padStart(2, '0')}.mdx`, i % 4 === 0 ? dense : i % 4 === 1 ? damaged : demo]);
    await dropSongs(page, songs);
    await page.waitForTimeout(300);
    const height = () => page.evaluate(() => document.documentElement.scrollHeight);
    const first = await height();
    await scrollThrough(page);
    const drawn = await height();
    t.diagnostic(`34 songs: the page is ${first} px at first, ${drawn} px once every card has been drawn`);
    assert.ok(Math.abs(drawn - first) <= 0.02 * drawn, `the page grew from ${first} to ${drawn} px as it was scrolled`);
    // Folded, every card is its head; opened again, the page is as long as before.
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.click('#fold-all');
    await page.waitForFunction(() => document.querySelectorAll('#songs article.song.folded').length === 34);
    const folded = await height();
    assert.ok(folded < drawn / 4, `folded, the page is ${folded} px`);
    await page.click('#unfold-all');
    await page.waitForFunction(() => document.querySelectorAll('#songs article.song.folded').length === 0);
    const opened = await height();
    assert.ok(Math.abs(opened - drawn) <= 0.02 * drawn, `opened again, the page is ${opened} px, ${drawn} before`);
    // A jump from the list: the card is at the top with its tables drawn at once.
    await page.locator('#song-list .entry-name').nth(29).click();
    const jumped = card(page, 'song29.mdx');
    assert.equal(await jumped.getAttribute('data-body'), 'shown');
    const top = await jumped.evaluate((e) => e.getBoundingClientRect().top);
    assert.ok(Math.abs(top) < 4, `the card is ${top} px from the top`);
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('fold')), true);
    assert.deepEqual(page.problems, []);
    await page.close();
});

// axe-core, as the lockfile pins it, in the page.
const axeSource = readFileSync(join(root, 'web', 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');

async function axeViolations(page) {
    await page.evaluate(axeSource);
    return page.evaluate(async () => {
        const result = await window.axe.run(document, {
            runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'] },
            rules: { 'label-content-name-mismatch': { enabled: true } },
        });
        return result.violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join('; ')}`);
    });
}

// WCAG's contrast of two colours "rgb(r, g, b)".
function contrast(a, b) {
    const luminance = (colour) => {
        const [r, g, bl] = colour.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map((v) => {
            const c = v / 255;
            return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
    };
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
}

for (const [way, url] of WAYS) test(`${way}: accessibility: axe-core finds nothing at 320, 375, 768 and 1,366 px; the focus ring and the playhead stand out; every scrolling region takes the focus`, async (t) => {
    const page = await openPage(url());
    await dropSongs(page, [['demo.mdx', demo], ['damaged.mdx', damaged], ['dense.mdx', dense], ['sixteen.mdx', sixteen], ['notes.txt', noHeaderSong]]);
    const view = card(page, 'demo.mdx');
    await shownCard(view);
    await view.locator('button.play').click();
    await reported(page, view, 'start-ms');
    await page.locator('#transport .t-play').click();
    for (const width of [320, 375, 768, 1366]) {
        await page.setViewportSize({ width, height: 800 });
        await scrollThrough(page);
        for (const name of ['demo.mdx', 'damaged.mdx', 'dense.mdx', 'sixteen.mdx']) await shownCard(card(page, name));
        await card(page, 'demo.mdx').locator('.log-panel summary').click();
        const violations = await axeViolations(page);
        t.diagnostic(`${width} px: axe-core violations: ${violations.length}${violations.length ? ` (${violations.join(' | ')})` : ''}`);
        assert.deepEqual(violations, [], `${width} px`);
        await card(page, 'demo.mdx').locator('.log-panel summary').click();
        // Every box that scrolls can be reached by Tab (it or something in it).
        const unreachable = await page.evaluate(() => [...document.querySelectorAll('body *')].filter((e) => {
            const style = getComputedStyle(e);
            const scrolls = (/(auto|scroll)/.test(style.overflowX) && e.scrollWidth > e.clientWidth + 1)
                || (/(auto|scroll)/.test(style.overflowY) && e.scrollHeight > e.clientHeight + 1);
            if (!scrolls || e.closest('[hidden], [inert]')) return false;
            return e.tabIndex < 0 && e.querySelector('a[href], button, input, [tabindex="0"]') === null;
        }).map((e) => e.className || e.tagName));
        assert.deepEqual(unreachable, [], `${width} px: boxes that scroll but take no focus`);
    }
    // Non-text contrast: the focus ring on the card and the page, the playhead on the roll.
    const ring = await page.evaluate(() => {
        const button = document.querySelector('#songs button.fold');
        button.focus();
        return getComputedStyle(button).outlineColor;
    });
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Tab');
    const head = await view.locator('.roll-playhead').evaluate((e) => getComputedStyle(e).backgroundColor);
    for (const [what, colour] of [['focus ring', ring], ['playhead', head]]) {
        for (const ground of ['rgb(255, 255, 255)', 'rgb(245, 246, 248)']) {
            assert.ok(contrast(colour, ground) >= 3, `${what} ${colour} on ${ground}: ${contrast(colour, ground).toFixed(2)}:1`);
        }
    }
    assert.deepEqual(page.problems, []);
    await page.close();
});

for (const [way, url] of WAYS) test(`${way}: phone widths: names cut in the middle with their end kept, no break inside an extension, no folder chooser or drop on a touch screen`, async () => {
    const page = await openPage(url());
    await page.setViewportSize({ width: 320, height: 700 });
    const names = ['bosconian_bos01.mdx', 'bosconian_bos05.mdx', LONG_NAME];
    await dropSongs(page, names.map((name) => [name, demo]));
    for (const name of names) {
        const entry = page.locator('#song-list .entry-name', { hasText: name.slice(-12) }).first();
        assert.equal(await entry.getAttribute('title'), name);
        assert.equal(await entry.textContent(), name, 'the whole name is the entry\'s text');
        const tail = await entry.locator('.cut-tail').textContent();
        assert.ok(name.endsWith(tail) && tail.length >= 8, `${name}: the kept end is ${tail}`);
        assert.ok(await entry.locator('.cut-tail').isVisible());
    }
    // The long one is cut (its start is shorter than it is) until it has the focus.
    const long = page.locator('#song-list .entry-name', { hasText: LONG_NAME.slice(-12) });
    assert.ok(await long.locator('.cut-head').evaluate((e) => e.scrollWidth > e.clientWidth));
    await long.focus();
    assert.equal(await long.evaluate((e) => getComputedStyle(e).display), 'block');
    // Each file name's extension is on one line.
    await shownCard(card(page, LONG_NAME));
    const broken = await page.evaluate(() => [...document.querySelectorAll('#songs .ext')].filter((e) => e.getClientRects().length > 1).map((e) => e.textContent));
    assert.deepEqual(broken, []);
    // A touch screen without a hovering pointer: files only.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
    await cdp.send('Emulation.setEmulatedMedia', { features: [{ name: 'hover', value: 'none' }, { name: 'pointer', value: 'coarse' }] });
    await page.reload();
    assert.equal(await page.locator('label[for="folder"]').isVisible(), false);
    assert.equal(await page.locator('#folder').isDisabled(), true);
    assert.equal(await page.locator('.drop-main').isVisible(), false);
    assert.equal(await page.locator('.touch-main').isVisible(), true);
    assert.equal(await page.locator('label[for="files"]').isVisible(), true);
    await cdp.detach();
    assert.deepEqual(page.problems, []);
    await page.close();
});

for (const [way, url] of WAYS) test(`${way}: the transport: seek by keys, by the bar and on the roll, loop a span dragged on the roll, volume, pause; the audio context waits suspended`, async (t) => {
    const page = await openPage(url());
    await page.bringToFront();
    await dropSongs(page, [['dense.mdx', dense]]);
    const view = card(page, 'dense.mdx');
    await shownCard(view);
    // Made, and silent, before the first Play.
    await page.waitForFunction(() => document.documentElement.dataset.audio === 'suspended');
    await view.locator('button.play').click();
    await reported(page, view, 'start-ms');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.audio), 'running');
    const transport = page.locator('#transport');
    const length = Number(await transport.locator('.t-seek').getAttribute('max'));
    assert.ok(length > 20, `the dense song is ${length} s long`);
    const position = () => number(view, 'position');
    // Keys from the card: → 5 s on, ← back, End to the end (where it stops), Home to the start.
    await view.evaluate((e) => e.focus());
    const seeks = [];
    for (const [key, near] of [['ArrowRight', 5], ['ArrowRight', 10], ['ArrowLeft', 5]]) {
        const before = await position();
        await page.keyboard.press(key);
        await reported(page, view, 'seek-ms');
        seeks.push(await number(view, 'seek-ms'));
        const now = await position();
        assert.ok(Math.abs(now - near) < 1.5 || Math.abs(now - (before + (key === 'ArrowRight' ? 5 : -5))) < 0.6, `${key}: at ${now} s`);
    }
    // To the end, once the worker has prepared its seek points (in its idle
    // time, as the song plays): the seek itself is quick, and the song ends.
    await page.waitForFunction((id) => document.getElementById(id).dataset.prepared === '1.000', await view.getAttribute('id'), { timeout: 120000 });
    const ended = Date.now();
    await page.keyboard.press('End');
    await reported(page, view, 'render-ahead-ms');
    await page.waitForFunction((id) => document.getElementById(id).dataset.playing === undefined, await view.getAttribute('id'), { timeout: 10000 });
    const toEnd = await number(view, 'render-ahead-ms');
    t.diagnostic(`seek times (a key to the new point's first block at the output): ${seeks.join(', ')} ms; to the end of ${length.toFixed(1)} s, prepared: the seek took ${toEnd} ms in the worker, the song ended ${Date.now() - ended} ms after the key`);
    assert.ok(toEnd < 300, `the seek to the end took ${toEnd} ms`);
    await page.keyboard.press('Home');
    assert.ok(await position() < 0.1);
    // A click on the roll plays from there.
    await view.locator('button.play').click();
    await reported(page, view, 'start-ms');
    const roll = view.locator('.roll-scroll');
    await roll.evaluate((e) => e.scrollIntoView({ block: 'center' }));
    const box = await roll.boundingBox();
    const scrollLeft = await roll.evaluate((e) => e.scrollLeft);
    await page.mouse.click(box.x + 300, box.y + 40);
    await reported(page, view, 'seek-ms');
    const tickAt = await roll.evaluate((e, x) => x, 300 + scrollLeft);
    const clicked = await position();
    assert.ok(clicked > 0.5, `a click ${tickAt} px into the roll plays from ${clicked} s`);
    // A span dragged on the roll loops.
    await page.mouse.move(box.x + 100, box.y + 40);
    await page.mouse.down();
    await page.mouse.move(box.x + 140, box.y + 40, { steps: 4 });
    await page.mouse.up();
    assert.equal(await transport.locator('.t-loop').getAttribute('data-loop'), 'span');
    assert.equal(await view.locator('.roll-span').isVisible(), true);
    // Played through twice at least: the position stays inside the span.
    const seen = [];
    for (let i = 0; i < 40; ++i) {
        seen.push(await position());
        await page.waitForTimeout(100);
    }
    const [from, to] = [Math.min(...seen.slice(8)), Math.max(...seen.slice(8))];
    t.diagnostic(`looped span: positions ${from.toFixed(2)}–${to.toFixed(2)} s`);
    assert.ok(to - from < 2.5 && seen.slice(8).some((s, i, all) => i > 0 && s < all[i - 1]), `the loop went round: ${seen.map((s) => s.toFixed(2)).join(' ')}`);
    assert.equal(await number(view, 'underruns'), 0);
    // Volume and pause.
    await transport.locator('.t-volume').fill('20');
    await transport.locator('.t-play').click();
    assert.equal(await view.getAttribute('data-playing'), 'paused');
    await page.waitForFunction(() => document.documentElement.dataset.audio === 'suspended');
    const paused = await position();
    await page.waitForTimeout(300);
    assert.equal(await position(), paused, 'nothing moves while paused');
    await transport.locator('.t-stop').click();
    assert.deepEqual(page.problems, []);
    await page.close();
});

for (const [way, url] of WAYS) test(`${way}: read-ahead: a player worker at half its speed still plays without a gap`, async (t) => {
    const page = await browser.newPage();
    await page.addInitScript(() => { window.kelpoSlowPlayer = 2; });
    await page.goto(url());
    await dropSongs(page, [['dense.mdx', dense]]);
    const view = card(page, 'dense.mdx');
    await shownCard(view);
    await view.locator('button.play').click();
    await reported(page, view, 'start-ms');
    await page.waitForTimeout(4000);
    const played = await number(view, 'position');
    t.diagnostic(`at half speed: ${played.toFixed(2)} s played, ${await number(view, 'underruns')} blocks late`);
    assert.ok(played > 3, `${played} s played in 4 s`);
    assert.equal(await number(view, 'underruns'), 0, 'a block came late');
    await page.locator('#transport .t-stop').click();
    await page.close();
});

for (const [way, url] of WAYS) test(`${way}: a WAV shows its progress and can be cancelled; formats, normalising and stems`, async () => {
    const page = await openPage(url());
    await dropSongs(page, [['dense.mdx', dense]]);
    const view = card(page, 'dense.mdx');
    await shownCard(view);
    let downloads = 0;
    page.on('download', () => { downloads += 1; });
    const wav = view.locator('button.wav');
    await wav.click();
    await page.waitForFunction((id) => {
        const bar = document.querySelector(`#${id} .wav-progress`);
        return bar !== null && !bar.hidden && bar.value > 0;
    }, await view.getAttribute('id'), { timeout: 10000 });
    assert.equal(await wav.locator('.what').textContent(), 'Cancel WAV');
    await wav.click();
    await page.waitForFunction((id) => document.querySelector(`#${id} .wav-progress`).hidden, await view.getAttribute('id'));
    assert.equal(await wav.locator('.what').textContent(), 'WAV');
    await page.waitForTimeout(500);
    assert.equal(downloads, 0);
    // The example in 24 bits, normalised: the module's bytes; its stems
    // in a zip, one WAV a channel that has notes, the module's bytes.
    await dropSongs(page, [['demo.mdx', demo]]);
    const small = card(page, 'demo.mdx');
    await shownCard(small);
    await small.locator('select.wav-format').selectOption('s24');
    await small.locator('input.wav-normalize').check();
    const got = await download(page, small.locator('button.wav'));
    assert.equal(got.name, 'demo.wav');
    const wide = await kelpo.render(demo, { name: 'demo.mdx', format: 's24', normalize: true });
    assert.equal(got.bytes.readUInt16LE(34), 24);
    assert.ok(got.bytes.equals(Buffer.from(wide.wav)), 'the 24-bit normalised WAV is the module\'s');
    await small.locator('input.wav-normalize').uncheck();
    await small.locator('select.wav-format').selectOption('s16');
    const zip = await download(page, small.locator('button.stems'));
    assert.equal(zip.name, 'demo-stems.zip');
    const entries = unzipSync(new Uint8Array(zip.bytes));
    const expected = (await kelpo.render(demo, { name: 'demo.mdx', stems: true })).stems;
    assert.deepEqual(Object.keys(entries), expected.map((s) => `demo-${s.channel}.wav`));
    for (const stem of expected) assert.deepEqual(Buffer.from(entries[`demo-${stem.channel}.wav`]), Buffer.from(stem.wav), stem.channel);
    assert.deepEqual(page.problems, []);
    await page.close();
});
