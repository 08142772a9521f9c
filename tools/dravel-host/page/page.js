// The live page of `dravel-host serve`. It shows what the server renders and sends what the user
// does: every control comes from the module, every pixel of a viewport from the host's renderer
// (the page draws no ink of its own). The page talks to the server over one WebSocket, the live
// channel: whatever the user did since the last message goes in one message, at most one message
// is out at a time, and the server answers with the pixels that changed. Nothing waits longer
// than the message before it, so a long drag never falls behind.
'use strict';

const ORBIT_RADIANS_PER_PIXEL = 0.008;
const ZOOM_PER_PIXEL = 0.01;
const ZOOM_PER_WHEEL_UNIT = 0.0015;
const RESIZE_SETTLE_MS = 120;    // a resize is sent once the size has held this long
const BUSY_AFTER_MS = 150;       // an answer this late shows the busy sign
const NOTE_SECONDS = 8;          // an error note leaves after this, or when clicked
const RECONNECT_MS = [250, 500, 1000, 2000];
const PATCH_WORDS = 8;
const PATCH_KIND = 1;

// ---- camera moves -----------------------------------------------------------------------------
// A camera is kept in the session file's form: kind, eye, target, up, fov (perspective) or
// height (orthographic: world units across the view), near, far.

const add = (a, b) => [a[0] + b[0], a[1] + b[1], a[2] + b[2]];
const sub = (a, b) => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const scale = (a, s) => [a[0] * s, a[1] * s, a[2] * s];
const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                         a[0] * b[1] - a[1] * b[0]];
const length = (a) => Math.sqrt(dot(a, a));
const unit = (a) => scale(a, 1 / length(a));

// v turned by angle about the unit axis k (Rodrigues).
function rotate(v, k, angle) {
    const c = Math.cos(angle), s = Math.sin(angle);
    return add(add(scale(v, c), scale(cross(k, v), s)), scale(k, dot(k, v) * (1 - c)));
}

// The view's right and up directions in the world.
function cameraAxes(camera) {
    const forward = unit(sub(camera.target, camera.eye));
    const right = unit(cross(forward, camera.up || [0, 1, 0]));
    return {forward, right, up: cross(right, forward)};
}

// Six decimals keep a saved session readable and change no picture.
const tidy = (v) => v.map((n) => Math.round(n * 1e6) / 1e6);

// Turning the view about its target, as if the scene were grabbed: dragging right turns it
// right, dragging down tips its top towards the viewer. The eye never passes over the pole.
function orbit(camera, dx, dy) {
    const up = unit(camera.up || [0, 1, 0]);
    let offset = sub(camera.eye, camera.target);
    offset = rotate(offset, up, -dx * ORBIT_RADIANS_PER_PIXEL);
    const right = unit(cross(scale(offset, -1), up));
    const turned = rotate(offset, right, -dy * ORBIT_RADIANS_PER_PIXEL);
    const pole = Math.acos(Math.max(-1, Math.min(1, dot(unit(turned), up))));
    if (pole > 0.02 && pole < Math.PI - 0.02) offset = turned;
    return {...camera, eye: tidy(add(camera.target, offset))};
}

// World units under one pixel at the target's distance.
function unitsPerPixel(camera, viewportHeight) {
    if (camera.kind === 'orthographic') return camera.height / viewportHeight;
    const distance = length(sub(camera.eye, camera.target));
    return 2 * distance * Math.tan((camera.fov * Math.PI) / 360) / viewportHeight;
}

// Sliding the view so that the scene follows the pointer.
function pan(camera, dx, dy, viewportHeight) {
    const {right, up} = cameraAxes(camera);
    const step = unitsPerPixel(camera, viewportHeight);
    const move = add(scale(right, -dx * step), scale(up, dy * step));
    return {...camera, eye: tidy(add(camera.eye, move)), target: tidy(add(camera.target, move))};
}

// factor below 1 comes closer. A perspective eye stays between its near and far planes' reach
// of the target, so that what it looks at is never clipped away.
function zoom(camera, factor) {
    if (camera.kind === 'orthographic') {
        const height = Math.min(1e6, Math.max(1e-3, camera.height * factor));
        return {...camera, height: Math.round(height * 1e6) / 1e6};
    }
    const offset = sub(camera.eye, camera.target);
    const distance = length(offset);
    const nearest = Math.max(2 * camera.near, 1e-2);
    const farthest = Math.max(nearest, 0.9 * camera.far);
    const wanted = Math.min(farthest, Math.max(nearest, distance * factor));
    return {...camera, eye: tidy(add(camera.target, scale(offset, wanted / distance)))};
}

