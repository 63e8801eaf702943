// Playback of one song at a time: the player worker renders the song's
// stream on the emulated chip (worker.js) and sends its blocks straight to
// an audio worklet (playworklet.js) through a port of their own, so that the
// page's thread carries no sound at all; it only moves the playhead, from the
// audio clock, a frame at a time. Both scripts come from the page's own text
// through blob URLs, so this works when the page is opened from disk too.
//
// The audio context is made, suspended, as soon as a song can be played
// (warmPlayer), not on the first Play: making it holds the page's thread a
// while. Pause suspends it again; a seek starts the stream afresh at the
// point sought.
import { workerJob, workerUrl } from './dom.js';
import { TICKS_PER_QUARTER } from './rollshape.js';

const RATE = 48000;   // the stream's rate, and the audio context's

let context = null;
let output = null;    // the volume, between every song and the speakers
let volume = 0.8;
let loading = null;   // the worklet's module being added
let worker = null;
let current = null;   // {song, node, hooks, ...} of the song playing
let nextId = 1;
let workletSource = null;

const script = () => workerUrl('worker-source');

// The worklet's script as a data: URL: a page opened from disk has an opaque
// origin, from which a worklet loads no blob: URL, and a data: URL it does.
function workletUrl() {
    if (workletSource === null) {
        const holder = document.getElementById('play-worklet-source');
        workletSource = `data:text/javascript;base64,${btoa(unescape(encodeURIComponent(holder.textContent)))}`;
        holder.textContent = '';
    }
    return workletSource;
}

function playerWorker() {
    if (worker === null) {
        worker = new Worker(script());
        worker.onmessage = (event) => {
            const m = event.data;
            if (current === null || m.id !== current.id) return;
            if (m.step === 'failed') {
                const hooks = current.hooks;
                stop();
                hooks.onError(m.message);
            } else if (m.step === 'playing') {
                current.seekMs = m.seekMs;
                current.hooks.onReady(m.seekMs);
            } else if (m.step === 'prepared') {
                current.hooks.onPrepared(m.fraction);
            }
        };
    }
    return worker;
}

function makeContext() {
    if (context !== null) return;
    context = new AudioContext({ sampleRate: RATE, latencyHint: 'interactive' });
    const mine = context;
    const show = () => { if (context === mine) document.documentElement.dataset.audio = mine.state; };
    mine.addEventListener('statechange', show);
    show();
    // Silent until the first Play (a page may be given sound at once).
    if (context.state === 'running') context.suspend();
    output = new GainNode(context, { gain: volume });
    output.connect(context.destination);
    loading = context.audioWorklet.addModule(workletUrl());
}

// The worker, its WebAssembly module and the audio context made ready
// before the first Play, so that it starts at once.
export function warmPlayer() {
    if (worker === null) playerWorker().postMessage({ kind: 'warm' });
    makeContext();
}

async function audio() {
    makeContext();
    if (context.state === 'suspended') context.resume();
    await loading;
    return context;
}

// Seconds of the song to its MIDI ticks and back, through the tempo changes
// of the report (500,000 microseconds a quarter note until the first).
export function tempoMaps(tempos) {
    const ticks = tempos && tempos.ticks ? tempos.ticks : new Float64Array(0);
    const usec = tempos && tempos.usec ? tempos.usec : new Float64Array(0);
    const n = ticks.length;
    const start = new Float64Array(n + 1);   // seconds at each change; change 0 is the song's start
    const at = new Float64Array(n + 1);
    const per = new Float64Array(n + 1);     // seconds per tick from there on
    per[0] = 0.5 / TICKS_PER_QUARTER;
    let k = 0;
    for (let i = 0; i < n; ++i) {
        if (ticks[i] === at[k]) {
            per[k] = usec[i] / 1e6 / TICKS_PER_QUARTER;
            continue;
        }
        k += 1;
        at[k] = ticks[i];
        start[k] = start[k - 1] + (at[k] - at[k - 1]) * per[k - 1];
        per[k] = usec[i] / 1e6 / TICKS_PER_QUARTER;
    }
    const count = k + 1;
    const last = (table, value) => {
        let lo = 0;
        let hi = count - 1;
        while (lo < hi) {
            const mid = (lo + hi + 1) >>> 1;
            if (table[mid] <= value) lo = mid;
            else hi = mid - 1;
        }
        return lo;
    };
    return {
        toTick(seconds) {
            const i = last(start, seconds);
            return at[i] + (seconds - start[i]) / per[i];
        },
        toSeconds(tick) {
            const i = last(at, tick);
            return start[i] + (tick - at[i]) * per[i];
        },
    };
}

export const tempoMap = (tempos) => tempoMaps(tempos).toTick;

