// The tables of a song's card: its voices, its channels and its warnings,
// from the inspector's report. Rows carry data-channel / data-slot so that
// controls (a mute or solo button per channel) can be added beside them.
import { element, plural } from './dom.js';
import { CHANNEL_COLOURS } from './roll.js';

// A table from column definitions ({label, num, className}) and rows
// ({cells, className, title, data}); a cell is text or a node.
function fillTable(node, caption, head, rows) {
    const headRow = element('tr');
    for (const column of head) {
        headRow.append(element('th', { scope: 'col', className: [column.num ? 'num' : '', column.className || ''].join(' ').trim(), text: column.label }));
    }
    const body = element('tbody');
    for (const row of rows) {
        const tr = element('tr', row.className ? { className: row.className } : {});
        if (row.title) tr.title = row.title;
        for (const [key, value] of Object.entries(row.data || {})) tr.dataset[key] = value;
        row.cells.forEach((value, i) => {
            const cls = [head[i].num ? 'num' : '', head[i].className || ''].join(' ').trim();
            tr.append(element('td', cls ? { className: cls } : {}, value instanceof Node ? value : String(value ?? '')));
        });
        body.append(tr);
    }
    node.replaceChildren(element('caption', { className: 'visually-hidden', text: caption }),
        element('thead', {}, headRow), body);
}

// What plays a program: the voice record the bank holds in that slot ("@153"
// for slot 25), or the bank's default voice there.
export function programName(slots, program) {
    const slot = slots && slots[program];
    if (!slot) return String(program);
    return slot.voice === null ? `default ${program}` : `@${slot.voice}`;
}

const SHOWN_VOICES = 3;
const CHANNEL_ENDS = { end_command: 'end command', past_data: 'past the data', cut: 'cut' };

// `controls(channel)`, when given, makes the last column's cell of a
// channel (the player's mute and solo buttons), or null for none.
export function channelsTable(node, data, controls = null) {
    const channels = Array.isArray(data.channels) ? data.channels : [];
    const extra = (c) => (controls === null ? [] : [controls(c) ?? '']);
    const rows = channels.filter((c) => c.converted).map((c) => {
        const swatch = element('span', { className: 'swatch', 'aria-hidden': 'true' });
        swatch.style.background = CHANNEL_COLOURS[c.index % CHANNEL_COLOURS.length];
        const letter = element('span', { className: 'channel-letter' }, swatch, c.letter);
        // A few of the voices, on one line; the Voices table has them all.
        const all = (c.voices || []).map((p) => programName(data.slots, p));
        const programs = all.length > SHOWN_VOICES ? [...all.slice(0, SHOWN_VOICES - 1), `+${all.length - SHOWN_VOICES + 1} more`] : all;
        const names = (c.voices || []).map((p) => `program ${p}: ${data.slots && data.slots[p] ? data.slots[p].name : ''}`);
        return {
            cells: [letter, c.midi_channel, c.notes, programs.join(' '), CHANNEL_ENDS[c.end] || c.end, c.length, ...extra(c)],
            className: c.end === 'cut' ? 'cut' : '',
            title: names.join('\n'),
            data: { channel: c.index, chip: c.midi_channel - 1 },
        };
    });
    // The channels the MIDI file has no room for, in one line (a song of
    // sixteen has eight of them).
    const left = channels.filter((c) => !c.converted);
    if (left.length > 0) {
        const letters = left.length === 1 ? left[0].letter : `${left[0].letter}–${left[left.length - 1].letter}`;
        const bytes = left.reduce((sum, c) => sum + c.length, 0);
        rows.push({
            cells: [element('span', { className: 'channel-letter' }, element('span', { className: 'swatch', 'aria-hidden': 'true' }), letters),
                'not converted', '', '', '', bytes, ...(controls === null ? [] : [''])],
            className: 'muted',
            title: `channels ${left.map((c) => c.letter).join(' ')}: the MIDI file holds eight channels`,
            data: { channel: left.map((c) => c.index).join(' ') },
        });
    }
    fillTable(node, 'Channels of the song', [
        { label: 'Ch.' }, { label: 'MIDI', num: true }, { label: 'Notes', num: true },
        { label: 'Voices', className: 'programs' }, { label: 'Ends with' }, { label: 'Bytes', num: true },
        ...(controls === null ? [] : [{ label: 'Hear', className: 'hear' }]),
    ], rows);
    return rows.length > 0;
}

