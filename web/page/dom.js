// Small helpers every part of the page uses.

// An element with properties (className, text, or attributes) and children.
export function element(tag, props = {}, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props)) {
        if (key === 'className') node.className = value;
        else if (key === 'text') node.textContent = value;
        else node.setAttribute(key, value);
    }
    for (const child of children) node.append(child);
    return node;
}

// 12345 -> "12,345". Written out: the first toLocaleString call of a page
// loads the locale data, which costs the page's thread tens of milliseconds.
export function count(n) {
    const digits = String(Math.trunc(Math.abs(n)));
    const grouped = digits.replace(/\B(?=(\d{3})+$)/g, ',');
    return n < 0 ? `-${grouped}` : grouped;
}

export function plural(n, one, many = `${one}s`) {
    return `${count(n)} ${n === 1 ? one : many}`;
}

// "songs/song.mdx" -> "songs/song": the downloads are NAME.fxb and NAME.mid
// beside where the song was.
export function stemOf(path) {
    const stem = path.replace(/\.mdx$/i, '');
    return stem === '' || stem.endsWith('/') ? path : stem;
}

// The last part of a path.
export function leafOf(path) {
    return path.slice(path.lastIndexOf('/') + 1);
}

// Runs queued jobs one per task, so that work that comes in a burst (cards
// scrolled into view together) never makes one long task of the page's
// thread. A job's cancel() takes it out before it has run.
const jobs = [];
const channel = new MessageChannel();
channel.port1.onmessage = () => {
    const job = jobs.shift();
    if (jobs.length > 0) channel.port2.postMessage(0);
    if (job && !job.cancelled) job.run();
};

export function later(run) {
    const job = { run, cancelled: false, cancel() { job.cancelled = true; } };
    jobs.push(job);
    if (jobs.length === 1) channel.port2.postMessage(0);
    return job;
}

// A worker's script, which the build puts in the page as a text element
// with this id, as a URL a Worker can be started from: made on first use
// and shared by every part of the page, so that the script is held once
// (in the Blob; the element lets go of its text).
const scriptUrls = new Map();
export function workerUrl(id) {
    let url = scriptUrls.get(id);
    if (url === undefined) {
        const holder = document.getElementById(id);
        url = URL.createObjectURL(new Blob([holder.textContent], { type: 'text/javascript' }));
        holder.textContent = '';
        scriptUrls.set(id, url);
    }
    return url;
}

// A name cut in the middle where it does not fit: the start shrinks (with an
// ellipsis) and the distinct end stays, the extension never broken. The
// whole name is still the element's text, for a reader and for a search.
export function middleCut(node, name) {
    const dot = name.lastIndexOf('.');
    const ext = dot > 0 && name.length - dot <= 6 ? dot : name.length;
    const cut = Math.max(0, Math.min(ext - 1, ext - 10));
    node.classList.add('cut-name');
    node.replaceChildren(element('span', { className: 'cut-head', text: name.slice(0, cut) }),
        element('span', { className: 'cut-tail', text: name.slice(cut) }));
    node.title = name;
    return node;
}

// A file name that may break anywhere but inside its extension.
export function fileName(name) {
    const dot = name.lastIndexOf('.');
    if (dot <= 0) return document.createTextNode(name);
    const node = document.createDocumentFragment();
    node.append(name.slice(0, dot), element('span', { className: 'ext', text: name.slice(dot) }));
    return node;
}

// "1:05" for 65.2 seconds.
export function clock(seconds) {
    const s = Math.max(0, Math.floor(seconds));
    return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// One job in a worker of its own: posts `message`, and `done` resolves with
// the answer's field `field` when the worker answers with step `step`, or
// rejects on any other answer or when the worker fails; answers with step
// 'progress' go to onProgress on the way. The worker ends with its answer;
// cancel() ends it at once and resolves `done` with null.
export function workerJob(url, message, step, field, onProgress = () => {}) {
    const worker = new Worker(url);
    let settle = null;
    const done = new Promise((resolve, reject) => {
        settle = resolve;
        worker.onmessage = (event) => {
            if (event.data.step === 'progress') {
                onProgress(event.data);
                return;
            }
            worker.terminate();
            if (event.data.step === step) resolve(event.data[field]);
            else reject(new Error(event.data.message));
        };
        worker.onerror = (event) => {
            event.preventDefault();
            worker.terminate();
            reject(new Error(event.message || 'the worker stopped'));
        };
    });
    worker.postMessage(message);
    return {
        done,
        cancel() {
            worker.terminate();
            settle(null);
        },
    };
}