// Plays `song` (its file, its name) with the channels `heard` (bit n:
// channel A + n), from `from` seconds on, looping `loop` (null; {from, to}
// in seconds, to null for the whole song). hooks: onStart(ms from the call
// to the first frame at the output), onSound(ms to the first sound that is
// not silence, seconds into the song it is), onReady(ms the worker took to
// seek to the starting point), onPrepared(fraction of the song the worker
// can seek in at once), onTick(tick, seconds) a frame
// while it plays, onLevel(rms of the last moments, sum of squares since the
// start, blocks that came late), onEnd(ended) when it has ended or was
// stopped, onError(text).
export async function play(song, heard, tempos, hooks, { from = 0, loop = null } = {}) {
    stop();
    const clicked = performance.now();
    const id = nextId++;
    const maps = tempoMaps(tempos);
    const mine = { id, song, hooks, node: null, frame: 0, report: null, maps, ended: false, from, seekMs: 0, paused: false };
    current = mine;
    // The worker starts on the song first: its first blocks are made while
    // the audio starts (the first time, the browser's audio service), and
    // wait in the port until the worklet takes them.
    const pipe = new MessageChannel();
    const slow = Number(window.kelpoSlowPlayer) > 1 ? Number(window.kelpoSlowPlayer) : 1;
    playerWorker().postMessage({
        kind: 'play', id, key: song.id, name: song.file.name, file: song.file, heard, port: pipe.port1,
        from: Math.max(0, Math.round(from * RATE)), loop: framesOf(loop), slow,
    }, [pipe.port1]);
    const ctx = await audio();
    if (current !== mine) {
        pipe.port2.close();
        return;
    }
    const node = new AudioWorkletNode(ctx, 'kelpo-player', { numberOfInputs: 0, outputChannelCount: [2] });
    mine.node = node;
    node.port.postMessage({ source: pipe.port2 }, [pipe.port2]);
    node.port.onmessage = (event) => {
        const m = event.data;
        if (current !== mine) return;
        if (m.kind === 'started') hooks.onStart(performance.now() - clicked);
        if (m.kind === 'sound') hooks.onSound(performance.now() - clicked, m.position / RATE);
        if (m.kind === 'clock' || m.kind === 'started') {
            mine.report = m;
            if (m.kind === 'clock') hooks.onLevel(m.level, m.energy, m.underruns);
        }
        if (m.kind === 'ended') {
            mine.report = m;
            mine.ended = true;
            stop();
        }
    };
    node.connect(output);
    const frame = () => {
        if (current !== mine) return;
        mine.frame = requestAnimationFrame(frame);
        const seconds = position();
        if (seconds !== null) hooks.onTick(maps.toTick(seconds), seconds);
    };
    mine.frame = requestAnimationFrame(frame);
}

function framesOf(loop) {
    if (loop === null || loop === undefined) return null;
    return { from: Math.max(0, Math.round(loop.from * RATE)), to: loop.to === null ? null : Math.round(loop.to * RATE) };
}

// Where the sound is now, in seconds of the song: the frame played at the
// last report, and the audio clock's time since, up to the next block's end.
export function position() {
    const mine = current;
    if (mine === null) return null;
    const r = mine.report;
    if (r === null) return mine.from;
    if (context.state !== 'running') return r.position / RATE;
    const stamp = context.getOutputTimestamp ? context.getOutputTimestamp().contextTime : context.currentTime;
    const since = Math.min(Math.max(0, (stamp ?? context.currentTime) - r.time), 0.1);
    return r.position / RATE + since;
}

// The channels heard from now on.
export function hear(heard) {
    if (current !== null && worker !== null) worker.postMessage({ kind: 'hear', heard });
}

// The loop from now on (as play takes it).
export function setLoop(loop) {
    if (current !== null && worker !== null) worker.postMessage({ kind: 'loop', loop: framesOf(loop) });
}

export function playing() {
    return current === null ? null : current.song;
}

export function isPaused() {
    return current !== null && current.paused;
}

// Pause holds the audio clock (and with it the worklet and the worker's
// read-ahead); resume goes on from there.
export function pause() {
    if (current === null || context === null) return;
    current.paused = true;
    context.suspend();
}

export function resume() {
    if (current === null || context === null) return;
    current.paused = false;
    context.resume();
}

export function setVolume(value) {
    volume = Math.max(0, Math.min(1, value));
    if (output !== null) output.gain.value = volume;
}

export function stop() {
    const mine = current;
    if (mine === null) return;
    current = null;
    cancelAnimationFrame(mine.frame);
    if (worker !== null) worker.postMessage({ kind: 'stop' });
    if (mine.node !== null) {
        mine.node.port.postMessage({ stop: true });
        mine.node.disconnect();
        mine.node.port.onmessage = null;
    }
    mine.hooks.onEnd(mine.ended);
}

// Everything let go (the page is cleared): the worker and the audio context
// too, which the next song makes again.
export function stopPlayer() {
    stop();
    if (worker !== null) worker.terminate();
    worker = null;
    // Closing a context takes a while: not in the task that asked.
    const old = context;
    if (old !== null) setTimeout(() => old.close(), 0);
    context = null;
    delete document.documentElement.dataset.audio;
    output = null;
    loading = null;
}

// The whole song as a WAV file with the channels heard (letters), rendered
// by a worker of its own: a long song takes seconds, and the player's worker
// must go on reading ahead meanwhile. format 's16', 's24' or 'f32';
// normalize for a peak at -1 dBFS. onProgress(fraction) as it goes; the job's
// cancel() ends it (done then gives null).
export function renderWav(song, channels, { format = 's16', normalize = false, onProgress = () => {} } = {}) {
    return workerJob(script(), { kind: 'wav', id: 0, name: song.file.name, file: song.file, channels, format, normalize },
        'rendered', 'wav', (m) => onProgress(m.fraction));
}

// One WAV a channel (letters), STEM-A.wav..., in a zip.
export function renderStems(song, letters, stem, { format = 's16', normalize = false, onProgress = () => {} } = {}) {
    return workerJob(script(), { kind: 'stems', id: 0, name: song.file.name, file: song.file, letters, stem, format, normalize },
        'rendered', 'wav', (m) => onProgress(m.fraction));
}
