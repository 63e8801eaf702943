// The page: songs in through the choosers or a drop, each converted in a
// worker of a pool, listed at the top, shown on a card, offered for
// download one by one or all in one zip. The build puts worker.js, bundled
// with the module and the zip library, in the page as the text of
// #worker-source.
import { count, later, plural, stemOf, workerUrl as urlOfWorker } from './dom.js';
import { createTransport } from './transport.js';
import { createCard } from './card.js';
import { setupPicking } from './pick.js';
import { createPool } from './pool.js';
import { stopPlayer } from './player.js';
import { stopRolls } from './roll.js';
import { createSongList } from './songlist.js';
import { makeZip, zipEntries } from './zip.js';

// The core bounds every run by itself; this only guards the page against
// a worker that never answers. A page that embeds this one may set its
// own limit in window.kelpoTimeLimitMs.
const timeLimitMs = () => (Number(window.kelpoTimeLimitMs) > 0 ? Number(window.kelpoTimeLimitMs) : 30000);

const $ = (id) => document.getElementById(id);
let songsBox = $('songs');
const statusLine = $('status');
const zipButton = $('download-all');
const zipNote = $('download-all-note');
const clearButton = $('clear');
const fileInput = $('files');
const template = $('song-template');
const foldAll = $('fold-all');
const unfoldAll = $('unfold-all');
// What a page started afresh after Clear keeps of the one before it (see
// startAfresh): the player's volume and where the focus was.
const AFRESH_KEY = 'kelpo-afresh';
let kept = null;
try {
    kept = JSON.parse(sessionStorage.getItem(AFRESH_KEY) ?? 'null');
    sessionStorage.removeItem(AFRESH_KEY);
} catch {
    // no storage here: the page starts with its defaults
}
if (kept !== null && Number.isFinite(kept.volume)) document.querySelector('#transport .t-volume').value = String(kept.volume);
const transport = createTransport($('transport'));

// The workers' script becomes a URL on first use, not while the page loads.
const workerUrl = () => urlOfWorker('worker-source');
const pool = createPool({ url: workerUrl, size: Math.max(1, Math.min(4, navigator.hardwareConcurrency || 2)) });
const songs = new Map();     // id -> song, in the order given
let nextId = 1;
let zipping = null;          // the zip being made
let generation = 0;          // counts the Clears: slices of songs picked before one are dropped

// Cards come into view and leave it; only those in view draw. A card's
// content-visibility tells when the browser starts and stops rendering it
// (near the view), at no cost of its own; elsewhere an observer does.
const byEvent = 'oncontentvisibilityautostatechange' in HTMLElement.prototype;
const sight = byEvent ? null : new IntersectionObserver((entries) => {
    for (const entry of entries) {
        const song = songs.get(Number(entry.target.dataset.song));
        if (song) song.card.setVisible(entry.isIntersecting);
    }
}, { rootMargin: '300px 0px' });

// Each card's height as drawn, which it keeps for when it is out of view;
// and the width the cards have, for the estimates of those not drawn yet.
const cardSize = new ResizeObserver((entries) => {
    for (const entry of entries) {
        const song = songs.get(Number(entry.target.dataset.song));
        if (song) song.card.measured(entry.contentRect.height);
    }
});
let songsWidth = 0;
const boxSize = new ResizeObserver((entries) => {
    songsWidth = entries[entries.length - 1].contentRect.width;
});
boxSize.observe(songsBox);

function watch(song) {
    if (sight !== null) sight.observe(song.card.element);
    else song.card.element.addEventListener('contentvisibilityautostatechange', (event) => song.card.setVisible(!event.skipped));
    cardSize.observe(song.card.element);
}

const list = createSongList($('song-list'), {
    onRemove: (song) => {
        const next = [...songs.keys()].find((id) => id > song.id);
        removeSong(song);
        summary();
        const focus = next !== undefined ? document.querySelector(`#song-list li:nth-child(${[...songs.keys()].indexOf(next) + 1}) .entry-remove`) : null;
        (focus || fileInput).focus();
    },
    onOpen: (song) => {
        song.card.setOpen(true);
        song.card.drawNow();
        song.card.element.scrollIntoView({ block: 'start' });
        song.card.element.querySelector('.fold').focus({ preventScroll: true });
    },
});

function announce(text) {
    statusLine.textContent = text;
}

// The line under the choosers, and what the zip button offers: a zip only
// once every song has settled.
function summary() {
    let done = 0;
    let failed = 0;
    const waiting = [];
    for (const song of songs.values()) {
        if (song.state === 'done') done += 1;
        else if (song.state === 'failed') failed += 1;
        else if (waiting.length < 3) waiting.push(song.path);
    }
    const busy = songs.size - done - failed;
    const parts = [];
    if (done) parts.push(`${plural(done, 'song')} converted`);
    if (failed) parts.push(`${plural(failed, 'file')} not converted`);
    if (busy) parts.push(`${count(busy)} in progress`);
    if (zipping === null) announce(parts.length ? `${parts.join(', ')}.` : 'No songs yet.');
    zipButton.hidden = songs.size < 2 || done === 0;
    zipButton.disabled = busy > 0 || zipping !== null;
    zipNote.hidden = zipButton.hidden || busy === 0;
    const more = busy > waiting.length ? ` and ${count(busy - waiting.length)} more` : '';
    zipNote.textContent = busy > 0 ? `when all are done; still converting: ${waiting.join(', ')}${more}` : '';
    clearButton.hidden = songs.size === 0;
    foldAll.hidden = songs.size < 2;
    unfoldAll.hidden = songs.size < 2;
}

