// The live channel: one WebSocket to the server. Whatever the user did since the last message
// goes in one message, at most one message is out at a time, and the server answers with the
// pixels that changed, an ack and, when more than the pointer moved, the state. Nothing waits
// longer than the message before it, so a long drag never falls behind.

const BUSY_AFTER_MS = 150;    // an answer this late shows the busy sign
const RECONNECT_MS = [250, 500, 1000, 2000];
const PATCH_WORDS = 8;
const PATCH_KIND = 1;

// handlers: patch(words, pixels), ack(message, actions sent), state(state), error(text),
// busy(shown), connected(open).
export class Channel {
    constructor(handlers) {
        this.handlers = handlers;
        this.socket = null;
        this.open = false;
        this.pending = [];      // actions not sent yet, oldest first
        this.inFlight = null;   // the message out: {seq, sent, actions}
        this.seq = 0;
        this.reconnects = 0;
    }

    queue(action) {
        this.pending.push(action);
        this.pump();
    }

    // The last action waiting, when it is of this kind for this viewport: a camera is a state,
    // not an event, and one not yet sent is replaced by the newer one.
    waitingLast(kind, viewport) {
        const last = this.pending[this.pending.length - 1];
        return last && last.do === kind && last.viewport === viewport ? last : null;
    }

    waiting(kind, viewport) {
        return this.pending.some((a) => a.do === kind && a.viewport === viewport) ||
            Boolean(this.inFlight && this.inFlight.actions.some(
                (a) => a.do === kind && a.viewport === viewport));
    }

    idle() {
        return this.open && !this.inFlight && !this.pending.length;
    }

    // Sends what waits, unless a message is out: its answer sends the next.
    pump() {
        if (!this.open || this.inFlight || !this.pending.length) return;
        const seq = ++this.seq;
        const actions = this.pending;
        this.pending = [];
        this.inFlight = {seq, sent: performance.now(), actions};
        this.socket.send(JSON.stringify({seq, actions}));
        setTimeout(() => this.showBusy(), BUSY_AFTER_MS);
    }

    showBusy() {
        const late = this.inFlight && performance.now() - this.inFlight.sent >= BUSY_AFTER_MS;
        this.handlers.busy(Boolean(late || !this.open));
    }

    connect() {
        const socket = new WebSocket(`ws://${location.host}/api/live`);
        socket.binaryType = 'arraybuffer';
        this.socket = socket;
        socket.addEventListener('open', () => {
            this.open = true;
            this.reconnects = 0;
            this.inFlight = null;
            this.handlers.connected(true);
            this.pump();
        });
        socket.addEventListener('message', (e) => this.received(e.data));
        socket.addEventListener('close', () => {
            this.open = false;
            this.inFlight = null;
            this.showBusy();
            this.handlers.connected(false);
            const wait = RECONNECT_MS[Math.min(this.reconnects++, RECONNECT_MS.length - 1)];
            setTimeout(() => this.connect(), wait);
        });
    }

    received(data) {
        if (data instanceof ArrayBuffer) {
            const head = new DataView(data, 0, PATCH_WORDS * 4);
            const words = [];
            for (let k = 0; k < PATCH_WORDS; ++k) words.push(head.getUint32(4 * k, true));
            if (words[0] === PATCH_KIND)
                this.handlers.patch(words, new Uint8ClampedArray(data, PATCH_WORDS * 4));
            return;
        }
        const message = JSON.parse(data);
        if (message.type === 'ack') {
            let actions = [];
            if (this.inFlight && message.seq === this.inFlight.seq) {
                actions = this.inFlight.actions;
                this.inFlight = null;
            }
            this.handlers.ack(message, actions);
            this.showBusy();
            this.pump();
        } else if (message.type === 'state') {
            this.handlers.state(message.state);
        } else if (message.type === 'error') {
            this.inFlight = null;
            this.handlers.error(message.error);
            this.pump();
        }
    }
}
