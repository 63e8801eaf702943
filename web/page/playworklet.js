// The audio thread's half of the player: plays the blocks the player worker
// sends (left and right Float32Arrays, and the song's frame each starts at)
// and tells the worker how far it has got, so that it reads on. The page
// hears from it where the sound is (the song's frame at a time of the audio
// clock), when the first sound came, how loud the last moments were, and
// when the song has ended.
/* global currentTime, sampleRate */
const REPORT_FRAMES = 2048;   // a clock report to the page this often
const PREBUFFER = 4096;       // frames held before the first is played

class KelpoPlayer extends AudioWorkletProcessor {
    constructor() {
        super();
        this.queue = [];          // blocks not played out yet
        this.offset = 0;          // frames of queue[0] played
        this.played = 0;          // frames played
        this.queued = 0;          // frames in the queue
        this.position = 0;        // the song's frame that plays next
        this.ended = false;       // the worker has sent the last block
        this.total = 0;
        this.source = null;       // the worker's port
        this.started = false;
        this.sounded = false;
        this.sinceReport = 0;
        this.energy = 0;          // sum of squares since the last report
        this.heard = 0;           // and since the start
        this.underruns = 0;
        this.stopped = false;
        this.port.onmessage = (event) => {
            const m = event.data;
            if (m.source) {
                this.source = m.source;
                this.source.onmessage = (e) => this.take(e.data);
            } else if (m.stop) {
                this.stopped = true;
                if (this.source !== null) this.source.close();
            }
        };
    }

    take(m) {
        if (m.end) {
            this.ended = true;
            this.total = m.frames;
        } else {
            this.queue.push(m);
            this.queued += m.left.length;
        }
    }

    process(inputs, outputs) {
        if (this.stopped) return false;
        const out = outputs[0];
        const left = out[0];
        const right = out[1] || out[0];
        const n = left.length;
        if (!this.started && this.queued < PREBUFFER && !this.ended) return true;
        let i = 0;
        const at = this.played;
        const from = this.queue.length > 0 ? this.queue[0].at + this.offset : this.position;
        let energy = 0;
        let loud = false;
        while (i < n && this.queue.length > 0) {
            const block = this.queue[0];
            const take = Math.min(n - i, block.left.length - this.offset);
            for (let k = 0; k < take; ++k) {
                const l = block.left[this.offset + k];
                const r = block.right[this.offset + k];
                left[i + k] = l;
                right[i + k] = r;
                energy += l * l + r * r;
                if (l !== 0 || r !== 0) loud = true;
            }
            i += take;
            this.offset += take;
            this.played += take;
            this.queued -= take;
            this.position = block.at + this.offset;
            if (this.offset === block.left.length) {
                this.queue.shift();
                this.offset = 0;
                this.source.postMessage({ played: this.played });
            }
        }
        const position = this.position;
        if (i < n && this.started && !this.ended) this.underruns += 1;
        if (i > 0 && !this.started) {
            this.started = true;
            this.port.postMessage({ kind: 'started', played: at, position: from, time: currentTime });
        }
        if (loud && !this.sounded) {
            this.sounded = true;
            this.port.postMessage({ kind: 'sound', played: at, position: from, time: currentTime });
        }
        if (!this.started) return true;
        this.energy += energy;
        this.heard += energy;
        this.sinceReport += n;
        if (this.sinceReport >= REPORT_FRAMES) {
            this.port.postMessage({
                kind: 'clock', played: this.played, position, time: currentTime, level: Math.sqrt(this.energy / (2 * this.sinceReport)),
                energy: this.heard, underruns: this.underruns,
            });
            this.sinceReport = 0;
            this.energy = 0;
        }
        if (this.ended && this.queue.length === 0) {
            this.port.postMessage({ kind: 'ended', played: this.total, position: this.position, time: currentTime });
            return false;
        }
        return true;
    }
}

registerProcessor('kelpo-player', KelpoPlayer);