// ---- the page's model -------------------------------------------------------------------------

const page = {
    state: null,
    views: [],           // ViewportView per viewport, by index
    socket: null,
    open: false,
    pending: [],         // actions not sent yet, oldest first
    inFlight: null,      // the message out: {seq, sent}
    seq: 0,
    reconnects: 0,
    layoutKey: '',
    controlsKey: '',
    focused: 0,
    paintOffPress: false,  // a press with Paint off, until Paint is ticked
};

class ViewportView {
    constructor(info) {
        this.index = info.index;
        this.width = info.width;     // the host's viewport, in window pixels
        this.height = info.height;
        this.camera = info.camera;
        this.home = info.home || info.camera;
        this.drag = null;
        this.sizeTimer = 0;

        this.element = document.createElement('div');
        this.element.className = 'viewport';
        this.element.dataset.index = info.index;
        const title = this.makeTitle(info);

        this.body = document.createElement('div');
        this.body.className = 'viewport-body';
        this.canvas = document.createElement('canvas');
        this.canvas.width = info.width;
        this.canvas.height = info.height;
        this.canvas.setAttribute('aria-label', `${info.name} viewport`);
        this.context = this.canvas.getContext('2d');
        this.body.append(this.canvas);
        this.element.append(title, this.body);
        this.showKind();
        this.showSize();

        new ResizeObserver(() => this.fit()).observe(this.body);
        this.canvas.addEventListener('pointerdown', (e) => this.pointerDown(e));
        this.canvas.addEventListener('pointermove', (e) => this.pointerMove(e));
        this.canvas.addEventListener('pointerup', (e) => this.pointerUp(e));
        this.canvas.addEventListener('pointercancel', (e) => this.pointerUp(e));
        this.canvas.addEventListener('lostpointercapture', (e) => this.pointerUp(e));
        this.canvas.addEventListener('contextmenu', (e) => e.preventDefault());
        this.canvas.addEventListener('wheel', (e) => this.wheel(e), {passive: false});
    }

    // The title bar: the view's name and kind, the Freeze Frame mark on the first, its size and
    // the Home button; a double click shows the view alone.
    makeTitle(info) {
        const title = document.createElement('div');
        title.className = 'viewport-title';
        const name = document.createElement('span');
        name.className = 'viewport-name';
        name.textContent = info.name;
        this.kindLabel = document.createElement('span');
        this.kindLabel.className = 'viewport-kind';
        title.append(name, this.kindLabel);
        if (info.index === 0) {
            const freeze = document.createElement('span');
            freeze.className = 'viewport-freeze';
            freeze.textContent = 'Freeze Frame view';
            freeze.title = 'Freeze Frame turns strokes into geometry through this view: ' +
                'draw here for it to land under the pointer';
            title.append(freeze);
        }
        this.sizeLabel = document.createElement('span');
        this.sizeLabel.className = 'viewport-size';
        const home = document.createElement('button');
        home.type = 'button';
        home.className = 'viewport-home';
        home.textContent = 'Home';
        home.title = 'Back to the camera this view started with';
        home.addEventListener('click', () => this.setCamera(this.home));
        title.append(this.sizeLabel, home);
        title.addEventListener('dblclick', (e) => {
            if (e.target !== home) toggleSingle(this.index);
        });
        return title;
    }

    showKind() {
        this.kindLabel.textContent = this.camera.kind === 'orthographic'
            ? 'orthographic' : `perspective ${this.camera.fov}°`;
    }

    showSize() {
        this.sizeLabel.textContent = `${this.width} × ${this.height}`;
    }

