// The page: songs in through the file input or a drop, each converted in a
// worker, shown with its inspector data, offered for download. The build
// defines KELPO_WORKER_SOURCE (the worker's code with the module and the zip
// library inlined) before this script.
/* global KELPO_WORKER_SOURCE */
'use strict';

(() => {
    // Header within the first 65,535 bytes, then a data block of at most
    // 65,536: nothing past 131,072 bytes can change a result (the engine's
    // KELPO_INPUT_LIMIT), so a huge file is never read further.
    const INPUT_LIMIT = 131072;
    // The core bounds every run by itself; this only guards the page against
    // a worker that never answers. A page that embeds this one may set its
    // own limit in window.kelpoTimeLimitMs.
    const timeLimitMs = () => (Number(window.kelpoTimeLimitMs) > 0 ? Number(window.kelpoTimeLimitMs) : 30000);
    const POOL_SIZE = Math.max(1, Math.min(4, navigator.hardwareConcurrency || 2));
    // A larger piano roll is offered for download but not drawn in the page:
    // the browser draws an SVG image on the page's thread.
    const ROLL_SHOWN_MAX = 8 << 20;

    const fileInput = document.getElementById('files');
    const dropZone = document.getElementById('drop-zone');
    const songsBox = document.getElementById('songs');
    const statusLine = document.getElementById('status');
    const zipButton = document.getElementById('download-all');
    const clearButton = document.getElementById('clear');
    const template = document.getElementById('song-template');

    const workerUrl = URL.createObjectURL(new Blob([KELPO_WORKER_SOURCE], { type: 'text/javascript' }));
    const songs = [];           // every song shown, in the order given
    const queue = [];           // songs waiting for a worker
    const idle = [];            // workers with nothing to do
    let running = 0;
    let nextId = 1;

    // ---- small helpers -------------------------------------------------

    function element(tag, props = {}, ...children) {
        const node = document.createElement(tag);
        for (const [key, value] of Object.entries(props)) {
            if (key === 'className') node.className = value;
            else if (key === 'text') node.textContent = value;
            else node.setAttribute(key, value);
        }
        for (const child of children) node.append(child);
        return node;
    }

    function plural(n, one, many = `${one}s`) {
        return `${n.toLocaleString('en')} ${n === 1 ? one : many}`;
    }

    // "song.mdx" -> "song": the downloads are NAME.fxb and NAME.mid.
    function baseName(fileName) {
        const stem = fileName.replace(/\.mdx$/i, '');
        return stem === '' ? fileName : stem;
    }

    function announce(text) {
        statusLine.textContent = text;
    }

    function summary() {
        const done = songs.filter((s) => s.state === 'done').length;
        const failed = songs.filter((s) => s.state === 'failed').length;
        const busy = songs.length - done - failed;
        const parts = [];
        if (done) parts.push(`${plural(done, 'song')} converted`);
        if (failed) parts.push(`${plural(failed, 'file')} not converted`);
        if (busy) parts.push(`${busy} in progress`);
        announce(parts.length ? `${parts.join(', ')}.` : 'No songs yet.');
        zipButton.hidden = done < 2;
        clearButton.hidden = songs.length === 0;
    }

    // ---- workers -------------------------------------------------------

    function takeWorker() {
        return idle.pop() || new Worker(workerUrl);
    }

    function pump() {
        while (running < POOL_SIZE && queue.length > 0) {
            const song = queue.shift();
            if (song.removed) continue;
            running += 1;
            runSong(song);
        }
    }

    async function runSong(song) {
        let bytes = null;
        try {
            bytes = new Uint8Array(await song.file.slice(0, INPUT_LIMIT).arrayBuffer());
        } catch (error) {
            failSong(song, `The file could not be read: ${error.message}`);
            song.view.dataset.state = song.state;
        }
        if (bytes === null || song.removed) {
            running -= 1;
            summary();
            pump();
            return;
        }
        const worker = takeWorker();
        let finished = false;
        const finish = (keepWorker) => {
            if (finished) return;
            finished = true;
            song.stop = null;
            // Nothing more will change on this song's card.
            song.view.dataset.state = song.state;
            clearTimeout(timer);
            worker.onmessage = null;
            worker.onerror = null;
            if (keepWorker) idle.push(worker);
            else worker.terminate();
            running -= 1;
            summary();
            pump();
        };
        // Clear stops a song's worker at once.
        song.stop = () => finish(false);
        const limit = timeLimitMs();
        const timer = setTimeout(() => {
            // Converted already: the downloads stay, only the report is missing.
            if (song.state === 'done') setState(song, 'done', `Converted; the inspector took longer than ${limit / 1000} seconds and was stopped.`);
            else failSong(song, `Stopped: the conversion took longer than ${limit / 1000} seconds. Nothing to download.`);
            finish(false);
        }, limit);
        // The worker answers 'converted', then 'inspected' when the song
        // converted, or 'failed'; it goes back to the pool only after its
        // last answer, so no answer can reach the next song's handler.
        worker.onmessage = (event) => {
            const message = event.data;
            if (message.id !== song.id) return;
            const last = message.step !== 'converted' || !message.converted.ok;
            if (!song.removed) {
                if (message.step === 'converted') showConversion(song, message.converted);
                else if (message.step === 'inspected') showInspection(song, message.inspected);
                else failSong(song, `The conversion failed: ${message.message}`);
            }
            if (last) finish(message.step !== 'failed');
        };
        worker.onerror = (event) => {
            event.preventDefault();
            failSong(song, `The conversion failed: ${event.message || 'the worker stopped'}`);
            finish(false);
        };
        worker.postMessage({ id: song.id, name: song.file.name, bytes }, [bytes.buffer]);
    }

    // ---- one song on the page ------------------------------------------

    function addSong(file) {
        const view = template.content.firstElementChild.cloneNode(true);
        const id = nextId++;
        // bank, midi: Blobs once converted; names: the bank's 128 program names.
        const song = { id, file, base: baseName(file.name), view, state: 'busy', urls: [], bank: null, midi: null, names: null };
        const title = view.querySelector('.song-title');
        title.id = `song-${id}-title`;
        title.textContent = file.name;
        view.setAttribute('aria-labelledby', title.id);
        view.dataset.state = 'busy';
        view.querySelector('.song-file').textContent = `${file.name} · ${plural(file.size, 'byte')}`;
        const state = view.querySelector('.song-state');
        state.className = 'song-state busy';
        state.textContent = 'Converting…';
        songsBox.append(view);
        songs.push(song);
        queue.push(song);
        return song;
    }

    function blobUrl(song, blob) {
        const url = URL.createObjectURL(blob);
        song.urls.push(url);
        return url;
    }

    function setState(song, kind, text) {
        const state = song.view.querySelector('.song-state');
        state.className = `song-state ${kind}`;
        state.textContent = text;
    }

    function failSong(song, text) {
        song.state = 'failed';
        setState(song, 'bad', text);
    }

    function downloadLink(song, blob, fileName, what) {
        return element('a', { download: fileName, href: blobUrl(song, blob) },
            element('span', { text: `${what} ${fileName}` }),
            element('span', { className: 'size', text: `(${plural(blob.size, 'byte')})` }));
    }

    function showConversion(song, result) {
        song.view.querySelector('.log').textContent = result.log;
        if (!result.ok) {
            song.state = 'failed';
            const reason = {
                'no-header': 'This file has no MDX header, so it holds no song to convert. Nothing to download.',
                'out-of-memory': 'The page ran out of memory converting this song. Nothing to download.',
            }[result.status] || `The song could not be converted (${result.status}). Nothing to download.`;
            setState(song, 'bad', reason);
            song.view.querySelector('.log-panel').open = true;
            return;
        }
        song.state = 'done';
        song.bank = result.bank;
        song.midi = result.midi;
        song.names = result.names;
        const cut = /KELPO:track \d+ cut\./.test(result.log);
        setState(song, 'done', cut ? 'Converted; a channel that never ends was cut (see the log).' : 'Converted.');
        const links = song.view.querySelector('.downloads');
        links.append(downloadLink(song, result.bank, `${song.base}.fxb`, 'Bank'));
        links.append(downloadLink(song, result.midi, `${song.base}.mid`, 'MIDI'));
    }

    function showInspection(song, result) {
        if (!result || !result.ok || !result.data) return;
        const data = result.data;
        const view = song.view;
        const header = data.header || {};
        const title = typeof header.title === 'string' && header.title.trim() !== '' ? header.title : '(no title)';
        view.querySelector('.song-title').textContent = title;
        const pcm = header.pcm_name ? ` · PCM ${header.pcm_name}` : '';
        view.querySelector('.song-file').textContent = `${song.file.name} · ${plural(song.file.size, 'byte')}${pcm}`;
        showChannels(view, data);
        showVoices(view, data, song.names);
        showWarnings(view, data);
        if (result.svg) {
            const url = blobUrl(song, result.svg);
            const roll = view.querySelector('.roll');
            if (result.svg.size <= ROLL_SHOWN_MAX) {
                // The SVG is shown as an image: whatever markup it held, an
                // image runs no script and reaches nothing in the page.
                roll.replaceChildren(element('img', {
                    src: url,
                    alt: `Piano roll of ${title}: the notes of each MIDI channel over time`,
                }));
            } else {
                roll.replaceChildren(element('p', { className: 'roll-note', text: 'This piano roll is too large to draw here; download it to see it.' }));
            }
            view.querySelector('.roll-link').replaceChildren(
                downloadLink(song, result.svg, `${song.base}.svg`, 'Piano roll'));
            view.querySelector('.roll-panel').hidden = false;
        }
    }

    // A table from column definitions ({label, num, className}) and rows
    // ({cells, className, title}).
    function table(node, caption, head, rows) {
        const headRow = element('tr');
        for (const column of head) {
            headRow.append(element('th', { scope: 'col', className: column.num ? 'num' : '', text: column.label }));
        }
        const body = element('tbody');
        for (const row of rows) {
            const tr = element('tr', row.className ? { className: row.className } : {});
            if (row.title) tr.title = row.title;
            row.cells.forEach((value, i) => {
                const cls = [head[i].num ? 'num' : '', head[i].className || ''].join(' ').trim();
                tr.append(element('td', cls ? { className: cls } : {}, String(value ?? '')));
            });
            body.append(tr);
        }
        node.replaceChildren(element('caption', { className: 'visually-hidden', text: caption }),
            element('thead', {}, headRow), body);
    }

    const CHANNEL_ENDS = { end_command: 'end command', past_data: 'runs past the data', cut: 'cut' };

    function showChannels(view, data) {
        const channels = Array.isArray(data.channels) ? data.channels : [];
        if (channels.length === 0) return;
        const rows = channels.map((c) => (c.converted ? {
            cells: [c.letter, c.midi_channel, c.notes, (c.voices || []).join(' '),
                CHANNEL_ENDS[c.end] || c.end, c.length],
        } : {
            cells: [c.letter, 'not converted', '', '', '', c.length],
            className: 'muted',
        }));
        table(view.querySelector('.channels'), 'Channels of the song', [
            { label: 'Channel' }, { label: 'MIDI', num: true }, { label: 'Notes', num: true },
            { label: 'Programs' }, { label: 'Ends with' }, { label: 'Bytes', num: true },
        ], rows);
        view.querySelector('.channels-panel').hidden = false;
    }

    const OPERATORS = ['M1', 'M2', 'C1', 'C2'];

    // The operators a voice switches on (slot mask bits 3..6 for M1, C1, M2, C2).
    function operatorsOn(mask) {
        const bits = { M1: 0x08, C1: 0x10, M2: 0x20, C2: 0x40 };
        const on = OPERATORS.filter((op) => (mask & bits[op]) !== 0);
        return on.length === 4 ? 'all' : on.length === 0 ? 'none' : on.join(' ');
    }

    function showVoices(view, data, names) {
        const voices = Array.isArray(data.voices) ? data.voices : [];
        if (voices.length === 0) return;
        // A record whose slot a later record fills again is not in the bank.
        const lostTo = new Map();
        voices.forEach((v) => {
            if (v.overwrites !== null && v.overwrites !== undefined) lostTo.set(v.overwrites, v);
        });
        const field = (v, name) => OPERATORS.map((op) => {
            const o = (v.operators || []).find((x) => x.operator === op);
            return o ? o[name] : '';
        }).join(' ');
        const rows = voices.map((v, i) => {
            const lost = lostTo.get(i);
            const name = lost ? `(overwritten by @${lost.number})` : names ? names[v.slot] : v.program_name;
            const notes = [];
            if (lost) notes.push(`voice @${v.number} is overwritten in slot ${v.slot} by @${lost.number}`);
            if (v.cut_short) notes.push(`the record is cut short after ${v.bytes} of 27 bytes`);
            return {
                cells: [`@${v.number}${v.cut_short ? ' (cut)' : ''}`, v.slot, name, v.CON, v.FL, operatorsOn(v.slot_mask),
                    field(v, 'TL'), field(v, 'AR'), field(v, 'MUL')],
                className: lost ? 'overwritten' : '',
                title: notes.join('; '),
            };
        });
        table(view.querySelector('.voices'), 'Voices of the song and their bank slots', [
            { label: 'Voice' }, { label: 'Slot', num: true }, { label: 'Name in the bank', className: 'name' },
            { label: 'CON', num: true }, { label: 'FL', num: true }, { label: 'Operators on' },
            { label: 'TL (M1 M2 C1 C2)' }, { label: 'AR' }, { label: 'MUL' },
        ], rows);
        view.querySelector('.voices-panel').hidden = false;
    }

    function showWarnings(view, data) {
        const warnings = Array.isArray(data.warnings) ? data.warnings : [];
        view.querySelector('.warnings-panel').hidden = false;
        if (warnings.length === 0) {
            view.querySelector('.warnings').replaceWith(element('p', { className: 'no-warnings', text: 'None: the song reads cleanly.' }));
            return;
        }
        const items = warnings.map((w) => element('li', { text: w.text }));
        const total = data.warnings_total ?? warnings.length;
        if (total > warnings.length) items.push(element('li', { text: `… and ${plural(total - warnings.length, 'more warning')}` }));
        view.querySelector('.warnings').replaceChildren(...items);
    }

    // ---- the page's controls --------------------------------------------

    function addFiles(files) {
        const list = Array.from(files);
        if (list.length === 0) return;
        for (const file of list) addSong(file);
        summary();
        pump();
    }

    fileInput.addEventListener('change', () => {
        addFiles(fileInput.files);
        fileInput.value = '';
    });

    // A file dropped anywhere on the page is taken, never opened by the browser.
    let dragDepth = 0;
    window.addEventListener('dragenter', (event) => {
        event.preventDefault();
        dragDepth += 1;
        dropZone.classList.add('dragging');
    });
    window.addEventListener('dragleave', () => {
        dragDepth = Math.max(0, dragDepth - 1);
        if (dragDepth === 0) dropZone.classList.remove('dragging');
    });
    window.addEventListener('dragover', (event) => event.preventDefault());
    window.addEventListener('drop', (event) => {
        event.preventDefault();
        dragDepth = 0;
        dropZone.classList.remove('dragging');
        if (event.dataTransfer) addFiles(event.dataTransfer.files);
    });

    // Every converted song's bank and MIDI file in one zip, made in a worker
    // of its own; equal names from different folders get a number.
    zipButton.addEventListener('click', () => {
        const files = [];
        const used = new Set();
        for (const song of songs) {
            if (song.state !== 'done') continue;
            let base = song.base;
            for (let n = 2; used.has(base.toLowerCase()); ++n) base = `${song.base} (${n})`;
            used.add(base.toLowerCase());
            files.push([`${base}.fxb`, song.bank], [`${base}.mid`, song.midi]);
        }
        zipButton.disabled = true;
        announce('Making the zip…');
        const worker = new Worker(workerUrl);
        worker.onmessage = (event) => {
            worker.terminate();
            zipButton.disabled = false;
            if (event.data.step !== 'zipped') {
                announce(`The zip could not be made: ${event.data.message}`);
                return;
            }
            const url = URL.createObjectURL(event.data.zip);
            const link = element('a', { download: 'kelpo-songs.zip', href: url });
            document.body.append(link);
            link.click();
            link.remove();
            setTimeout(() => URL.revokeObjectURL(url), 60000);
            announce(`Zip with ${plural(files.length, 'file')} made.`);
        };
        worker.postMessage({ kind: 'zip', id: 0, files });
    });

    clearButton.addEventListener('click', () => {
        queue.length = 0;
        for (const song of songs) song.removed = true;
        for (const song of songs) {
            if (song.stop) song.stop();
            for (const url of song.urls) URL.revokeObjectURL(url);
            song.view.remove();
        }
        songs.length = 0;
        summary();
        fileInput.focus();
    });

    summary();
})();
