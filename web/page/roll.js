// The piano roll of a song's MIDI, on a canvas the width of its box that a
// worker of its own draws (rollworker.js): only the part in view, again as
// it scrolls, so that a song of any length costs the page's thread nothing
// but a message a frame. Time runs across (bars of 4/4, 48 ticks a quarter
// note), pitch up.
//
// What a player needs is here too: tickToX / xToTick map MIDI ticks to the
// roll's own x (CSS pixels from its start), setPlayhead(tick) moves a line
// over the notes without redrawing them, scrollToTick keeps a tick in view.
// A click on the roll seeks there (onSeek(tick)); a drag across it marks a
// span (onSpan(fromTick, toTick)), which setSpan shows. Key rows are never
// thinner than MIN_KEY_PX: a song of a wide range scrolls up and down.

import { workerUrl } from './dom.js';
import { RULER, TICKS_PER_BAR } from './rollshape.js';

export { CHANNEL_COLOURS, TICKS_PER_BAR, TICKS_PER_QUARTER } from './rollshape.js';

const MIN_PX_PER_TICK = 0.25;   // a quarter note is 12 px at least
const MIN_KEY_PX = 5;           // a key row, with its octave's label beside it
const DRAG_PX = 5;              // a press that moves less is a click
const MAX_WIDTH = 1 << 20;      // px: a runaway song is squeezed rather than wider

let rollWorkerUrl = null;
let drawer = null;
let nextRoll = 1;

function rollWorker() {
    rollWorkerUrl ??= workerUrl('roll-worker-source');
    drawer ??= new Worker(rollWorkerUrl);
    return drawer;
}

// Every roll gone at once (the page is cleared): the worker and all it drew.
export function stopRolls() {
    if (drawer !== null) drawer.terminate();
    drawer = null;
}