// Every card folded or opened, a dozen a frame (each frame then lays out
// only those): a hundred at once would make one long frame.
const FOLD_SLICE = 12;
let folding = 0;
function setAllOpen(open) {
    const mine = ++folding;
    const cards = [...songs.values()].map((song) => song.card).filter((c) => c.open !== open);
    const step = () => {
        if (mine !== folding) return;
        for (const c of cards.splice(0, FOLD_SLICE)) c.setOpen(open);
        if (cards.length > 0) requestAnimationFrame(step);
    };
    step();
}
foldAll.addEventListener('click', () => setAllOpen(false));
unfoldAll.addEventListener('click', () => setAllOpen(true));

function setState(song, state) {
    song.state = state;
    list.update(song);
}

// Songs come in slices, one slice a task (the first one too: the browser
// has just spent a while on the chooser's file list), so that a folder of
// thousands never holds the page's thread for long.
const SLICE = 4;

function addSongs(picked) {
    const from = generation;
    for (let at = 0; at < picked.length; at += SLICE) {
        const slice = picked.slice(at, at + SLICE);
        later(() => addSlice(slice, from));
    }
}

function addSlice(picked, from = generation) {
    if (from !== generation) return;
    const added = [];
    const cards = document.createDocumentFragment();
    for (const { file, path } of picked) {
        const song = {
            id: nextId++, file, path, stem: stemOf(path), title: path, state: 'busy', warnings: null,
            size: 0, bank: null, midi: null, card: null, ticket: null, timer: 0,
        };
        song.card = createCard(song, template, { transport, songsWidth: () => songsWidth || 900 });
        song.card.element.dataset.song = song.id;
        song.card.setState('busy', 'Waiting…');
        cards.append(song.card.element);
        songs.set(song.id, song);
        added.push(song);
    }
    songsBox.append(cards);
    list.add(added);
    for (const song of added) {
        watch(song);
        convert(song);
    }
    summary();
}

// A song through a worker: 'converted', then 'inspected' when it converted,
// or 'failed'. Its card settles after the last answer.
function convert(song) {
    const settle = () => {
        clearTimeout(song.timer);
        song.ticket = null;
        song.card.settle(song.state);
        summary();
    };
    song.ticket = pool.submit({
        message: { kind: 'song', id: song.id, name: song.file.name, file: song.file },
        onStart: () => {
            song.card.setState('busy', 'Converting…');
            const limit = timeLimitMs();
            song.timer = setTimeout(() => {
                // Converted already: the downloads stay, only the report is missing.
                if (song.state === 'done') {
                    song.card.setState('done', `Converted; the inspector took longer than ${limit / 1000} seconds and was stopped.`);
                } else {
                    setState(song, 'failed');
                    song.card.failed(`Stopped: the conversion took longer than ${limit / 1000} seconds. Nothing to download.`);
                }
                if (song.ticket) song.ticket.stop();
                settle();
            }, limit);
        },
        onAnswer: (message) => {
            if (message.step === 'converted') {
                const result = message.converted;
                song.size = result.size;
                song.card.showConversion(result);
                if (result.ok) {
                    song.bank = result.bank;
                    song.midi = result.midi;
                }
                setState(song, result.ok ? 'done' : 'failed');
                if (result.ok) return false;
            } else if (message.step === 'inspected') {
                if (message.inspected.ok) {
                    song.warnings = message.inspected.data.warnings_total;
                    song.card.showInspection(message.inspected);
                    list.update(song);
                }
            } else {
                setState(song, 'failed');
                song.card.failed(`The conversion failed: ${message.message}`);
            }
            settle();
            return true;
        },
        onError: (text) => {
            setState(song, 'failed');
            song.card.failed(`The conversion failed: ${text}`);
            settle();
        },
    });
}

// A song's worker stopped, its time limit with it.
function stopSong(song) {
    clearTimeout(song.timer);
    if (song.ticket) song.ticket.stop();
    song.ticket = null;
}

function removeSong(song) {
    stopSong(song);
    if (sight !== null) sight.unobserve(song.card.element);
    cardSize.unobserve(song.card.element);
    for (const url of song.card.destroy()) URL.revokeObjectURL(url);
    song.card.element.remove();
    list.remove(song);
    songs.delete(song.id);
}

function cancelZip() {
    if (zipping === null) return;
    zipping.cancel();
    zipping = null;
}

