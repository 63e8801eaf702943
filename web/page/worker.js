// The page's worker: converts and inspects songs, and makes the zip, off the
// page's thread. The build puts the engine (createEngine), the module's bytes
// (KELPO_WASM_BASE64) and the zip library (the fflate global) in front of this
// code, so it loads nothing.
//
// Results go back as Blobs, which pass between threads without being copied:
// a runaway song's MIDI file can be over a hundred MiB, and the page's
// thread never touches its bytes.
/* global createEngine, KELPO_WASM_BASE64, fflate */
'use strict';

const BANK_HEADER = 160;       // bank file header and sizes
const BANK_PROGRAM = 71;       // bytes per program
const BANK_NAME_AT = 55;       // the name within a program, up to 15 bytes before a NUL
const BANK_NAME_LENGTH = 15;
const BANK_SLOTS = 128;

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

// The names the bank file carries, slot by slot.
function bankNames(bank) {
    const decoder = new TextDecoder('utf-8');
    const names = [];
    for (let slot = 0; slot < BANK_SLOTS; ++slot) {
        const at = BANK_HEADER + BANK_PROGRAM * slot + BANK_NAME_AT;
        let end = at;
        while (end < at + BANK_NAME_LENGTH && bank[end] !== 0) ++end;
        names.push(decoder.decode(bank.subarray(at, end)));
    }
    return names;
}

function blobOf(bytes, type) {
    return bytes === null ? null : new Blob([bytes], { type });
}

// What the page shows of the inspector's report: the command listings and
// the notes stay here (the piano roll draws the notes).
function shownPart(data) {
    return {
        header: data.header,
        voices: data.voices,
        channels: data.channels.map(({ lines, prologue, ...rest }) => rest),
        warnings: data.warnings,
        warnings_total: data.warnings_total,
        notes_total: data.notes_total,
    };
}

async function convertSong({ id, name, bytes }) {
    const kelpo = await engine();
    const converted = kelpo.convert(bytes, { name, midi: true });
    self.postMessage({
        id,
        step: 'converted',
        converted: {
            ok: converted.ok,
            status: converted.status,
            log: converted.log,
            bank: blobOf(converted.bank, 'application/octet-stream'),
            midi: blobOf(converted.midi, 'audio/midi'),
            names: converted.bank === null ? null : bankNames(converted.bank),
        },
    });
    if (!converted.ok) return;
    const inspected = kelpo.inspect(bytes, { name });
    self.postMessage({
        id,
        step: 'inspected',
        inspected: {
            ok: inspected.ok,
            status: inspected.status,
            data: inspected.data === null ? null : shownPart(inspected.data),
            svg: inspected.svg === null ? null : blobOf(inspected.svg, 'image/svg+xml'),
        },
    });
}

// files: [[name, Blob], ...] in the zip's order.
async function zipFiles({ id, files }) {
    const entries = {};
    for (const [name, blob] of files) entries[name] = new Uint8Array(await blob.arrayBuffer());
    const zip = fflate.zipSync(entries, { level: 6 });
    self.postMessage({ id, step: 'zipped', zip: new Blob([zip], { type: 'application/zip' }) });
}

self.onmessage = async (event) => {
    const message = event.data;
    try {
        if (message.kind === 'zip') await zipFiles(message);
        else await convertSong(message);
    } catch (error) {
        self.postMessage({ id: message.id, step: 'failed', message: String(error && error.message ? error.message : error) });
    }
};
