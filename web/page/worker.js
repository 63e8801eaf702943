// The page's worker: converts and inspects songs, and makes the zip, off the
// page's thread. The build bundles the engine and the zip library with it
// and defines KELPO_WASM_BASE64 (the module's bytes), so it loads nothing.
//
// Results go back as Blobs, which pass between threads without being copied
// (a runaway song's MIDI file can be over a hundred MiB, and the page's
// thread never touches its bytes), and the notes of the piano roll as typed
// arrays handed over whole.
/* global KELPO_WASM_BASE64 */
import { zipSync } from 'fflate';
import { createEngine } from '../src/engine.mjs';

let ready = null;

function engine() {
    if (ready === null) {
        const text = atob(KELPO_WASM_BASE64);
        const bytes = new Uint8Array(text.length);
        for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
        ready = WebAssembly.compile(bytes).then((module) => createEngine(module));
    }
    return ready;
}

function blobOf(bytes, type) {
    return bytes === null ? null : new Blob([bytes], { type });
}

// The notes as the roll draws them: ordered by start, in columns.
function rollOf(data) {
    const notes = data.notes || [];
    const order = notes.map((_, i) => i).sort((a, b) => notes[a].start - notes[b].start || a - b);
    const count = notes.length;
    const roll = {
        count,
        start: new Float64Array(count),
        end: new Float64Array(count),
        key: new Uint8Array(count),
        channel: new Uint8Array(count),
        silent: new Uint8Array(count),   // 1: the note sounds at volume 0
        silentCount: 0,
        endTick: 0,
        minKey: 127,
        maxKey: 0,
    };
    order.forEach((from, i) => {
        const n = notes[from];
        roll.start[i] = n.start;
        roll.end[i] = n.end;
        roll.key[i] = n.key;
        roll.channel[i] = n.channel;
        if (n.silent) {
            roll.silent[i] = 1;
            roll.silentCount += 1;
        }
        if (n.key < roll.minKey) roll.minKey = n.key;
        if (n.key > roll.maxKey) roll.maxKey = n.key;
        if (n.end > roll.endTick) roll.endTick = n.end;
    });
    for (const c of data.channels) if (c.converted && c.end_tick > roll.endTick) roll.endTick = c.end_tick;
    return roll;
}

function firstPrograms(notes) {
    const first = {};
    const start = {};
    for (const n of notes) {
        const channel = n.channel + 1;
        if (first[channel] === undefined || n.start < start[channel]) {
            first[channel] = n.program;
            start[channel] = n.start;
        }
    }
    return first;
}

// What the page shows of the inspector's report: the command listings and
// the notes stay here (the roll has the notes in its own form).
function shownPart(data) {
    return {
        header: data.header,
        voices: data.voices,
        slots: data.slots,
        channels: data.channels.map(({ lines, prologue, ...rest }) => rest),
        warnings: data.warnings,
        warnings_total: data.warnings_total,
        notes_total: data.notes_total,
        // The program each MIDI channel (1..8) plays its first note with.
        first_programs: firstPrograms(data.notes || []),
        // The tempo map, for the player's playhead: ticks and microseconds
        // per quarter note from each change on.
        tempos: {
            ticks: Float64Array.from(data.tempos || [], (t) => t.tick),
            usec: Float64Array.from(data.tempos || [], (t) => t.usec_per_quarter),
        },
    };
}

async function convertSong({ id, name, file }) {
    const kelpo = await engine();
    // Nothing past the input limit can change a result.
    const bytes = new Uint8Array(await file.slice(0, kelpo.inputLimit).arrayBuffer());
    const converted = kelpo.convert(bytes, { name, midi: true });
    self.postMessage({
        id,
        step: 'converted',
        converted: {
            size: file.size,
            ok: converted.ok,
            status: converted.status,
            log: converted.log,
            bank: blobOf(converted.bank, 'application/octet-stream'),
            midi: blobOf(converted.midi, 'audio/midi'),
        },
    });
    if (!converted.ok) return;
    const inspected = kelpo.inspect(bytes, { name });
    const roll = inspected.data === null ? null : rollOf(inspected.data);
    self.postMessage({
        id,
        step: 'inspected',
        inspected: {
            ok: inspected.ok,
            status: inspected.status,
            data: inspected.data === null ? null : shownPart(inspected.data),
            roll,
            svg: inspected.svg === null ? null : blobOf(inspected.svg, 'image/svg+xml'),
        },
    }, roll === null ? [] : [roll.start.buffer, roll.end.buffer, roll.key.buffer, roll.channel.buffer, roll.silent.buffer]);
}