// Every converted song's bank and MIDI file in one zip, under the paths the
// songs came with.
zipButton.addEventListener('click', async () => {
    const all = [...songs.values()];
    if (zipping !== null || all.some((s) => s.state === 'busy')) return;
    const converted = all.filter((s) => s.state === 'done');
    const left = all.filter((s) => s.state !== 'done').map((s) => s.path);
    const files = zipEntries(converted);
    const job = makeZip(workerUrl(), files);
    zipping = job;
    summary();
    announce(`Making the zip of ${plural(converted.length, 'song')}…`);
    let zip = null;
    try {
        zip = await job.done;
    } catch (error) {
        if (zipping === job) announce(`The zip could not be made: ${error.message}`);
    }
    if (zipping !== job) return;    // cleared meanwhile
    zipping = null;
    summary();
    if (zip === null) return;
    const url = URL.createObjectURL(zip);
    const link = document.createElement('a');
    link.download = 'kelpo-songs.zip';
    link.href = url;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
    const without = left.length === 0 ? '' : `; left out, not converted: ${left.slice(0, 5).join(', ')}${left.length > 5 ? ` and ${left.length - 5} more` : ''}`;
    announce(`Zip with ${plural(files.length, 'file')} made${without}.`);
});

// Clear stops every worker and the zip at once, and lets go of every song's
// files, so that the page's memory goes back to what it was. The click does
// the cheap part, one step that leaves the page empty: the songs' box is
// swapped for an empty one and the list emptied. The old cards (their nodes,
// the files' URLs, the audio context) go a few at a time in the tasks after
// it: all in one task, a hundred songs' nodes alone would hold the page's
// thread for longer than a frame.
clearButton.addEventListener('click', () => {
    generation += 1;
    clearTimeout(afresh);
    folding += 1;
    cancelZip();
    pool.reset();
    stopRolls();
    const urls = [];
    for (const song of songs.values()) {
        stopSong(song);
        urls.push(...song.card.destroy());
    }
    stopPlayer();
    if (sight !== null) sight.disconnect();
    cardSize.disconnect();
    songs.clear();
    // content-visibility: hidden shows nothing of the old cards and keeps
    // their layout, which display: none would tear down in this task.
    const old = songsBox;
    songsBox = old.cloneNode(false);
    old.style.contentVisibility = 'hidden';
    old.inert = true;
    old.removeAttribute('id');
    old.after(songsBox);
    boxSize.disconnect();
    boxSize.observe(songsBox);
    const cleared = generation;
    const drop = () => {
        for (let n = 0; n < 8 && old.lastChild !== null; ++n) old.lastChild.remove();
        for (const url of urls.splice(0, 40)) URL.revokeObjectURL(url);
        if (old.lastChild !== null || urls.length > 0) {
            later(drop);
        } else {
            old.remove();
            afresh = setTimeout(() => startAfresh(cleared), AFRESH_MS);
        }
    };
    later(drop);
    list.clear();
    summary();
    fileInput.focus();
});

// A page that has had songs on it holds more than a fresh one even once
// they are all gone: the compiled code of what ran most, the engine's caches
// (of shaped text, styles, numbers as text) and its bindings make it half as
// large again, and none of that can be let go from inside the page. So
// Clear ends in a fresh page: once the old cards are gone and three seconds have
// passed with nothing new picked or dropped, the page loads itself again
// (from disk, or from its server while that still answers: a server that
// has stopped would leave the browser's error page in its place), keeping
// its volume and focus. Songs that come in meanwhile stop it.
const AFRESH_MS = 3000;
let afresh = 0;
let reloading = false;
async function serverAnswers() {
    if (location.protocol === 'file:') return true;
    if (navigator.onLine === false) return false;
    try {
        const answer = await fetch(location.href, { method: 'HEAD', cache: 'no-store' });
        return answer.ok;
    } catch {
        return false;
    }
}
async function startAfresh(cleared) {
    afresh = 0;
    const still = () => cleared === generation && songs.size === 0 && zipping === null;
    if (!still() || !(await serverAnswers()) || !still()) return;
    const focused = document.activeElement?.id;
    try {
        sessionStorage.setItem(AFRESH_KEY, JSON.stringify({
            volume: Number(document.querySelector('#transport .t-volume').value),
            focus: focused || null,
        }));
    } catch {
        // no storage: the fresh page has its defaults
    }
    reloading = true;
    location.reload();
}
// Anything picked or dropped keeps the page as it is.
for (const type of ['change', 'dragenter', 'drop']) {
    window.addEventListener(type, () => {
        clearTimeout(afresh);
        afresh = 0;
        if (reloading) {
            reloading = false;
            window.stop();
            try {
                sessionStorage.removeItem(AFRESH_KEY);
            } catch {
                // nothing kept
            }
        }
    }, true);
}

setupPicking({
    fileInput,
    folderInput: $('folder'),
    dropZone: $('drop-zone'),
    onSongs: addSongs,
    onProblem: announce,
});

summary();
if (kept !== null && kept.focus) document.getElementById(kept.focus)?.focus();
