// The KELPO WebAssembly module behind a small synchronous interface: one
// instance, song bytes in, bank / MIDI / log (or the inspector's JSON and SVG)
// out. The npm package and the page's worker both use this file (the page's
// build bundles it into the worker); it holds no imports and touches nothing
// but the module and its memory.

// A result record of the library on wasm32: the status, then three
// pointer and size pairs (bank, MIDI, log; or JSON, SVG, log).
const RESULT_FIELDS = 7;
const KELPO_MIDI = 1;

// Every function the module imports gets a stand-in: the core reads and
// writes nothing but memory, so file and clock calls only answer "not
// supported" (WASI's ENOSYS), and an exit ends the call with an error.
function importsFor(module) {
    const imports = {};
    for (const entry of WebAssembly.Module.imports(module)) {
        if (entry.kind !== 'function') continue;
        const space = (imports[entry.module] ??= {});
        if (entry.name === 'proc_exit') {
            space[entry.name] = (code) => {
                throw new Error(`kelpo: the WebAssembly module stopped with status ${code}`);
            };
        } else {
            space[entry.name] = () => 52;
        }
    }
    return imports;
}

const WAV_HEADER_SIZE = 44;

// Channels to hear as the library's bit mask: undefined for all eight, or
// letters A to H as a string ("A,C,H", "ach") or an array (['A', 'C']).
function channelMask(channels) {
    if (channels === undefined || channels === null) return 0;
    const letters = Array.isArray(channels) ? channels.join('') : String(channels);
    let mask = 0;
    for (const c of letters.toUpperCase()) {
        if (c === ',' || c === ' ') continue;
        const index = 'ABCDEFGH'.indexOf(c);
        if (index < 0) throw new RangeError(`kelpo: channels are letters A to H, not ${JSON.stringify(c)}`);
        mask |= 1 << index;
    }
    if (mask === 0) throw new RangeError('kelpo: no channel named to hear');
    return mask;
}

// The channels with notes at controller 7 = 0 (not heard), from the
// inspector's report: its per-channel counts and its silent_notes warnings.
function silentChannels(data) {
    const words = new Map();
    for (const w of data.warnings) if (w.kind === 'silent_notes') words.set(w.channel, w.text);
    return data.channels
        .filter((c) => c.converted && c.silent_notes > 0)
        .map((c) => ({
            channel: c.letter,
            notes: c.notes,
            silentNotes: c.silent_notes,
            throughout: c.silent_notes === c.notes,
            text: words.get(c.index) ?? '',
        }));
}

function asBytes(input, what) {
    if (input instanceof Uint8Array) return input;
    if (input instanceof ArrayBuffer) return new Uint8Array(input);
    if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
    throw new TypeError(`kelpo: ${what} must be a Uint8Array or an ArrayBuffer`);
}