// roll: what the worker packed (see worker.js): count, start, end, key,
// channel, silent (notes by start), endTick, minKey, maxKey. A note at
// volume 0 is drawn as an outline only.
export function createRoll(host, roll, { label, onSeek = null, onSpan = null }) {
    const id = nextRoll++;
    const scroller = document.createElement('div');
    scroller.className = 'roll-scroll';
    scroller.tabIndex = 0;
    scroller.setAttribute('role', 'img');
    scroller.setAttribute('aria-label', label);
    const track = document.createElement('div');
    track.className = 'roll-track';
    const playhead = document.createElement('div');
    playhead.className = 'roll-playhead';
    playhead.hidden = true;
    const span = document.createElement('div');
    span.className = 'roll-span';
    span.hidden = true;
    track.append(span, playhead);
    scroller.append(track);
    host.replaceChildren(scroller);

    const lowKey = roll.count > 0 ? Math.max(0, roll.minKey - 2) : 48;
    const highKey = roll.count > 0 ? Math.min(127, roll.maxKey + 2) : 72;
    const keyHeight = Math.max(MIN_KEY_PX, Math.min(8, Math.floor(260 / (highKey - lowKey + 1))));
    const height = RULER + (highKey - lowKey + 1) * keyHeight;
    const endTick = Math.max(roll.endTick, TICKS_PER_BAR);
    // Its height from the start, before the canvas is there: the card is as
    // tall as it will be.
    track.style.height = `${height}px`;

    let scale = MIN_PX_PER_TICK;
    let width = 0;          // of the box, as last laid out
    let canvas = null;      // while shown: a canvas whose drawing the worker does
    let notes = roll;       // handed to the worker on the first show
    let frame = 0;
    let spanTicks = null;   // [from, to] of the span shown

    // The box's width comes from the resize observer, after the browser has
    // laid the page out: asking for it in between would make it lay out the
    // whole page there and then.
    function layout(boxWidth) {
        width = Math.max(1, boxWidth);
        // A short song fills the box; a long one scrolls.
        scale = Math.min(Math.max(MIN_PX_PER_TICK, width / endTick), MAX_WIDTH / endTick);
        track.style.width = `${Math.ceil(endTick * scale)}px`;
        if (spanTicks !== null) showSpan(spanTicks[0] * scale, spanTicks[1] * scale);
        track.style.height = `${height}px`;
    }

    function draw() {
        frame = 0;
        if (canvas === null || width === 0) return;
        canvas.style.width = `${width}px`;
        rollWorker().postMessage({
            kind: 'draw', id, left: scroller.scrollLeft, width, scale, ratio: window.devicePixelRatio || 1,
        });
    }

    function redraw() {
        if (canvas !== null && frame === 0) frame = requestAnimationFrame(draw);
    }

    scroller.addEventListener('scroll', redraw, { passive: true });

    // A click seeks, a drag marks a span; x in the roll's own pixels.
    let pressed = null;
    const xOf = (event) => event.clientX - track.getBoundingClientRect().left;
    const showSpan = (a, b) => {
        const left = Math.min(a, b);
        span.hidden = false;
        span.style.transform = `translateX(${left}px)`;
        span.style.width = `${Math.max(1, Math.abs(b - a))}px`;
    };
    scroller.addEventListener('pointerdown', (event) => {
        if (event.button !== 0 || (onSeek === null && onSpan === null)) return;
        pressed = { x: xOf(event), moved: false, id: event.pointerId };
        scroller.setPointerCapture(event.pointerId);
    });
    scroller.addEventListener('pointermove', (event) => {
        if (pressed === null || event.pointerId !== pressed.id) return;
        const x = xOf(event);
        if (Math.abs(x - pressed.x) >= DRAG_PX) pressed.moved = true;
        if (pressed.moved && onSpan !== null) showSpan(pressed.x, x);
    });
    const release = (event) => {
        if (pressed === null || event.pointerId !== pressed.id) return;
        const from = pressed;
        pressed = null;
        if (event.type === 'pointercancel') return;
        const x = xOf(event);
        const clamp = (px) => Math.max(0, Math.min(endTick, px / scale));
        if (from.moved && onSpan !== null) onSpan(clamp(Math.min(from.x, x)), clamp(Math.max(from.x, x)));
        else if (!from.moved && onSeek !== null) onSeek(clamp(x));
    };
    scroller.addEventListener('pointerup', release);
    scroller.addEventListener('pointercancel', release);
    const resized = new ResizeObserver((entries) => {
        if (canvas === null) return;
        layout(entries[entries.length - 1].contentRect.width);
        draw();
    });

    const view = {
        element: scroller,
        get ticksPerPixel() { return 1 / scale; },
        tickToX: (tick) => tick * scale,
        xToTick: (x) => x / scale,
        // A line over the notes at `tick`; null hides it.
        setPlayhead(tick) {
            playhead.hidden = tick === null || tick === undefined;
            if (!playhead.hidden) playhead.style.transform = `translateX(${tick * scale}px)`;
        },
        // The span marked on the roll, in ticks; null hides it.
        setSpan(from, to) {
            spanTicks = from === null || from === undefined ? null : [from, to];
            if (spanTicks === null) span.hidden = true;
            else showSpan(from * scale, to * scale);
        },
        // Scrolls so that `tick` is in view, a little in from the left.
        scrollToTick(tick) {
            const x = tick * scale;
            if (x < scroller.scrollLeft || x > scroller.scrollLeft + scroller.clientWidth - 20) {
                scroller.scrollLeft = Math.max(0, x - scroller.clientWidth / 4);
            }
        },
        // Drawn while its card is in view; otherwise its canvas is let go.
        show() {
            if (canvas !== null) return;
            canvas = document.createElement('canvas');
            canvas.className = 'roll-canvas';
            canvas.style.height = `${height}px`;
            track.prepend(canvas);
            const offscreen = canvas.transferControlToOffscreen();
            const worker = rollWorker();
            if (notes !== null) {
                worker.postMessage({ kind: 'add', id, notes, lowKey, highKey, keyHeight, height },
                    [notes.start.buffer, notes.end.buffer, notes.key.buffer, notes.channel.buffer, notes.silent.buffer]);
                notes = null;
            }
            worker.postMessage({ kind: 'canvas', id, canvas: offscreen }, [offscreen]);
            // Its first callback lays the roll out and draws it.
            resized.observe(scroller);
        },
        hide() {
            if (canvas === null) return;
            resized.disconnect();
            if (frame !== 0) cancelAnimationFrame(frame);
            frame = 0;
            canvas.remove();
            canvas = null;
            if (drawer !== null) drawer.postMessage({ kind: 'release', id });
        },
        destroy() {
            view.hide();
            scroller.removeEventListener('scroll', redraw);
            if (drawer !== null) drawer.postMessage({ kind: 'drop', id });
            notes = null;
            host.replaceChildren();
        },
    };
    return view;
}