    // The picture fills its cell, and the host renders it at the cell's size in device pixels,
    // so that it is sharp on any screen. A new size goes to the server once it holds.
    fit() {
        const w = this.body.clientWidth, h = this.body.clientHeight;
        if (!w || !h) return;
        Object.assign(this.canvas.style, {width: `${w}px`, height: `${h}px`, left: '0', top: '0'});
        const ratio = window.devicePixelRatio || 1;
        const width = Math.max(1, Math.round(w * ratio));
        const height = Math.max(1, Math.round(h * ratio));
        clearTimeout(this.sizeTimer);
        if (width === this.width && height === this.height) return;
        this.sizeTimer = setTimeout(() => {
            if (this.drag) return this.fit();  // not in the middle of a stroke
            if (width === this.width && height === this.height) return;
            this.width = width;
            this.height = height;
            this.showSize();
            queue({do: 'resize', viewport: this.index, width, height});
        }, RESIZE_SETTLE_MS);
    }

    // The window pixel under a pointer event, in the picture the host last sent (the canvas may
    // be shown stretched while a new size is on its way). Inside the viewport, even while a drag
    // has left it.
    pixel(e) {
        const r = this.canvas.getBoundingClientRect();
        const x = Math.floor(((e.clientX - r.left) * this.canvas.width) / r.width);
        const y = Math.floor(((e.clientY - r.top) * this.canvas.height) / r.height);
        return {x: Math.min(this.canvas.width - 1, Math.max(0, x)),
                y: Math.min(this.canvas.height - 1, Math.max(0, y))};
    }

    pointerDown(e) {
        if (this.drag) return;
        focus(this.index);
        const camera = e.button === 2 || e.button === 1 || (e.button === 0 && e.altKey);
        if (!camera && e.button !== 0) return;
        e.preventDefault();
        this.canvas.setPointerCapture(e.pointerId);
        if (camera) {
            let mode = this.camera.kind === 'orthographic' ? 'pan' : 'orbit';
            if (e.button === 1 || e.shiftKey) mode = 'pan';
            if (e.ctrlKey) mode = 'zoom';
            this.drag = {kind: 'camera', mode, id: e.pointerId, x: e.clientX, y: e.clientY};
            this.canvas.classList.add('camera-move');
            return;
        }
        if (!paintOn()) {
            page.paintOffPress = true;
            showNotes();
        }
        const at = this.pixel(e);
        this.drag = {kind: 'tool', id: e.pointerId, last: at};
        this.sendPointer('down', at);
    }

    pointerMove(e) {
        const drag = this.drag;
        if (!drag || drag.id !== e.pointerId) return;
        if (drag.kind === 'camera') {
            this.moveCamera(drag, e.clientX - drag.x, e.clientY - drag.y);
            drag.x = e.clientX;
            drag.y = e.clientY;
            return;
        }
        // Every position the browser saw, not only the last of each frame: the module keeps a
        // point only when it is far enough from the one before, so which moves it gets matters.
        const moves = e.getCoalescedEvents ? e.getCoalescedEvents() : [];
        for (const move of moves.length ? moves : [e]) {
            const at = this.pixel(move);
            if (at.x === drag.last.x && at.y === drag.last.y) continue;  // no move of a pixel
            drag.last = at;
            this.sendPointer('move', at);
        }
    }

    pointerUp(e) {
        const drag = this.drag;
        if (!drag || drag.id !== e.pointerId) return;
        this.drag = null;
        this.canvas.classList.remove('camera-move');
        if (this.canvas.hasPointerCapture(e.pointerId)) {
            this.canvas.releasePointerCapture(e.pointerId);
        }
        if (drag.kind === 'tool') this.sendPointer('up', drag.last);
    }

    wheel(e) {
        e.preventDefault();
        focus(this.index);
        // Lines and pages in pixels, as a browser scrolls them.
        const units = e.deltaMode === 1 ? e.deltaY * 33
            : e.deltaMode === 2 ? e.deltaY * 600 : e.deltaY;
        const clamped = Math.max(-300, Math.min(300, units));
        this.setCamera(zoom(this.camera, Math.exp(clamped * ZOOM_PER_WHEEL_UNIT)));
    }

    moveCamera(drag, dx, dy) {
        if (!dx && !dy) return;
        // Client pixels to window pixels, so a pan keeps the scene under the pointer.
        const r = this.canvas.getBoundingClientRect();
        const px = (dx * this.canvas.width) / r.width, py = (dy * this.canvas.height) / r.height;
        if (drag.mode === 'orbit') this.setCamera(orbit(this.camera, dx, dy));
        else if (drag.mode === 'pan') this.setCamera(pan(this.camera, px, py, this.canvas.height));
        else this.setCamera(zoom(this.camera, Math.exp(dy * ZOOM_PER_PIXEL)));
    }

