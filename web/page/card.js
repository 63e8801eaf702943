// A song's card: its name and state, its downloads, and, once the inspector
// has answered, its tables and piano roll. The tables are filled only while
// the card is open and near the view, and emptied again when it leaves, and
// the roll draws only then: a thousand songs cost the page no more than the
// few on the screen, in the memory it holds and in each layout.
//
// A card out of view is not laid out: it takes the height it is given
// (contain-intrinsic-size), which is the height it had when last drawn in
// the state it is in (open or folded), or until then an estimate from the
// report (rows of its tables, its warnings, its roll) on a base measured
// from the cards drawn so far. So the page is as long as it will be from
// the start, and the scrollbar tells the truth.
import { clock, count, element, fileName, later, leafOf, plural } from './dom.js';
import { hear, playing, renderStems, renderWav, stop, tempoMaps, warmPlayer } from './player.js';
import { createRoll, CHANNEL_COLOURS } from './roll.js';
import { channelsTable, dawLine, voicesTable, warningsList } from './tables.js';

const REASONS = {
    'no-header': 'This file has no MDX header, so it holds no song to convert. Nothing to download.',
    'out-of-memory': 'The page ran out of memory converting this song. Nothing to download.',
};

// Heights in CSS pixels, for the estimate of a card not drawn yet (the
// style sheet's sizes at 16 px a rem); the base of each state is measured
// from the cards drawn so far.
const ROW_PX = 32;            // a table row (th, td: height 2rem)
const WARNING_LINE_PX = 21;   // a line of a warning
const WARNING_PX = 16;        // a warning's padding and the gap to the next
const ROLL_MAX_PX = 340;      // the roll's box scrolls up and down past this
const SCROLLBAR_PX = 15;
const CHANNELS_NOTE_CHARS = 105;
const FRAME_PX = 36;
const DOWNLOADS_LINE_PX = 48;   // a second line of download buttons          // the card's padding and border, outside its content box   // the line under the Channels table
const learned = { open: null, folded: null };   // measured height less the estimate's rows