// The player (one song at a time in a worker of its own): the song's
// stream read ahead of the audio thread by LEAD frames at most, in blocks of
// BLOCK frames sent straight to the page's audio worklet through `port`,
// which says how far it has played; each block carries the song's frame it
// starts at. A change of the channels heard reaches the ear within LEAD
// frames. LEAD is half a second: at half the speed this worker renders the
// heaviest song at, it still stays ahead of the audio thread, and a worker
// held up for a few hundred milliseconds by a busy machine leaves no gap.
//
// A play starts at any frame of the song: the stream seeks there exactly
// (the samples from there on are those of a render from the start). The
// song's stream is kept from one play to the next, and in the worker's idle
// time it prepares its seek points a little at a time, so that any seek is
// fast once it has. A loop (the whole song, or a span of it) goes on past its end
// without a gap: the whole song starts afresh, and a span's samples, once
// played through, are played again from memory (a change of the channels
// heard renders the span anew).
const BLOCK = 2048;
const LEAD = 24576;
const SPAN_MEMORY = 48000 * 120;   // frames of a looped span kept to play again
const PREPARE_STEP = 60000;         // frames of seek points made ready in one go (past the next point: 25 ms or so)
let playing = null;
let playToken = 0;   // of the latest play or stop: an older play that is still loading gives up
let kept = null;     // {key, name, stream, ready, timer}: the last song's stream

function stopPlaying() {
    if (playing === null) return;
    playing.port.onmessage = null;
    playing.port.close();
    playing = null;
}

function forget() {
    if (kept === null) return;
    clearTimeout(kept.timer);
    kept.stream.free();
    kept = null;
}

// The seek points, a step at a time between the other messages.
function prepareLater() {
    const k = kept;
    if (k === null || k.ready >= k.stream.length || k.timer !== 0) return;
    k.timer = setTimeout(() => {
        k.timer = 0;
        if (kept !== k) return;
        // Only with the read-ahead full: the sound comes first.
        const p = playing;
        if (p !== null && p.stream === k.stream && !p.ended && p.sent - p.played < LEAD - BLOCK) {
            k.timer = setTimeout(() => {
                k.timer = 0;
                prepareLater();
            }, 20);
            return;
        }
        const before = k.ready;
        k.ready = k.stream.prepare(PREPARE_STEP);
        // The page hears how far, every ten seconds of the song and at the end.
        const every = 48000 * 10;
        if (playing !== null && playing.stream === k.stream && (Math.floor(k.ready / every) > Math.floor(before / every) || k.ready >= k.stream.length)) {
            self.postMessage({ id: playing.id, step: 'prepared', fraction: k.ready / Math.max(1, k.stream.length) });
        }
        prepareLater();
    }, 0);
}

// The worker made slower on purpose (a test of the read-ahead): after each
// block it waits as long again as the block took, `slow - 1` times.
function held(started, slow) {
    if (!(slow > 1)) return;
    const until = performance.now() + (performance.now() - started) * (slow - 1);
    while (performance.now() < until) { /* wait */ }
}

function send(p, samples, at) {
    const frames = samples.length / 2;
    const left = new Float32Array(frames);
    const right = new Float32Array(frames);
    for (let i = 0; i < frames; ++i) {
        left[i] = samples[2 * i] / 32768;
        right[i] = samples[2 * i + 1] / 32768;
    }
    if (frames > 0) p.port.postMessage({ left, right, at }, [left.buffer, right.buffer]);
    p.sent += frames;
}

// The stream back (or on) at `frame`.
function restart(p, frame) {
    p.stream.seek(frame);
    p.at = p.stream.tell();
}