    setCamera(camera) {
        this.camera = camera;
        this.showKind();
        // A camera is a state, not an event: one not yet sent is replaced by the newer one.
        const last = page.pending[page.pending.length - 1];
        if (last && last.do === 'camera' && last.viewport === this.index) last.camera = camera;
        else queue({do: 'camera', viewport: this.index, camera});
    }

    sendPointer(action, at) {
        queue({do: 'pointer', viewport: this.index, action, x: at.x, y: at.y});
    }

    // A box of pixels from the host: the whole picture when its size changed.
    paint(words, pixels) {
        const [, , width, height, x, y, w, h] = words;
        if (this.canvas.width !== width || this.canvas.height !== height) {
            this.canvas.width = width;
            this.canvas.height = height;
        }
        if (!w || !h) return;
        this.context.putImageData(new ImageData(pixels, w, h), x, y);
    }
}

// ---- the live channel -------------------------------------------------------------------------

function queue(action) {
    page.pending.push(action);
    pump();
}

// Sends what waits, unless a message is out: its answer sends the next.
function pump() {
    if (!page.open || page.inFlight || !page.pending.length) return;
    const seq = ++page.seq;
    page.inFlight = {seq, sent: performance.now()};
    page.socket.send(JSON.stringify({seq, actions: page.pending}));
    page.pending = [];
    setTimeout(showBusy, BUSY_AFTER_MS);
}

function connect() {
    const socket = new WebSocket(`ws://${location.host}/api/live`);
    socket.binaryType = 'arraybuffer';
    page.socket = socket;
    socket.addEventListener('open', () => {
        page.open = true;
        page.reconnects = 0;
        page.inFlight = null;
        clearNote('connection');
        pump();
    });
    socket.addEventListener('message', (e) => received(e.data));
    socket.addEventListener('close', () => {
        page.open = false;
        page.inFlight = null;
        showBusy();
        note('connection', 'The server does not answer. Is dravel-host serve still running? ' +
             'Trying again…', false);
        const wait = RECONNECT_MS[Math.min(page.reconnects++, RECONNECT_MS.length - 1)];
        setTimeout(connect, wait);
    });
}

function received(data) {
    if (data instanceof ArrayBuffer) {
        const head = new DataView(data, 0, PATCH_WORDS * 4);
        const words = [];
        for (let k = 0; k < PATCH_WORDS; ++k) words.push(head.getUint32(4 * k, true));
        const view = page.views[words[1]];
        if (words[0] !== PATCH_KIND || !view) return;
        view.paint(words, new Uint8ClampedArray(data, PATCH_WORDS * 4));
        return;
    }
    const message = JSON.parse(data);
    if (message.type === 'ack') {
        if (page.inFlight && message.seq === page.inFlight.seq) page.inFlight = null;
        for (const error of message.errors || []) note('error', error.error, true);
        showSteps(message.steps);
        showBusy();
        pump();
    } else if (message.type === 'state') {
        showState(message.state);
    } else if (message.type === 'error') {
        page.inFlight = null;
        note('error', message.error, true);
        pump();
    }
}

// True when everything the user did has been answered.
window.dravelIdle = () => page.open && !page.inFlight && !page.pending.length &&
    page.views.every((v) => !v.drag);

// ---- state ------------------------------------------------------------------------------------

async function loadState() {
    const response = await fetch('/api/state', {cache: 'no-store'});
    showState(await response.json());
}

function showState(state) {
    page.state = state;
    showViewports(state);
    showPanel(state.panel);
    showScene(state);
    showStatus(state);
    showNotes();
}

function showViewports(state) {
    const key = JSON.stringify(state.viewports.map((v) => [v.index, v.name]));
    if (key !== page.layoutKey) {
        page.layoutKey = key;
        const holder = document.getElementById('viewports');
        holder.replaceChildren();
        page.views = state.viewports.map((info) => new ViewportView(info));
        for (const view of page.views) holder.append(view.element);
        layoutColumns();
        focus(Math.min(page.focused, page.views.length - 1));
        return;
    }
    // The server's camera and size, unless the page has its own on the way.
    for (const info of state.viewports) {
        const view = page.views[info.index];
        if (!view) continue;
        const sending = (kind) => page.pending.some((a) => a.do === kind &&
                                                         a.viewport === info.index);
        if (!view.drag && !sending('camera')) {
            view.camera = info.camera;
            view.showKind();
        }
        if (!sending('resize')) {
            view.width = info.width;
            view.height = info.height;
            view.showSize();
            view.fit();
        }
    }
}

