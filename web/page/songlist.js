// The compact list of every song at the top of the page: its name (a link
// to its card), its state, how many warnings the inspector found, and a
// button that takes it off the page.
import { element, middleCut, plural } from './dom.js';

const STATES = { busy: 'converting', done: 'converted', failed: 'not converted' };

export function createSongList(list, { onRemove, onOpen }) {
    const rows = new Map();

    function describe(song) {
        const row = rows.get(song.id);
        if (!row) return;
        row.node.dataset.state = song.state;
        row.state.textContent = STATES[song.state] || song.state;
        row.warnings.textContent = song.warnings === null ? '' : song.warnings === 0 ? 'no warnings' : plural(song.warnings, 'warning');
        row.warnings.classList.toggle('has-warnings', song.warnings > 0);
    }

    return {
        add(songs) {
            const nodes = [];
            for (const song of songs) {
                const link = middleCut(element('a', { className: 'entry-name', href: `#song-${song.id}` }), song.path);
                link.addEventListener('click', (event) => {
                    event.preventDefault();
                    onOpen(song);
                });
                const state = element('span', { className: 'entry-state' });
                const warnings = element('span', { className: 'entry-warnings' });
                const remove = element('button', { type: 'button', className: 'entry-remove', 'aria-label': `Remove ${song.path}`, title: 'Remove this song', text: '×' });
                remove.addEventListener('click', () => onRemove(song));
                const node = element('li', { className: 'entry' }, link, state, warnings, remove);
                rows.set(song.id, { node, state, warnings });
                nodes.push(node);
                describe(song);
            }
            list.append(...nodes);
            list.hidden = rows.size === 0;
        },
        update: describe,
        remove(song) {
            const row = rows.get(song.id);
            if (!row) return;
            row.node.remove();
            rows.delete(song.id);
            list.hidden = rows.size === 0;
        },
        clear() {
            rows.clear();
            list.replaceChildren();
            list.hidden = true;
        },
    };
}