export function createCard(song, template, { transport, songsWidth }) {
    const view = template.content.firstElementChild.cloneNode(true);
    const q = (selector) => view.querySelector(selector);
    const urls = [];
    const unarmed = [];        // [link, blob]: links whose blob URL is not made yet
    let inspection = null;     // the inspector's answer, kept until drawn
    let open = true;
    let visible = false;
    let rendered = false;
    let pending = null;        // the render, queued
    let showing = null;        // the roll's canvas, queued
    let roll = null;
    let rows = null;           // what the estimate counts: {voices, channels, warnings: [chars], rollPx}
    const heights = { open: null, folded: null };
    // The player: which chip channels the song plays on (its converted
    // channels, A to H), which are muted and soloed, and whether it plays.
    let playable = [];
    const muted = new Set();
    const soloed = new Set();
    let tempos = null;
    let seconds = 0;           // the song's length
    let leaf = leafOf(song.path);
    let wavJob = null;

    view.id = `song-${song.id}`;
    const title = q('.song-title');
    title.id = `song-${song.id}-title`;
    title.textContent = song.path;
    view.setAttribute('aria-labelledby', title.id);
    view.dataset.state = 'busy';
    view.dataset.path = song.path;
    // The size comes with the conversion: asking a chosen file for it here
    // may wait on the browser for each file.
    q('.song-file').replaceChildren(fileName(song.path));
    const body = q('.song-body');
    body.id = `song-${song.id}-body`;
    const fold = q('.fold');
    fold.setAttribute('aria-controls', body.id);

    function blobUrl(blob) {
        const url = URL.createObjectURL(blob);
        urls.push(url);
        return url;
    }

    // A link's blob URL is made when its card comes into view, one link a
    // task, or at once when the link is reached before that (focus, a
    // click): each costs the browser a round trip, which a hundred songs'
    // links together would make one long task of.
    const arming = new Map();  // link entry -> its queued job
    function armLink(entry) {
        arming.delete(entry);
        const at = unarmed.indexOf(entry);
        if (at < 0) return;
        unarmed.splice(at, 1);
        const [link, blob] = entry;
        link.href = blobUrl(blob);
        link.removeAttribute('tabindex');
    }

    function arm() {
        for (const entry of unarmed) {
            if (!arming.has(entry)) arming.set(entry, later(() => armLink(entry)));
        }
    }

    function armNow(event) {
        const entry = unarmed.find(([link]) => link === event.currentTarget);
        if (entry) armLink(entry);
    }

    function downloadLink(blob, name, what) {
        const link = element('a', { download: name, tabindex: '0' },
            element('span', { className: 'what', text: what }),
            element('span', { className: 'file' }, fileName(name)),
            element('span', { className: 'size', text: `(${plural(blob.size, 'byte')})` }));
        link.addEventListener('focus', armNow);
        link.addEventListener('pointerdown', armNow);
        link.addEventListener('click', armNow);
        unarmed.push([link, blob]);
        if (visible) arm();
        return link;
    }

    function setState(kind, text) {
        const state = q('.song-state');
        state.className = `song-state ${kind}`;
        state.textContent = text;
    }

    // The height a card out of view keeps: its own last one in this state,
    // else the estimate.
    function reserve() {
        const key = open ? 'open' : 'folded';
        let px = heights[key];
        if (px === null && rows !== null) px = estimate(key);
        if (px !== null) view.style.containIntrinsicHeight = `${Math.round(px)}px`;
        // Drawn before its tables are: it keeps that height meanwhile.
        view.style.minHeight = px !== null && open && inspection !== null && !rendered ? `${Math.round(px + FRAME_PX)}px` : '';
    }

    // The rows' part of the estimate, for an open card `width` px wide:
    // the tables' rows (one line each), the lines of the warnings and of the
    // DAW line at that width, and the roll's box.
    function rowsPx(width) {
        if (rows === null) return 0;
        const inner = Math.max(200, width - 42);
        const wide = width >= 960;
        const side = wide ? inner * 0.4 - 6 : inner;
        const lines = (chars, px, charPx) => Math.max(1, Math.ceil((chars * charPx) / Math.max(80, px)));
        let warnings = 30;   // the heading
        for (const chars of rows.warnings) warnings += WARNING_PX + WARNING_LINE_PX * lines(chars, side - 26, 7.4);
        if (rows.warnings.length === 0) warnings += WARNING_LINE_PX + 3;
        const channelsWidth = wide ? inner * 0.6 - 9 : inner;
        let channels = 30 + (rows.channels + 1) * ROW_PX + 27 * lines(CHANNELS_NOTE_CHARS, channelsWidth, 7.2);
        if (rows.daw > 0) channels += 6 + 22 * lines(rows.daw, channelsWidth, 7.6);
        const both = wide ? Math.max(channels, warnings) : channels + warnings + 14;
        const rollPx = rows.roll === null ? 0 : Math.min(ROLL_MAX_PX, rows.roll.height) + (rows.roll.wide(inner) ? SCROLLBAR_PX : 0);
        const note = rows.rollNote > 0 ? 5 + 21 * lines(rows.rollNote, inner, 7.2) : 0;
        // The row of downloads, as many lines as its buttons take.
        let line = 0;
        let downloads = 1;
        for (const px of rows.downloads) {
            if (line > 0 && line + px > inner) {
                downloads += 1;
                line = 0;
            }
            line += px + 8;
        }
        return (rows.voices + 1) * ROW_PX + both + rollPx + note + (downloads - 1) * DOWNLOADS_LINE_PX;
    }

    function estimate(key) {
        const width = songsWidth();
        if (key === 'folded') return learned.folded ?? 96;
        return (learned.open ?? 420) + rowsPx(width);
    }

    // A height measured while the card is drawn (content box, CSS px).
    function measured(px) {
        if (!visible || px <= 0 || view.dataset.state === 'busy') return;
        if (open && inspection !== null && !rendered) return;
        const key = open ? 'open' : 'folded';
        heights[key] = px;
        if (rows !== null) learned[key] = px - (key === 'open' ? rowsPx(songsWidth()) : 0);
        view.style.containIntrinsicHeight = `${Math.round(px)}px`;
    }

    function setOpen(value) {
        open = value;
        fold.setAttribute('aria-expanded', String(open));
        fold.textContent = open ? 'Hide details' : 'Show details';
        body.hidden = !open;
        view.classList.toggle('folded', !open);
        reserve();
        update();
    }
    fold.addEventListener('click', () => setOpen(!open));

    // The tables and the roll, when there is something to show and someone
    // to see it; the roll's canvas only while the card is in view.
    function update() {
        if (visible) arm();
        const wanted = inspection !== null && open && visible;
        if (wanted && !rendered && pending === null) {
            pending = later(() => {
                pending = null;
                if (inspection !== null && open && visible && !rendered) render();
                update();
            });
        }
        if (!wanted && rendered) unrender();
        // The roll's canvas in a task of its own: handing it to the worker
        // brings the page's style up to date, which, for every card of a
        // fold-all at once, would add up to one long task.
        if (roll !== null) {
            if (!(open && visible)) {
                if (showing !== null) showing.cancel();
                showing = null;
                roll.hide();
            } else if (showing === null) {
                showing = later(() => {
                    showing = null;
                    if (roll !== null && open && visible) roll.show();
                });
            }
        }
    }

    function render() {
        if (pending !== null) pending.cancel();
        pending = null;
        rendered = true;
        const { data, roll: notes } = inspection;
        q('.voices-panel .table-wrap').setAttribute('aria-label', `Voices of ${song.path}`);
        q('.channels-panel .table-wrap').setAttribute('aria-label', `Channels of ${song.path}`);
        q('.log').setAttribute('aria-label', `Log of ${song.path}`);
        if (voicesTable(q('table.voices'), data)) q('.voices-panel').hidden = false;
        if (channelsTable(q('table.channels'), data, playable.length > 0 ? hearControls : null)) q('.channels-panel').hidden = false;
        q('.channels-note').hidden = playable.length === 0;
        dawLine(q('.daw'), data);
        showHeard();
        if (!warningsList(q('.warnings'), data)) {
            q('.warnings').hidden = true;
            q('.no-warnings').hidden = false;
        }
        q('.warnings-panel').hidden = false;
        view.dataset.body = 'shown';
        view.style.minHeight = '';
        if (notes && roll === null) {
            const legend = q('.roll-legend');
            for (const c of data.channels.filter((ch) => ch.converted && ch.notes > 0)) {
                const swatch = element('span', { className: 'swatch', 'aria-hidden': 'true' });
                swatch.style.background = CHANNEL_COLOURS[c.index % CHANNEL_COLOURS.length];
                legend.append(element('li', { 'data-channel': c.index }, swatch, `${c.letter} (MIDI ${c.midi_channel})`));
            }
            const label = `Piano roll of ${song.title}: ${plural(data.notes_total, 'note')} on ${plural(legend.children.length, 'channel')}`;
            roll = createRoll(q('.roll'), notes, {
                label,
                onSeek: playable.length > 0 ? (tick) => {
                    if (transport.entry === null || transport.entry.song !== song) transport.toggle(entry());
                    transport.seek(tempoMaps(tempos).toSeconds(tick));
                } : null,
                onSpan: playable.length > 0 ? (from, to) => {
                    if (transport.entry === null || transport.entry.song !== song) transport.toggle(entry());
                    transport.markSpan(from, to);
                } : null,
            });
            const said = [];
            if (data.notes_total > notes.count) said.push(`The first ${plural(notes.count, 'note')} of ${count(data.notes_total)} are drawn; the download holds them all.`);
            if (notes.silentCount > 0) said.push(`Outlined: ${plural(notes.silentCount, 'note')} at volume 0, which nothing plays (raise that track's volume, controller 7, in your DAW).`);
            q('.roll-note').textContent = said.join(' ');
            q('.roll-panel').hidden = false;
        }
    }

    // Out of sight: the tables' rows go (the roll keeps its notes in its
    // worker and only lets its canvas go).
    function unrender() {
        rendered = false;
        for (const table of view.querySelectorAll('.song-body table')) table.replaceChildren();
        q('.warnings').replaceChildren();
        delete view.dataset.body;
        reserve();
    }

    // Bit n: chip channel n (song channel A + n) is heard.
    function heardMask() {
        let mask = 0;
        for (const c of playable) if (soloed.size > 0 ? soloed.has(c) : !muted.has(c)) mask |= 1 << c;
        return mask;
    }
    function heardLetters() {
        return playable.filter((c) => (heardMask() >> c) & 1).map((c) => 'ABCDEFGH'[c]);
    }

    function showHeard() {
        const mask = heardMask();
        view.dataset.heard = heardLetters().join('');
        for (const button of view.querySelectorAll('button.mute, button.solo')) {
            const c = Number(button.dataset.channel);
            button.setAttribute('aria-pressed', String((button.classList.contains('mute') ? muted : soloed).has(c)));
        }
        for (const row of view.querySelectorAll('table.channels tr[data-channel]')) {
            const c = playable.find((p) => String(p) === row.dataset.chip);
            row.classList.toggle('silent', c !== undefined && ((mask >> c) & 1) === 0);
        }
        const wav = q('button.wav');
        if (wav !== null) {
            wav.disabled = (mask === 0 && wavJob === null) || (wavJob !== null && wav.dataset.busy !== 'true');
            if (wavJob === null) wav.querySelector('.file').replaceChildren(fileName(wavName()));
            q('button.stems').disabled = wavJob !== null && q('button.stems').dataset.busy !== 'true';
        }
        if (playing() === song) hear(mask);
    }

    // The Hear column: Mute and Solo for each channel the player plays.
    function hearControls(c) {
        const chip = c.converted && c.midi_channel >= 1 && c.midi_channel <= 8 ? c.midi_channel - 1 : -1;
        if (!playable.includes(chip)) return null;
        const make = (kind, set, word) => {
            const button = element('button', {
                type: 'button', className: `${kind} secondary`, 'data-channel': chip, 'aria-pressed': String(set.has(chip)),
                'aria-label': `${word} channel ${c.letter}`, text: word,
            });
            button.addEventListener('click', () => {
                if (set.has(chip)) set.delete(chip);
                else set.add(chip);
                showHeard();
            });
            return button;
        };
        return element('span', { className: 'hear-buttons' }, make('mute', muted, 'Mute'), make('solo', soloed, 'Solo'));
    }

    const playButton = q('button.play');

    // What the transport plays of this card.
    function entry() {
        return {
            song, tempos, seconds, view,
            heard: heardMask,
            onPlaying(state) {
                const on = state === 'playing';
                playButton.textContent = on ? 'Pause' : 'Play';
                playButton.classList.toggle('on', on);
                if (state === 'stopped') delete view.dataset.playing;
                else view.dataset.playing = state === 'playing' ? 'true' : 'paused';
            },
            onTick(tick) {
                if (roll === null) return;
                roll.setPlayhead(tick);
                if (tick !== null && playing() === song) roll.scrollToTick(tick);
            },
            onSpan(span) {
                if (roll !== null) roll.setSpan(span === null ? null : span[0], span === null ? null : span[1]);
            },
            onError(text) {
                setState('bad', `The song could not be played: ${text}`);
            },
        };
    }
    // The card takes the focus (a jump to it from the list) and the space
    // bar on it plays it.
    view.tabIndex = -1;
    view.kelpoEntry = () => (playButton.hidden ? null : entry());
    playButton.addEventListener('click', () => transport.toggle(entry()));

    // NAME.wav, or NAME-AC.wav with only channels A and C heard.
    function wavName() {
        const letters = heardLetters();
        return letters.length === playable.length ? `${leaf}.wav` : `${leaf}-${letters.join('')}.wav`;
    }

    // The sound's downloads: the WAV of the channels heard, or one WAV a
    // channel that has notes in a zip, in the format chosen, normalised or
    // not. While one is made its button cancels it and a bar shows how far
    // it has got.
    function wavOptions() {
        return { format: q('.wav-format').value, normalize: q('.wav-normalize').checked };
    }

    async function downloadSound(button, start) {
        if (wavJob !== null) {
            if (button.dataset.busy === 'true') wavJob.cancel();
            return;
        }
        const label = button.querySelector('.what');
        const word = label.textContent;
        const progress = q('.wav-progress');
        const onProgress = (fraction) => {
            progress.value = fraction;
            progress.textContent = `${Math.round(fraction * 100)} %`;
        };
        const { job, name } = start(onProgress);
        wavJob = job;
        button.dataset.busy = 'true';
        label.textContent = `Cancel ${word}`;
        progress.value = 0;
        progress.hidden = false;
        try {
            const blob = await job.done;
            if (blob !== null) {
                const link = element('a', { download: name, href: blobUrl(blob) });
                link.hidden = true;
                view.append(link);
                link.click();
                link.remove();
            }
        } catch (error) {
            setState('bad', `The ${word} file could not be made: ${error.message}`);
        } finally {
            wavJob = null;
            label.textContent = word;
            progress.hidden = true;
            delete button.dataset.busy;
            showHeard();
        }
    }

    function downloadWav(button) {
        downloadSound(button, (onProgress) => {
            const channels = heardLetters();
            return {
                name: wavName(),
                job: renderWav(song, channels.length === playable.length ? undefined : channels, { ...wavOptions(), onProgress }),
            };
        });
    }

    function downloadStems(button) {
        const letters = inspection === null ? [] : inspection.data.channels
            .filter((c) => c.converted && c.notes > 0 && playable.includes(c.midi_channel - 1)).map((c) => c.letter);
        downloadSound(button, (onProgress) => ({
            name: `${leaf}-stems.zip`,
            job: renderStems(song, letters, leaf, { ...wavOptions(), onProgress }),
        }));
    }

    const card = {
        element: view,
        get roll() { return roll; },
        setState,
        setOpen,
        get open() { return open; },
        // Called as the card comes into view and leaves it.
        setVisible(value) {
            visible = value;
            update();
        },
        measured,
        // Drawn now (a jump to it from the song list): no empty tables
        // in the first frames.
        drawNow() {
            visible = true;
            if (inspection !== null && open && !rendered) render();
            update();
        },
        settle(state) {
            view.dataset.state = state;
        },
        failed(text, log) {
            setState('bad', text);
            if (log !== undefined) {
                q('.log').textContent = log;
                q('.log-panel').open = true;
            }
        },
        showConversion(result) {
            q('.log').textContent = result.log;
            q('.song-file').replaceChildren(fileName(song.path), ` · ${plural(song.size, 'byte')}`);
            if (!result.ok) {
                card.failed(REASONS[result.status] || `The song could not be converted (${result.status}). Nothing to download.`);
                q('.log-panel').open = true;
                return;
            }
            setState('done', 'Converted.');
            const links = q('.downloads');
            leaf = leafOf(song.stem);
            links.append(downloadLink(result.bank, `${leaf}.fxb`, 'Bank'));
            links.append(downloadLink(result.midi, `${leaf}.mid`, 'MIDI'));
        },
        showInspection(result) {
            const data = result.data;
            const header = data.header || {};
            song.title = typeof header.title === 'string' && header.title.trim() !== '' ? header.title : '(no title)';
            q('.song-title').textContent = song.title;
            transport.update(song);
            const pcm = header.pcm_name ? ` · PCM ${header.pcm_name}` : '';
            q('.song-file').replaceChildren(fileName(song.path), ` · ${plural(song.size, 'byte')}${pcm}`);
            const cut = data.channels.filter((c) => c.converted && c.end === 'cut').map((c) => c.letter);
            if (cut.length > 0) {
                setState('done', `Converted; ${cut.length === 1 ? `channel ${cut[0]}` : `channels ${cut.join(', ')}`} never ended and ${cut.length === 1 ? 'was' : 'were'} cut (see the log).`);
            }
            if (result.svg) {
                q('.roll-link').replaceChildren(downloadLink(result.svg, `${leafOf(song.stem)}.svg`, 'Piano roll'));
            }
            inspection = { data, roll: result.roll };
            // What the player plays: MIDI channels 1 to 8, on the chip's
            // channels 0 to 7.
            playable = data.channels.filter((c) => c.converted && c.midi_channel >= 1 && c.midi_channel <= 8)
                .map((c) => c.midi_channel - 1);
            tempos = data.tempos || null;
            const notes = result.roll;
            const endTick = notes ? notes.endTick : 0;
            seconds = tempoMaps(tempos).toSeconds(endTick);
            if (playable.length > 0 && q('.downloads a') !== null) {
                playButton.hidden = false;
                playButton.setAttribute('aria-describedby', title.id);
                const wav = element('button', { type: 'button', className: 'wav secondary' },
                    element('span', { className: 'what', text: 'WAV' }),
                    element('span', { className: 'file' }, fileName(wavName())));
                wav.addEventListener('click', () => downloadWav(wav));
                const stems = element('button', { type: 'button', className: 'stems secondary' },
                    element('span', { className: 'what', text: 'Stems' }),
                    element('span', { className: 'file' }, fileName(`${leaf}-stems.zip`)));
                stems.addEventListener('click', () => downloadStems(stems));
                const format = element('select', { className: 'wav-format' },
                    element('option', { value: 's16', text: '16-bit' }), element('option', { value: 's24', text: '24-bit' }),
                    element('option', { value: 'f32', text: '32-bit float' }));
                const normalize = element('input', { type: 'checkbox', className: 'wav-normalize' });
                const progress = element('progress', { className: 'wav-progress', max: '1', value: '0', 'aria-label': 'Sound file made' });
                progress.hidden = true;
                const sound = element('span', { className: 'sound-options' },
                    element('label', {}, 'Format ', format), element('label', {}, normalize, ' Normalise (peak −1 dB)'));
                q('.downloads').append(wav, stems, sound, progress);
                q('.song-length').textContent = clock(seconds);
                showHeard();
                warmPlayer();
            }
            const channelRows = data.channels.filter((c) => c.converted).length + (data.channels.some((c) => !c.converted) ? 1 : 0);
            const keys = notes && notes.count > 0 ? Math.min(127, notes.maxKey + 2) - Math.max(0, notes.minKey - 2) + 1 : 25;
            const keyPx = Math.max(5, Math.min(8, Math.floor(260 / keys)));
            rows = {
                voices: (data.voices || []).length,
                channels: channelRows,
                warnings: (data.warnings || []).map((w) => w.text.length),
                daw: dawLine(null, data).length,
                rollNote: (notes && data.notes_total > notes.count ? 80 : 0) + (notes && notes.silentCount > 0 ? 110 : 0),
                roll: notes ? { height: 18 + keys * keyPx, wide: (width) => Math.max(endTick, 192) * 0.25 > width } : null,
            };
            if ((data.warnings_total ?? 0) > (data.warnings || []).length) rows.warnings.push(30);
            // Each button of the downloads' row, its width in px (its words and padding).
            rows.downloads = [...q('.downloads').children].filter((e) => !e.hidden)
                .map((e) => (e.classList.contains('sound-options') ? 330 : 30 + 8.4 * e.textContent.length));
            heights.open = null;
            heights.folded = null;
            reserve();
            update();
        },
        destroy() {
            if (playing() === song) stop();
            transport.forget(song);
            if (wavJob !== null) wavJob.cancel();
            if (pending !== null) pending.cancel();
            pending = null;
            if (showing !== null) showing.cancel();
            showing = null;
            if (roll !== null) roll.destroy();
            roll = null;
            inspection = null;
            unarmed.length = 0;
            for (const job of arming.values()) job.cancel();
            arming.clear();
            // The caller revokes them (when it suits it).
            return urls.splice(0);
        },
    };
    return card;
}