function paintOn() {
    const controls = page.state && page.state.panel ? page.state.panel.controls : [];
    const paint = (controls || []).find((c) => c.type === 'check box' && c.index === 0);
    return !paint || Boolean(paint.value);
}

// The module's panel, built from what the module added: a check box or a button per control,
// with the module's own label.
function showPanel(panel) {
    const title = document.getElementById('panel-title');
    title.textContent = panel && panel.title ? panel.title : 'No panel';
    const controls = panel && Array.isArray(panel.controls) ? panel.controls : [];
    const holder = document.getElementById('controls');
    const key = JSON.stringify(controls.map((c) => [c.index, c.type, c.label]));
    if (key !== page.controlsKey) {
        page.controlsKey = key;
        holder.replaceChildren(...controls.map(controlElement));
    }
    for (const control of controls) {
        const box = holder.querySelector(`input[data-index="${control.index}"]`);
        if (box) box.checked = Boolean(control.value);
    }
}

function controlElement(control) {
    if (control.type === 'check box') {
        const label = document.createElement('label');
        const box = document.createElement('input');
        box.type = 'checkbox';
        box.dataset.index = control.index;
        box.checked = Boolean(control.value);
        box.addEventListener('change', () =>
            queue({do: 'control', index: control.index, value: box.checked ? 1 : 0}));
        const text = document.createElement('span');
        text.textContent = control.label;
        label.append(box, text);
        return label;
    }
    if (control.type === 'button') {
        const button = document.createElement('button');
        button.type = 'button';
        button.textContent = control.label;
        button.dataset.index = control.index;
        button.addEventListener('click', () => queue({do: 'control', index: control.index}));
        return button;
    }
    // A kind of control the page cannot work: shown, so that nothing the module added is hidden.
    const other = document.createElement('div');
    other.className = 'other';
    other.textContent = `${control.label} (${control.type})`;
    return other;
}

function showScene(state) {
    const list = document.getElementById('objects');
    const objects = Array.isArray(state.objects) ? state.objects : [];
    if (!objects.length) {
        const empty = document.createElement('li');
        empty.className = 'empty';
        empty.textContent = 'no objects';
        list.replaceChildren(empty);
        return;
    }
    list.replaceChildren(...objects.map((o) => {
        const item = document.createElement('li');
        const name = document.createElement('span');
        name.textContent = o.name;
        const counts = document.createElement('span');
        counts.className = 'counts';
        counts.textContent = `${o.points} pts, ${o.polygons} pols`;
        item.append(name, counts);
        return item;
    }));
}

const plural = (n, word) => `${n.toLocaleString('en')} ${word}${n === 1 ? '' : 's'}`;

function showStatus(state) {
    const path = String(state.module || '');
    const file = document.getElementById('status-module');
    file.textContent = path.split(/[\\/]/).pop() || 'no module';
    file.title = path;
    document.getElementById('status-width').textContent = state.width || '';
    document.getElementById('status-strokes').textContent =
        typeof state.strokes === 'number' ? plural(state.strokes, 'stroke') : '';
    const objects = Array.isArray(state.objects) ? state.objects.length : 0;
    document.getElementById('status-objects').textContent = plural(objects, 'object');
    showSteps(state.steps);
    document.getElementById('undo').disabled = !state.steps;
    document.getElementById('redo').disabled = !state.redoable;
    const time = document.getElementById('time');
    // Never while the user types in it.
    if (document.activeElement !== time && typeof state.time === 'number') time.value = state.time;
    document.getElementById('frame').textContent =
        typeof state.frame === 'number' ? `· frame ${state.frame}` : '';
}

function showSteps(steps) {
    if (typeof steps !== 'number') return;
    document.getElementById('status-steps').textContent = plural(steps, 'session step');
}

function showBusy() {
    const late = page.inFlight && performance.now() - page.inFlight.sent >= BUSY_AFTER_MS;
    document.getElementById('busy').hidden = !(late || !page.open);
}

// ---- notes ------------------------------------------------------------------------------------
// Notes say what is true now and leave when it no longer is; an error leaves once read.