// The line for a DAW: which bank program each MIDI channel plays first
// (the plug-in on each track gets that program from the MIDI file).
export function dawLine(node, data) {
    const first = data.first_programs || {};
    const parts = (data.channels || []).filter((c) => c.converted && first[c.midi_channel] !== undefined)
        .map((c) => {
            const program = first[c.midi_channel];
            const name = data.slots && data.slots[program] ? data.slots[program].name.trim() : '';
            return `MIDI channel ${c.midi_channel} → program ${program}${name ? ` (${name})` : ''}`;
        });
    const text = parts.length === 0 ? '' : `For your DAW: ${parts.join(', ')}.`;
    if (node !== null) {
        node.textContent = text;
        node.hidden = parts.length === 0;
    }
    return text;
}

// Which slot-mask bit switches each operator, by its place in the record's
// operator list (the record holds M1 M2 C1 C2; the mask's bits 3..6 are in
// the chip's order M1 C1 M2 C2).
const MASK_BIT_OF_OPERATOR = [3, 5, 4, 6];

function operatorsOn(v) {
    const ops = v.operators || [];
    const on = ops.filter((op, i) => (v.slot_mask >> MASK_BIT_OF_OPERATOR[i]) & 1).map((op) => op.operator);
    return on.length === ops.length && ops.length > 0 ? 'all' : on.length === 0 ? 'none' : on.join(' ');
}

export function voicesTable(node, data) {
    const voices = Array.isArray(data.voices) ? data.voices : [];
    // A record whose slot a later record fills again is not in the bank.
    const lostTo = new Map();
    voices.forEach((v) => {
        if (v.overwrites !== null && v.overwrites !== undefined) lostTo.set(v.overwrites, v);
    });
    const field = (v, name) => (v.operators || []).map((o) => o[name]).join(' ');
    const opNames = voices.length > 0 ? (voices[0].operators || []).map((o) => o.operator).join(' ') : '';
    const rows = voices.map((v, i) => {
        const lost = lostTo.get(i);
        const name = lost ? `(overwritten by @${lost.number})` : data.slots ? data.slots[v.slot].name : v.program_name;
        const notes = [];
        if (lost) notes.push(`voice @${v.number} is overwritten in slot ${v.slot} by @${lost.number}`);
        if (v.cut_short) notes.push(`the record is cut short after ${plural(v.bytes, "byte")}`);
        return {
            cells: [`@${v.number}${v.cut_short ? ' (cut)' : ''}`, v.slot, name, v.CON, v.FL, operatorsOn(v),
                field(v, 'TL'), field(v, 'AR'), field(v, 'MUL')],
            className: lost ? 'overwritten' : '',
            title: notes.join('; '),
            data: { slot: v.slot },
        };
    });
    fillTable(node, 'Voices of the song and their bank slots', [
        { label: 'Voice' }, { label: 'Slot', num: true }, { label: 'Name in the bank', className: 'name' },
        { label: 'CON', num: true }, { label: 'FL', num: true }, { label: 'Operators on' },
        { label: `TL (${opNames})` }, { label: 'AR' }, { label: 'MUL' },
    ], rows);
    return rows.length > 0;
}

// The warnings as a list; false when there are none.
export function warningsList(node, data) {
    const warnings = Array.isArray(data.warnings) ? data.warnings : [];
    if (warnings.length === 0) return false;
    const items = warnings.map((w) => element('li', { text: w.text }));
    const total = data.warnings_total ?? warnings.length;
    if (total > warnings.length) items.push(element('li', { text: `… and ${plural(total - warnings.length, 'more warning')}` }));
    node.replaceChildren(...items);
    return true;
}