// Takes a compiled module (WebAssembly.Module) and gives the engine.
export async function createEngine(module) {
    const instance = await WebAssembly.instantiate(module, importsFor(module));
    const x = instance.exports;
    if (typeof x._initialize === 'function') x._initialize();
    // Bytes of a song that can change a result (the header within 65,535
    // bytes, then a data block of at most 65,536, and a byte to tell that it
    // was cut; all that the inspector examines too): longer input is cut
    // there before it is copied into the module.
    const inputLimit = x.kelpo_web_input_limit();
    const encoder = new TextEncoder();
    const decoder = new TextDecoder('utf-8');

    // A static NUL-terminated string of the library.
    function cString(at) {
        const memory = new Uint8Array(x.memory.buffer);
        let end = at;
        while (memory[end] !== 0) ++end;
        return decoder.decode(memory.subarray(at, end));
    }

    // The library's word for a status ("ok", "no-header", ...).
    const statusWord = (code) => cString(x.kelpo_status_name(code));

    // Copies bytes into the module's heap; 0 for none.
    function put(bytes) {
        const at = x.malloc(bytes.length > 0 ? bytes.length : 1);
        if (at === 0) throw new Error('kelpo: the WebAssembly module is out of memory');
        new Uint8Array(x.memory.buffer, at, bytes.length).set(bytes);
        return at;
    }

    // A name as the C string the library takes, or 0 for none. The name
    // ends at its first NUL, as it would on a command line.
    function putName(name) {
        if (name === undefined || name === null) return 0;
        const text = String(name);
        const cut = text.indexOf('\0');
        return put(encoder.encode((cut < 0 ? text : text.slice(0, cut)) + '\0'));
    }

    // Copies the song (its first inputLimit bytes at most) and its name into
    // the module's memory, hands their addresses and the song's length to
    // `use` and frees both again, whatever happens; returns what `use` does.
    function withSong(song, name, use) {
        const bytes = asBytes(song, 'the song');
        const limited = bytes.length > inputLimit ? bytes.subarray(0, inputLimit) : bytes;
        const songAt = put(limited);
        let nameAt = 0;
        try {
            nameAt = putName(name);
            return use(songAt, limited.length, nameAt);
        } finally {
            if (nameAt !== 0) x.free(nameAt);
            x.free(songAt);
        }
    }

    // Runs one library call on the song and hands its result record to
    // `take`; everything the call allocated is released again, whatever
    // happens.
    // `regions` are the record's pointer fields; `take` gets the status, a
    // copy of each region, then the record's fields.
    function call(song, name, run, release, take, regions = [1, 3, 5]) {
        return withSong(song, name, (songAt, length, nameAt) => {
            let result = 0;
            try {
                result = run(songAt, length, nameAt);
                if (result === 0) throw new Error('kelpo: the WebAssembly module is out of memory');
                // Views are taken after the call: memory may have grown during it.
                const fields = new Uint32Array(x.memory.buffer, result, RESULT_FIELDS);
                const memory = new Uint8Array(x.memory.buffer);
                const region = (i) => (fields[i] === 0 ? null : memory.slice(fields[i], fields[i] + fields[i + 1]));
                return take(fields[0], ...regions.map(region), Array.from(fields));
            } finally {
                if (result !== 0) release(result);
            }
        });
    }

    return {
        convert(song, { name, midi = false } = {}) {
            return call(song, name, (s, n, nm) => x.kelpo_web_convert(s, n, nm, midi ? KELPO_MIDI : 0),
                x.kelpo_web_conversion_free, (code, bank, midiBytes, log) => ({
                    ok: code === 0,
                    status: statusWord(code),
                    bank: code === 0 ? bank : null,
                    midi: code === 0 && midi ? midiBytes ?? new Uint8Array(0) : null,
                    log: log === null ? '' : decoder.decode(log),
                }));
        },
        inspect(song, { name } = {}) {
            return call(song, name, (s, n, nm) => x.kelpo_web_inspect(s, n, nm),
                x.kelpo_web_inspection_free, (code, json, svg, log) => {
                    const data = code === 0 && json !== null ? JSON.parse(decoder.decode(json)) : null;
                    return {
                        ok: code === 0,
                        status: statusWord(code),
                        data,
                        svg: code === 0 && svg !== null ? decoder.decode(svg) : null,
                        silent: data === null ? [] : silentChannels(data),
                        log: log === null ? '' : decoder.decode(log),
                    };
                });
        },
        // The song played on the emulated chip: the WAV file, its samples
        // (interleaved left and right, a view into the WAV's bytes), rate
        // and frame count, and the messages.
        render(song, { name, channels, rate = 48000, maxSeconds = 600 } = {}) {
            const mask = channelMask(channels);
            return call(song, name, (s, n, nm) => x.kelpo_web_render(s, n, nm, rate >>> 0, mask, maxSeconds >>> 0),
                x.kelpo_web_rendering_free, (code, wav, log, fields) => {
                    const ok = code === 0 && wav !== null;
                    return {
                        ok,
                        status: statusWord(code),
                        wav: ok ? wav : null,
                        samples: ok ? new Int16Array(wav.buffer, wav.byteOffset + WAV_HEADER_SIZE, fields[5] * 2) : null,
                        rate: ok ? fields[6] : 0,
                        frames: ok ? fields[5] : 0,
                        log: log === null ? '' : decoder.decode(log),
                    };
                }, [1, 3]);
        },
        // The song played piece by piece, for a player (the page's): read(n)
        // gives the next n frames or fewer at the end (an Int16Array of
        // interleaved left and right, a copy), hear(channels) changes the
        // channels heard from the chip's next block on, free() lets it go.
        // The same samples as render with the same options.
        stream(song, { name, channels, rate = 48000, maxSeconds = 600 } = {}) {
            const mask = channelMask(channels);
            let handle = withSong(song, name, (songAt, length, nameAt) =>
                x.kelpo_web_stream_open(songAt, length, nameAt, rate >>> 0, mask, maxSeconds >>> 0));
            if (handle === 0) throw new Error('kelpo: the WebAssembly module is out of memory');
            const code = x.kelpo_web_stream_status(handle);
            if (code !== 0) {
                x.kelpo_web_stream_free(handle);
                return { ok: false, status: code === 2 ? 'bad-argument' : 'no-header' };
            }
            let buffer = 0;
            let capacity = 0;
            return {
                ok: true,
                status: 'ok',
                rate,
                read(frames) {
                    if (handle === 0) return new Int16Array(0);
                    if (frames > capacity) {
                        if (buffer !== 0) x.free(buffer);
                        buffer = x.malloc(frames * 4);
                        if (buffer === 0) throw new Error('kelpo: the WebAssembly module is out of memory');
                        capacity = frames;
                    }
                    const got = x.kelpo_web_stream_read(handle, buffer, frames);
                    return new Int16Array(x.memory.buffer, buffer, got * 2).slice();
                },
                hear(heard) {
                    if (handle !== 0) x.kelpo_web_stream_hear(handle, typeof heard === 'number' ? heard : channelMask(heard));
                },
                free() {
                    if (handle !== 0) x.kelpo_web_stream_free(handle);
                    if (buffer !== 0) x.free(buffer);
                    handle = 0;
                    buffer = 0;
                },
            };
        },
        // The library's version, "MAJOR.MINOR.PATCH".
        version: () => cString(x.kelpo_version()),
        inputLimit,
    };
}