function pump() {
    const p = playing;
    if (p === null) return;
    while (!p.ended && p.sent - p.played < LEAD) {
        const started = performance.now();
        const loop = p.loop;
        // A span played from memory.
        if (loop !== null && loop.to !== null && p.at >= loop.from && p.at < loop.to && p.memory !== null && p.memory.complete) {
            const offset = (p.at - loop.from) * 2;
            const samples = p.memory.samples.subarray(offset, Math.min(offset + BLOCK * 2, p.memory.samples.length));
            send(p, samples, p.at);
            p.at += samples.length / 2;
            if (p.at >= loop.to) p.at = loop.from;
            continue;
        }
        let want = BLOCK;
        if (loop !== null && loop.to !== null && p.at < loop.to) want = Math.min(BLOCK, loop.to - p.at);
        const samples = p.stream.read(want);
        const frames = samples.length / 2;
        held(started, p.slow);
        // Kept for the next time round a span, when it was played from its start.
        if (loop !== null && loop.to !== null && p.memory !== null && !p.memory.complete && p.at === loop.from + p.memory.frames) {
            if (p.memory.frames + frames <= SPAN_MEMORY) {
                p.memory.samples.set(samples, p.memory.frames * 2);
                p.memory.frames += frames;
            } else {
                p.memory = null;
            }
        }
        send(p, samples, p.at);
        p.at += frames;
        // A span past the song's end ends with the song.
        if (frames < want && loop !== null && loop.to !== null && p.at > loop.from) loop.to = p.at;
        if (loop !== null && loop.to !== null && p.at >= loop.to) {
            if (p.memory !== null && p.memory.frames === loop.to - loop.from) p.memory.complete = true;
            if (p.memory === null || !p.memory.complete) restart(p, loop.from);
            else p.at = loop.from;
            continue;
        }
        if (frames < want) {
            if (loop !== null && loop.to === null && p.at > 0) {
                restart(p, 0);
                continue;
            }
            p.ended = true;
            p.port.postMessage({ end: true, frames: p.sent });
        }
    }
}

// The span to loop from now on: null for none, {from, to: null} for the
// whole song, {from, to} for frames from..to.
function setLoop(p, loop) {
    p.loop = loop;
    p.memory = null;
    if (loop !== null && loop.to !== null && loop.to > loop.from && loop.to - loop.from <= SPAN_MEMORY) {
        p.memory = { samples: new Int16Array((loop.to - loop.from) * 2), frames: 0, complete: false };
        // Past the span's end already: back to its start at the next block.
        if (p.at >= loop.to) restart(p, loop.from);
    }
}

async function play({ id, key, name, file, heard, port, from = 0, loop = null, slow = 1 }) {
    stopPlaying();
    const token = ++playToken;
    const kelpo = await engine();
    let stream = null;
    // (A File posted again is a new object: the page's key for the song tells it is the same.)
    if (kept !== null && kept.key === key && kept.name === name) {
        stream = kept.stream;
    } else {
        forget();
        const bytes = new Uint8Array(await file.slice(0, kelpo.inputLimit).arrayBuffer());
        if (token !== playToken) {
            port.close();
            return;
        }
        stream = kelpo.stream(bytes, { name });
        if (!stream.ok) {
            port.close();
            self.postMessage({ id, step: 'failed', message: `the song cannot be played (${stream.status})` });
            return;
        }
        kept = { key, name, stream, ready: 0, timer: 0 };
    }
    if (token !== playToken) {
        port.close();
        return;
    }
    stream.hear(heard);
    const seekStarted = performance.now();
    stream.seek(from);
    const at = stream.tell();
    const seekMs = performance.now() - seekStarted;
    playing = { id, stream, port, heard, sent: 0, played: 0, at, ended: false, loop: null, memory: null, slow };
    setLoop(playing, loop);
    port.onmessage = (event) => {
        if (playing === null || playing.port !== port) return;
        playing.played = event.data.played;
        pump();
    };
    self.postMessage({ id, step: 'playing', at, seekMs, length: stream.length, songEnd: stream.songEnd });
    pump();
    prepareLater();
}

