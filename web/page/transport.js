// The transport: a bar at the foot of the window, there from the first Play
// on, that plays, pauses, stops and seeks the song it holds, shows its time
// and length, loops it (the whole song, or a span marked on its roll) and
// sets the volume. The keyboard drives it from anywhere on the page but the
// controls that take those keys themselves: Space plays and pauses, the
// arrows go 5 seconds back and on, Home and End to the start and the end,
// [ and ] mark the loop's span at the time playing.
//
// An entry is what a card hands over: {song, tempos, seconds (its length),
// heard() (the channels' mask), view (the card's element), onPlaying(state),
// onTick(tick, seconds), onSpan(fromTick, toTick | null)} and the hooks'
// reports, which it writes on the card's element as data- attributes.
import { clock } from './dom.js';
import { isPaused, pause, play, playing, position, resume, setLoop, setVolume, stop, tempoMaps } from './player.js';

const STEP_SECONDS = 5;
const LOOPS = ['off', 'song', 'span'];

export function createTransport(bar) {
    const $ = (selector) => bar.querySelector(selector);
    const playButton = $('.t-play');
    const stopButton = $('.t-stop');
    const title = $('.t-title');
    const time = $('.t-time');
    const seekBar = $('.t-seek');
    const loopButton = $('.t-loop');
    const volumeBar = $('.t-volume');
    let entry = null;        // the song held
    let maps = null;
    let at = 0;              // seconds, while stopped or paused
    let loop = 'off';
    let span = null;         // [from, to] seconds
    let dragging = false;    // the seek bar held: the clock does not move it

    function seconds() {
        const p = playing() === (entry && entry.song) ? position() : null;
        return p === null ? at : p;
    }

    function loopWanted() {
        if (loop === 'song') return { from: 0, to: null };
        if (loop === 'span' && span !== null) return { from: span[0], to: span[1] };
        return null;
    }

    function showTime(now) {
        const length = entry === null ? 0 : entry.seconds;
        time.textContent = `${clock(now)} / ${clock(length)}`;
        if (!dragging) seekBar.value = String(Math.min(now, length));
        seekBar.setAttribute('aria-valuetext', `${clock(now)} of ${clock(length)}`);
    }

    function showState() {
        const state = entry === null ? 'stopped' : playing() === entry.song ? (isPaused() ? 'paused' : 'playing') : 'stopped';
        playButton.textContent = state === 'playing' ? 'Pause' : 'Play';
        bar.dataset.state = state;
        stopButton.disabled = state === 'stopped' && at === 0;
        loopButton.textContent = `Loop: ${loop === 'span' ? 'span' : loop}`;
        loopButton.dataset.loop = loop;
        if (entry !== null) entry.onPlaying(state);
    }

    function start(from) {
        const mine = entry;
        const view = mine.view;
        const asked = performance.now();
        for (const name of ['startMs', 'soundMs', 'soundAt', 'seekMs', 'renderAheadMs']) delete view.dataset[name];
        play(mine.song, mine.heard(), mine.tempos, {
            onStart(ms) {
                view.dataset.startMs = String(Math.round(ms));
                view.dataset.seekMs = String(Math.round(performance.now() - asked));
            },
            onReady(seekMs) {
                view.dataset.renderAheadMs = String(Math.round(seekMs));
            },
            onPrepared(fraction) {
                view.dataset.prepared = fraction.toFixed(3);
            },
            onSound(ms, atSeconds) {
                view.dataset.soundMs = String(Math.round(ms));
                view.dataset.soundAt = atSeconds.toFixed(3);
            },
            onTick(tick, now) {
                mine.onTick(tick, now);
                view.dataset.tick = String(Math.floor(tick));
                view.dataset.position = now.toFixed(3);
                showTime(now);
            },
            onLevel(level, energy, underruns) {
                view.dataset.level = level.toFixed(6);
                view.dataset.energy = String(energy);
                view.dataset.underruns = String(underruns);
            },
            onEnd(ended) {
                if (entry !== mine) return;
                if (ended) at = 0;
                mine.onTick(null, at);
                showTime(at);
                showState();
            },
            onError(text) {
                mine.onError(text);
                showState();
            },
        }, { from, loop: loopWanted() });
        showState();
    }

    // Takes the card's song (stopping another), or plays and pauses the one held.
    function toggle(next) {
        if (next !== undefined && (entry === null || next.song !== entry.song)) {
            if (entry !== null) {
                stop();
                entry.onTick(null, 0);
                entry.onSpan(null);
                entry.onPlaying('stopped');
            }
            entry = next;
            maps = tempoMaps(entry.tempos);
            at = 0;
            span = null;
            if (loop === 'span') loop = 'off';
            title.textContent = entry.song.title;
            seekBar.max = String(Math.max(0.1, entry.seconds));
            bar.hidden = false;
            document.body.classList.add('has-transport');
        }
        if (entry === null) return;
        if (playing() === entry.song) {
            if (isPaused()) resume();
            else {
                at = seconds();
                pause();
            }
            showState();
            return;
        }
        start(at);
    }

    function seek(to) {
        if (entry === null) return;
        at = Math.max(0, Math.min(entry.seconds, to));
        entry.view.dataset.position = at.toFixed(3);
        if (playing() === entry.song && !isPaused()) start(at);
        else {
            if (playing() === entry.song) stop();
            entry.onTick(maps.toTick(at), at);
            showTime(at);
            showState();
        }
    }

    function halt() {
        if (entry === null) return;
        stop();
        at = 0;
        entry.onTick(null, 0);
        showTime(0);
        showState();
    }

    // The span to loop, in ticks of the song's roll (null: none).
    function markSpan(fromTick, toTick) {
        if (entry === null) return;
        if (fromTick === null) span = null;
        else span = [maps.toSeconds(fromTick), maps.toSeconds(toTick)];
        if (span !== null && span[1] - span[0] < 0.05) span = null;
        loop = span === null ? (loop === 'span' ? 'off' : loop) : 'span';
        entry.onSpan(span === null ? null : [fromTick, toTick]);
        setLoop(loopWanted());
        showState();
    }

    function markAt(end) {
        if (entry === null) return;
        const now = seconds();
        const [from, to] = span ?? [0, entry.seconds];
        const next = end ? [Math.min(from, now), now] : [now, Math.max(to, now)];
        markSpan(maps.toTick(next[0]), maps.toTick(next[1]));
    }

    playButton.addEventListener('click', () => toggle());
    stopButton.addEventListener('click', halt);
    seekBar.addEventListener('pointerdown', () => { dragging = true; });
    seekBar.addEventListener('change', () => {
        dragging = false;
        seek(Number(seekBar.value));
    });
    seekBar.addEventListener('input', () => showTimeOnly(Number(seekBar.value)));
    function showTimeOnly(value) {
        time.textContent = `${clock(value)} / ${clock(entry === null ? 0 : entry.seconds)}`;
    }
    loopButton.addEventListener('click', () => {
        let next = LOOPS[(LOOPS.indexOf(loop) + 1) % LOOPS.length];
        if (next === 'span' && span === null) next = 'off';
        loop = next;
        setLoop(loopWanted());
        showState();
    });
    volumeBar.addEventListener('input', () => setVolume(Number(volumeBar.value) / 100));
    setVolume(Number(volumeBar.value) / 100);

    // Keys the page's controls keep for themselves.
    const OWN_KEYS = 'input, textarea, select, [contenteditable], .table-wrap, .log, .roll-scroll, .song-list';
    document.addEventListener('keydown', (event) => {
        if (event.defaultPrevented || event.ctrlKey || event.altKey || event.metaKey) return;
        const target = event.target instanceof Element ? event.target : document.body;
        const inBar = bar.contains(target);
        const card = target.closest('article.song');
        const key = event.key;
        if (key === ' ') {
            if (target.closest('button, a, summary') || (target.closest(OWN_KEYS) && target !== seekBar)) return;
            const own = card !== null && card.kelpoEntry ? card.kelpoEntry() : null;
            if (own === null && entry === null) return;
            event.preventDefault();
            toggle(own ?? undefined);
            return;
        }
        if (entry === null || (target.closest(OWN_KEYS) && !inBar)) return;
        if (inBar && target.matches('input[type="range"]') && key !== 'Home' && key !== 'End') return;
        const onHeld = inBar || (card !== null && card === entry.view) || target === document.body;
        if (key === 'ArrowLeft' || key === 'ArrowRight') {
            event.preventDefault();
            seek(seconds() + (key === 'ArrowLeft' ? -STEP_SECONDS : STEP_SECONDS));
        } else if ((key === 'Home' || key === 'End') && onHeld) {
            event.preventDefault();
            seek(key === 'Home' ? 0 : entry.seconds);
        } else if (key === '[' || key === ']') {
            event.preventDefault();
            markAt(key === ']');
        }
    });

    return {
        toggle,
        seek,
        markSpan,
        get entry() { return entry; },
        // The song held, changed (its channels heard, its title).
        update(song) {
            if (entry !== null && entry.song === song) title.textContent = song.title;
        },
        // The song is going from the page.
        forget(song) {
            if (entry === null || entry.song !== song) return;
            stop();
            entry = null;
            bar.hidden = true;
            document.body.classList.remove('has-transport');
        },
    };
}