function showNotes() {
    const state = page.state;
    if (paintOn()) page.paintOffPress = false;
    setNote('paint-off', page.paintOffPress ? 'Paint is off: tick Paint to draw' : '');
    const full = state && typeof state.maxStrokes === 'number' && state.strokes >= state.maxStrokes;
    setNote('full', full
        ? `the canvas holds ${state.maxStrokes.toLocaleString('en')} strokes, the most it can`
        : '');
}

function setNote(key, text) {
    if (text) note(key, text, false);
    else clearNote(key);
}

// transient: the note leaves after a while or when clicked.
function note(key, text, transient) {
    const holder = document.getElementById('notes');
    let item = holder.querySelector(`[data-key="${key}"]`);
    if (!item) {
        item = document.createElement('div');
        item.className = 'note';
        item.dataset.key = key;
        item.setAttribute('role', transient ? 'alert' : 'status');
        item.addEventListener('click', () => item.remove());
        holder.append(item);
    }
    item.classList.toggle('error', key === 'error');
    item.textContent = text;
    clearTimeout(item.timer);
    if (transient) item.timer = setTimeout(() => item.remove(), NOTE_SECONDS * 1000);
}

function clearNote(key) {
    const item = document.querySelector(`#notes [data-key="${key}"]`);
    if (item) item.remove();
}

// ---- layout -----------------------------------------------------------------------------------

function layoutColumns() {
    const holder = document.getElementById('viewports');
    holder.style.gridTemplateColumns = holder.classList.contains('single')
        ? '' : `repeat(${Math.ceil(Math.sqrt(page.views.length))}, minmax(0, 1fr))`;
}

function focus(index) {
    page.focused = index;
    page.views.forEach((v, i) => v.element.classList.toggle('focused', i === index));
}

function toggleSingle(index) {
    const holder = document.getElementById('viewports');
    const single = !holder.classList.contains('single');
    holder.classList.toggle('single', single);
    page.views.forEach((v, i) => v.element.classList.toggle('maximised', single && i === index));
    layoutColumns();
    document.getElementById('layout-toggle').textContent = single ? 'All views' : 'Single';
    if (single) focus(index);
}

// ---- toolbar ----------------------------------------------------------------------------------

function wireToolbar() {
    const click = (id, action) =>
        document.getElementById(id).addEventListener('click', () => queue(action));
    click('undo', {do: 'undo'});
    click('redo', {do: 'redo'});
    click('tool-reset', {do: 'tool', action: 'reset'});
    click('canvas-copy', {do: 'canvas', action: 'copy'});
    click('canvas-save-load', {do: 'canvas', action: 'save-load'});
    const time = document.getElementById('time');
    time.addEventListener('change', () => {
        // An empty or unreadable field goes as null: the server says what it wants.
        const seconds = time.value === '' ? null : Number(time.value);
        queue({do: 'time', seconds});
    });
    time.addEventListener('keydown', (e) => { if (e.key === 'Enter') time.blur(); });
    document.getElementById('layout-toggle').addEventListener('click',
        () => toggleSingle(page.focused));
    for (const [id, name] of [['save-session', 'dravel-session.json'],
                              ['download-obj', 'scene.obj']]) {
        document.getElementById(id).addEventListener('click', () =>
            note('download', `${name} went to the browser's downloads folder`, true));
    }
    document.addEventListener('keydown', (e) => {
        // Not in a field the user types in, where the keys edit its text; a check box keeps the
        // focus after it is ticked (drawing does not take it), and the shortcuts work there.
        const typing = e.target instanceof HTMLInputElement && e.target.type !== 'checkbox';
        if (!(e.ctrlKey || e.metaKey) || typing) return;
        const key = e.key.toLowerCase();
        if (key === 'z' || key === 'y') {
            e.preventDefault();
            queue({do: key === 'y' || e.shiftKey ? 'redo' : 'undo'});
        }
    });
}

// A window moved to a screen of another pixel ratio keeps its size in CSS pixels, so no resize
// is observed: the views are fitted again when the ratio changes.
function watchPixelRatio() {
    const query = matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`);
    query.addEventListener('change', () => {
        for (const view of page.views) view.fit();
        watchPixelRatio();
    }, {once: true});
}

wireToolbar();
watchPixelRatio();
loadState().then(connect, () => connect());
