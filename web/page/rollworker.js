// The worker that draws the page's piano rolls, each on a canvas handed over
// by the page (roll.js): the notes of every roll shown so far, and for the
// rolls in view their canvases, redrawn at the scroll position the page
// sends.
import { CHANNEL_COLOURS, RULER, TICKS_PER_BAR } from './rollshape.js';

const LONG = 4 * TICKS_PER_BAR;   // notes longer than this are searched apart
const rolls = new Map();          // id -> {notes, long, lowKey, highKey, keyHeight, height, canvas}

// The first note that starts at `tick` or later (notes are by start).
function firstFrom(notes, tick) {
    let lo = 0;
    let hi = notes.count;
    while (lo < hi) {
        const mid = (lo + hi) >>> 1;
        if (notes.start[mid] < tick) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

function draw(r, { left, width, scale, ratio }) {
    const { notes, lowKey, highKey, keyHeight, height, canvas } = r;
    if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
        canvas.width = Math.round(width * ratio);
        canvas.height = Math.round(height * ratio);
    }
    const g = canvas.getContext('2d');
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    const t0 = left / scale;
    const t1 = (left + width) / scale;
    g.fillStyle = '#ffffff';
    g.fillRect(0, 0, width, height);
    g.font = '10px system-ui, sans-serif';
    // Every C, lightly.
    g.fillStyle = '#eef1f6';
    for (let key = lowKey; key <= highKey; ++key) {
        if (key % 12 === 0) g.fillRect(0, RULER + (highKey - key) * keyHeight, width, keyHeight);
    }
    // Bars, numbered as far apart as the labels need.
    const barPx = TICKS_PER_BAR * scale;
    const every = Math.max(1, Math.ceil(28 / barPx));
    const stride = barPx < 3 ? Math.ceil(3 / barPx) : 1;
    g.fillStyle = '#d9dde5';
    for (let bar = Math.floor(t0 / TICKS_PER_BAR / stride) * stride; bar * TICKS_PER_BAR <= t1; bar += stride) {
        g.fillRect(Math.round(bar * barPx - left), RULER, 1, height - RULER);
    }
    g.fillStyle = '#5a6375';
    g.textBaseline = 'top';
    for (let bar = Math.floor(t0 / TICKS_PER_BAR / every) * every; bar * TICKS_PER_BAR <= t1; bar += every) {
        g.fillText(String(bar + 1), Math.round(bar * barPx - left) + 3, 3);
    }
    // The notes in view, one path per channel.
    // Notes at volume 0 (heard by no one) as outlines, apart from the rest.
    const paths = CHANNEL_COLOURS.map(() => new Path2D());
    const outlines = CHANNEL_COLOURS.map(() => new Path2D());
    const note = (i) => {
        const x = notes.start[i] * scale - left;
        const w = Math.max(1, (notes.end[i] - notes.start[i]) * scale);
        const y = RULER + (highKey - notes.key[i]) * keyHeight;
        if (notes.silent && notes.silent[i]) outlines[notes.channel[i] % outlines.length].rect(x + 0.5, y + 0.5, Math.max(1, w - 1), Math.max(1, keyHeight - 2));
        else paths[notes.channel[i] % paths.length].rect(x, y, w, Math.max(1, keyHeight - 1));
    };
    for (let i = firstFrom(notes, t0 - LONG); i < notes.count && notes.start[i] <= t1; ++i) {
        if (notes.end[i] >= t0 && notes.end[i] - notes.start[i] <= LONG) note(i);
    }
    for (const i of r.long) if (notes.start[i] <= t1 && notes.end[i] >= t0) note(i);
    paths.forEach((path, c) => {
        g.fillStyle = CHANNEL_COLOURS[c];
        g.fill(path);
    });
    g.lineWidth = 1;
    outlines.forEach((path, c) => {
        g.strokeStyle = CHANNEL_COLOURS[c];
        g.stroke(path);
    });
    // Every C named at the left edge (key 60 is C4), over the notes.
    if (keyHeight >= 4) {
        g.textBaseline = 'bottom';
        g.fillStyle = 'rgba(90, 99, 117, 0.85)';
        for (let key = lowKey; key <= highKey; ++key) {
            if (key % 12 === 0) g.fillText(`C${key / 12 - 1}`, 3, RULER + (highKey - key + 1) * keyHeight);
        }
    }
}

self.onmessage = (event) => {
    const m = event.data;
    if (m.kind === 'add') {
        const long = [];
        for (let i = 0; i < m.notes.count; ++i) if (m.notes.end[i] - m.notes.start[i] > LONG) long.push(i);
        rolls.set(m.id, { ...m, long, canvas: null });
        return;
    }
    const r = rolls.get(m.id);
    if (!r) return;
    if (m.kind === 'canvas') {
        r.canvas = m.canvas;
    } else if (m.kind === 'draw') {
        if (r.canvas !== null) draw(r, m);
    } else if (m.kind === 'release' || m.kind === 'drop') {
        // The canvas's pixels go now, not when it is collected.
        if (r.canvas !== null) {
            r.canvas.width = 0;
            r.canvas.height = 0;
        }
        r.canvas = null;
        if (m.kind === 'drop') rolls.delete(m.id);
    }
};
