// How songs come in: the file chooser, the folder chooser, and a drop of
// files or folders anywhere on the page. Each song comes with the path it
// has in what was given ("album/disc 1/song.mdx" from a folder, else its
// name), which the zip keeps.

const isSong = (name) => /\.mdx$/i.test(name);

// Every file under a dropped folder entry, depth first, in name order.
async function filesUnder(entry, out) {
    if (entry.isFile) {
        const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
        if (isSong(file.name)) out.push({ file, path: entry.fullPath.replace(/^\/+/, '') });
        return;
    }
    const reader = entry.createReader();
    const children = [];
    // A directory reader gives its entries in batches, then an empty one.
    for (;;) {
        const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
        if (batch.length === 0) break;
        children.push(...batch);
    }
    children.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    for (const child of children) await filesUnder(child, out);
}

// What a drop holds: files as they are (whatever their names: a song need
// not be called .mdx), and the songs inside folders.
async function droppedSongs(transfer) {
    const items = Array.from(transfer.items || []).filter((item) => item.kind === 'file');
    const entries = items.map((item) => (item.webkitGetAsEntry ? item.webkitGetAsEntry() : null));
    if (entries.length === 0 || entries.some((entry) => entry === null)) {
        return Array.from(transfer.files || []).map((file) => ({ file, path: file.name }));
    }
    const out = [];
    const files = Array.from(transfer.files || []);
    for (let i = 0; i < entries.length; ++i) {
        if (entries[i].isDirectory) await filesUnder(entries[i], out);
        else out.push({ file: items[i].getAsFile() || files[i], path: entries[i].name });
    }
    return out;
}

export function setupPicking({ fileInput, folderInput, dropZone, onSongs, onProblem }) {
    // A touch screen without a pointer that hovers (a phone) can neither drag
    // files onto the page nor choose a folder: it is offered neither.
    const touch = window.matchMedia('(hover: none) and (pointer: coarse)');
    const showTouch = () => {
        document.documentElement.classList.toggle('touch', touch.matches);
        folderInput.disabled = touch.matches;
    };
    showTouch();
    touch.addEventListener('change', showTouch);
    fileInput.addEventListener('change', () => {
        onSongs(Array.from(fileInput.files).map((file) => ({ file, path: file.name })));
        fileInput.value = '';
    });
    folderInput.addEventListener('change', () => {
        const songs = Array.from(folderInput.files)
            .filter((file) => isSong(file.name))
            .map((file) => ({ file, path: file.webkitRelativePath || file.name }))
            .sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
        if (songs.length === 0 && folderInput.files.length > 0) onProblem('That folder holds no .mdx files.');
        onSongs(songs);
        folderInput.value = '';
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
        if (!event.dataTransfer) return;
        droppedSongs(event.dataTransfer).then((songs) => {
            if (songs.length === 0) onProblem('Nothing in that drop is an .mdx song.');
            onSongs(songs);
        }, (error) => onProblem(`The dropped files could not be read: ${error.message}`));
    });
}
