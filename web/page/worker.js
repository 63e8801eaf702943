// The page's worker: converts one song at a time off the page's thread. The
// build puts the engine (createEngine) and the module's bytes
// (KELPO_WASM_BASE64) in front of this code, so it loads nothing.
/* global createEngine, KELPO_WASM_BASE64 */
'use strict';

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

function buffersOf(...arrays) {
    return arrays.filter((a) => a instanceof Uint8Array).map((a) => a.buffer);
}

// One message per song: {id, name, bytes}. The answer comes in two steps so
// that the page can offer the downloads before the inspector has finished.
self.onmessage = async (event) => {
    const { id, name, bytes } = event.data;
    try {
        const kelpo = await engine();
        const converted = kelpo.convert(bytes, { name, midi: true });
        self.postMessage({ id, step: 'converted', converted }, buffersOf(converted.bank, converted.midi));
        const inspected = converted.ok ? kelpo.inspect(bytes, { name }) : null;
        self.postMessage({ id, step: 'inspected', inspected });
    } catch (error) {
        self.postMessage({ id, step: 'failed', message: String(error && error.message ? error.message : error) });
    }
};