// The whole song as a WAV file, with the channels heard and the format and
// level asked for, rendered a piece at a time so that the page can show how
// far it has got: the same bytes as the one-call render. Stems: one such
// file for each channel named, in a zip (stored: WAV data does not shrink).
const WAV_PIECE = 48000 * 4;

function wavOf(kelpo, bytes, { name, channels, format, normalize = false, gain = 0 }, onFrames, padTo = 0) {
    const stream = kelpo.stream(bytes, { name, channels, format, normalize, gain });
    if (!stream.ok) throw new Error(`the song cannot be rendered (${stream.status})`);
    const pieces = [];
    let frames = 0;
    try {
        for (;;) {
            const piece = stream.readWav(WAV_PIECE);
            if (piece.length === 0) break;
            pieces.push(piece);
            frames += piece.length / (format === 's24' ? 6 : format === 'f32' ? 8 : 4);
            onFrames(frames, stream.length);
        }
        const frameBytes = format === 's24' ? 6 : format === 'f32' ? 8 : 4;
        if (padTo > frames) {
            pieces.push(new Uint8Array((padTo - frames) * frameBytes));
            frames = padTo;
        }
        return new Blob([stream.header(frames), ...pieces], { type: 'audio/wav' });
    } finally {
        stream.free();
    }
}

async function renderWav({ id, name, file, channels, format = 's16', normalize = false }) {
    const kelpo = await engine();
    const bytes = new Uint8Array(await file.slice(0, kelpo.inputLimit).arrayBuffer());
    const wav = wavOf(kelpo, bytes, { name, channels, format, normalize }, (frames, length) => {
        self.postMessage({ id, step: 'progress', fraction: Math.min(0.99, frames / Math.max(1, length)) });
    });
    self.postMessage({ id, step: 'rendered', wav });
}

async function renderStems({ id, name, file, letters, stem, format = 's16', normalize = false }) {
    const kelpo = await engine();
    const bytes = new Uint8Array(await file.slice(0, kelpo.inputLimit).arrayBuffer());
    const entries = {};
    // The stems take the mix's gain (normalised, they still add up to it) and
    // its length (each silent after its own end).
    const level = kelpo.stemLevel(bytes, { name, format, normalize });
    const gain = level.options.gain;
    for (let i = 0; i < letters.length; ++i) {
        const wav = wavOf(kelpo, bytes, { name, channels: letters[i], format, gain }, (frames, length) => {
            self.postMessage({ id, step: 'progress', fraction: Math.min(0.99, (i + frames / Math.max(1, length)) / letters.length) });
        }, level.frames);
        entries[`${stem}-${letters[i]}.wav`] = [new Uint8Array(await wav.arrayBuffer()), { level: 0 }];
    }
    self.postMessage({ id, step: 'rendered', wav: new Blob([zipSync(entries)], { type: 'application/zip' }) });
}

// files: [[name, Blob], ...] in the zip's order.
async function zipFiles({ id, files }) {
    const entries = {};
    for (const [name, blob] of files) entries[name] = new Uint8Array(await blob.arrayBuffer());
    const zip = zipSync(entries, { level: 6 });
    self.postMessage({ id, step: 'zipped', zip: new Blob([zip], { type: 'application/zip' }) });
}

self.onmessage = async (event) => {
    const message = event.data;
    try {
        if (message.kind === 'zip') await zipFiles(message);
        else if (message.kind === 'play') await play(message);
        else if (message.kind === 'hear') {
            if (playing !== null) {
                playing.heard = message.heard;
                playing.stream.hear(message.heard);
                // What is kept of a span was heard otherwise.
                if (playing.loop !== null) setLoop(playing, playing.loop);
            }
        } else if (message.kind === 'loop') {
            if (playing !== null) {
                setLoop(playing, message.loop);
                pump();
            }
        }
        else if (message.kind === 'stop') {
            ++playToken;
            stopPlaying();
        }
        else if (message.kind === 'wav') await renderWav(message);
        else if (message.kind === 'stems') await renderStems(message);
        else if (message.kind === 'warm') await engine();
        else await convertSong(message);
    } catch (error) {
        self.postMessage({ id: message.id, step: 'failed', message: String(error && error.message ? error.message : error) });
    }
};
