// The live page of `dravel-host serve`. It asks the server for the state (viewports, the module's
// panel, the scene) and shows what it is told: every control comes from the module, every picture
// from the server's renderer. Everything the user does becomes one request, sent in the order it
// was done, because the server records each as a step of the session.
//
// Requests go out one at a time through one queue. Actions (pointer, camera, controls, toolbar)
// keep their order; a viewport's picture is fetched between them, at most once per frame while a
// drag goes on, so a fast drag neither queues pictures nor holds moves back.
'use strict';

const FRAME_MS = 16;        // a picture that is out of date waits at most this for the next
const IDLE_POLL_MS = 2000;  // state is asked for this often when nothing else happens
const ORBIT_RADIANS_PER_PIXEL = 0.008;
const ZOOM_PER_PIXEL = 0.01;
const ZOOM_PER_WHEEL_UNIT = 0.0015;
const LAG_SAMPLES = 1000;

// ---- requests -------------------------------------------------------------------------------

class RequestError extends Error {}

// The server answers a refusal with {"error": "..."}; that text is what the user reads.
async function request(method, path, body) {
    const init = {method, cache: 'no-store', headers: {}};
    if (body !== undefined) {
        init.headers['Content-Type'] = 'application/json';
        init.body = JSON.stringify(body);
    }
    let response;
    try {
        response = await fetch(path, init);
    } catch (e) {
        page.lostServer = true;
        throw new RequestError(
            `The server does not answer (${method} ${path}). Is dravel-host serve still running?`);
    }
    if (page.lostServer) {
        page.lostServer = false;
        clearError();
    }
    if (!response.ok) {
        let reason = `${response.status} ${response.statusText}`;
        try {
            const answer = await response.json();
            if (answer && typeof answer.error === 'string') reason = answer.error;
        } catch (e) { /* not JSON: keep the status line */ }
        throw new RequestError(`${method} ${path} was refused: ${reason}`);
    }
    return response;
}

function showError(message) {
    document.getElementById('error-text').textContent = message;
    document.getElementById('error').hidden = false;
}

function clearError() {
    document.getElementById('error').hidden = true;
}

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
    views: [],             // ViewportView per viewport, by index
    actions: [],           // requests that change something, oldest first
    busy: false,           // a request is out
    stateStale: true,
    steps: null,           // the session's step count, as the last answer gave it
    lostServer: false,     // the error shown is that the server did not answer
    layoutKey: '',
    controlsKey: '',
    focused: 0,
    lag: [],               // ms from a pointer move to the picture that shows it
};

class ViewportView {
    constructor(info) {
        this.index = info.index;
        this.width = info.width;
        this.height = info.height;
        this.camera = info.camera;
        this.stale = true;          // the picture shown is older than the last change
        this.staleSince = performance.now();
        this.unshown = [];          // times of pointer events sent but not yet in a picture
        this.drag = null;

        this.element = document.createElement('div');
        this.element.className = 'viewport';
        this.element.dataset.index = info.index;
        const title = document.createElement('div');
        title.className = 'viewport-title';
        const name = document.createElement('span');
        name.className = 'viewport-name';
        name.textContent = info.name;
        this.kindLabel = document.createElement('span');
        this.kindLabel.className = 'viewport-kind';
        const size = document.createElement('span');
        size.className = 'viewport-size';
        size.textContent = `${info.width} × ${info.height}`;
        title.append(name, this.kindLabel, size);
        title.addEventListener('dblclick', () => toggleSingle(this.index));

        this.body = document.createElement('div');
        this.body.className = 'viewport-body';
        this.canvas = document.createElement('canvas');
        this.canvas.width = info.width;
        this.canvas.height = info.height;
        this.canvas.setAttribute('aria-label', `${info.name} viewport`);
        this.body.append(this.canvas);
        this.element.append(title, this.body);
        this.showKind();

        new ResizeObserver(() => this.fit()).observe(this.body);
        this.canvas.addEventListener('pointerdown', (e) => this.pointerDown(e));
        this.canvas.addEventListener('pointermove', (e) => this.pointerMove(e));
        this.canvas.addEventListener('pointerup', (e) => this.pointerUp(e));
        this.canvas.addEventListener('pointercancel', (e) => this.pointerUp(e));
        this.canvas.addEventListener('lostpointercapture', (e) => this.pointerUp(e));
        this.canvas.addEventListener('contextmenu', (e) => e.preventDefault());
        this.canvas.addEventListener('wheel', (e) => this.wheel(e), {passive: false});
    }

    showKind() {
        this.kindLabel.textContent = this.camera.kind === 'orthographic'
            ? 'orthographic' : `perspective ${this.camera.fov}°`;
    }

    // The picture keeps the viewport's proportions and is centred in its cell.
    fit() {
        const w = this.body.clientWidth, h = this.body.clientHeight;
        if (!w || !h) return;
        const s = Math.min(w / this.width, h / this.height);
        const cw = Math.floor(this.width * s), ch = Math.floor(this.height * s);
        Object.assign(this.canvas.style, {
            width: `${cw}px`, height: `${ch}px`,
            left: `${Math.floor((w - cw) / 2)}px`, top: `${Math.floor((h - ch) / 2)}px`,
        });
    }

    // The viewport pixel under a pointer event: the canvas may be shown larger or smaller than
    // the viewport, so the offset is scaled back. Inside the viewport, even while a drag has
    // left it.
    pixel(e) {
        const r = this.canvas.getBoundingClientRect();
        const x = Math.floor(((e.clientX - r.left) * this.width) / r.width);
        const y = Math.floor(((e.clientY - r.top) * this.height) / r.height);
        return {x: Math.min(this.width - 1, Math.max(0, x)),
                y: Math.min(this.height - 1, Math.max(0, y))};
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
        const at = this.pixel(e);
        this.drag = {kind: 'tool', id: e.pointerId, last: at};
        this.sendPointer('down', at, e.timeStamp);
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
            this.sendPointer('move', at, move.timeStamp);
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
        if (drag.kind === 'tool') {
            this.sendPointer('up', drag.last, e.timeStamp);
        }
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
        // Client pixels to viewport pixels, so a pan keeps the scene under the pointer.
        const r = this.canvas.getBoundingClientRect();
        const px = (dx * this.width) / r.width, py = (dy * this.height) / r.height;
        if (drag.mode === 'orbit') this.setCamera(orbit(this.camera, dx, dy));
        else if (drag.mode === 'pan') this.setCamera(pan(this.camera, px, py, this.height));
        else this.setCamera(zoom(this.camera, Math.exp(dy * ZOOM_PER_PIXEL)));
    }

    setCamera(camera) {
        this.camera = camera;
        this.showKind();
        // A camera is a state, not an event: a change not yet sent is replaced by the newer one,
        // and the session records each camera that was sent.
        const last = page.actions[page.actions.length - 1];
        if (last && last.kind === 'camera' && last.viewport === this.index) {
            last.body.camera = camera;
        } else {
            page.actions.push({kind: 'camera', viewport: this.index, path: '/api/camera',
                               body: {viewport: this.index, camera}});
        }
        pump();
    }

    sendPointer(action, at, time) {
        page.actions.push({kind: 'pointer', viewport: this.index, action, path: '/api/pointer',
                           body: {viewport: this.index, action, x: at.x, y: at.y},
                           time});
        pump();
    }

    markStale() {
        if (!this.stale) this.staleSince = performance.now();
        this.stale = true;
    }

    async fetchPicture() {
        this.stale = false;
        const covered = this.unshown;
        this.unshown = [];
        const response = await request('GET', `/api/viewport/${this.index}.png`);
        const bitmap = await createImageBitmap(await response.blob());
        const context = this.canvas.getContext('2d');
        if (this.canvas.width !== bitmap.width || this.canvas.height !== bitmap.height) {
            this.canvas.width = bitmap.width;
            this.canvas.height = bitmap.height;
        }
        context.drawImage(bitmap, 0, 0);
        bitmap.close();
        const shown = performance.now();
        for (const t of covered) page.lag.push(shown - t);
        if (page.lag.length > LAG_SAMPLES) page.lag.splice(0, page.lag.length - LAG_SAMPLES);
        if (covered.length) showLag();
    }
}

// ---- the queue --------------------------------------------------------------------------------

// The one loop that sends requests. A picture that is out of date goes first when nothing waits
// or when it has waited a frame; otherwise the oldest action goes.
async function pump() {
    if (page.busy) return;
    page.busy = true;
    try {
        for (;;) {
            const now = performance.now();
            const dragged = page.views.find((v) => v.drag);
            // The viewport the user works in goes first, between actions once it has waited a
            // frame; the others when no action waits. During a drag only the dragged one.
            const stale = page.views.filter((v) => v.stale && !(dragged && v !== dragged))
                .sort((a, b) => (b.index === page.focused) - (a.index === page.focused));
            const due = stale.find((v) => !page.actions.length ||
                (v.index === page.focused && now - v.staleSince >= FRAME_MS));
            if (due) {
                await guarded(() => due.fetchPicture());
            } else if (page.actions.length) {
                await guarded(() => send(page.actions.shift()));
            } else if (page.stateStale && !dragged) {
                page.stateStale = false;
                await guarded(loadState);
            } else {
                break;
            }
        }
    } finally {
        page.busy = false;
    }
}

async function guarded(work) {
    try {
        await work();
    } catch (e) {
        if (e instanceof RequestError) showError(e.message);
        else throw e;
    }
}

async function send(action) {
    const view = page.views[action.viewport];
    try {
        const answer = await (await request('POST', action.path, action.body)).json();
        if (typeof answer.steps === 'number') {
            page.steps = answer.steps;
            showSteps(answer.steps);
        }
        if (action.kind === 'pointer' && action.action === 'down') {
            // What the tool's down slot said: 0 means it started no stroke.
            document.getElementById('status-tool').textContent =
                answer.result === 0 ? 'the tool took no stroke (pointer down gave 0)' : '';
        }
    } finally {
        // Whatever the answer, the pictures and the state may have moved on.
        if (action.kind === 'pointer') {
            view.unshown.push(action.time);
            if (action.action === 'move') view.markStale();
            else markAllStale();
        } else if (action.kind === 'camera') {
            view.markStale();
        } else {
            markAllStale();
        }
    }
    if (action.done) action.done();
}

function markAllStale() {
    for (const view of page.views) view.markStale();
    page.stateStale = true;
}

function post(path, body, done) {
    page.actions.push({kind: 'other', path, body, done});
    pump();
}

// True when everything the user did has been answered and every picture is current.
window.dravelIdle = () => !page.busy && !page.actions.length && !page.stateStale &&
    page.views.every((v) => !v.stale && !v.drag);
window.dravelLag = () => page.lag.slice();

// ---- state ------------------------------------------------------------------------------------

async function loadState() {
    const response = await request('GET', '/api/state');
    const state = await response.json();
    const known = page.steps;
    page.state = state;
    page.steps = state.steps;
    showViewports(state);
    showPanel(state.panel);
    showScene(state);
    showStatus(state);
    if (known !== null && known !== state.steps && !page.actions.length) {
        // Someone else (another page, a script) changed the session.
        for (const view of page.views) view.markStale();
    }
}

function showViewports(state) {
    const key = JSON.stringify(state.viewports.map((v) => [v.index, v.name, v.width, v.height]));
    if (key !== page.layoutKey) {
        page.layoutKey = key;
        const holder = document.getElementById('viewports');
        holder.replaceChildren();
        page.views = state.viewports.map((info) => new ViewportView(info));
        for (const view of page.views) holder.append(view.element);
        const columns = Math.ceil(Math.sqrt(page.views.length));
        holder.style.gridTemplateColumns = `repeat(${columns}, minmax(0, 1fr))`;
        focus(Math.min(page.focused, page.views.length - 1));
        return;
    }
    // The server's camera, unless the page has one of its own on the way.
    for (const info of state.viewports) {
        const view = page.views[info.index];
        const sending = page.actions.some((a) => a.kind === 'camera' && a.viewport === info.index);
        if (view && !view.drag && !sending) {
            view.camera = info.camera;
            view.showKind();
        }
    }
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
            post('/api/control', {index: control.index, value: box.checked ? 1 : 0}));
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
        button.addEventListener('click', () => post('/api/control', {index: control.index}));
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

function showStatus(state) {
    const path = String(state.module || '');
    const file = document.getElementById('status-module');
    file.textContent = path.split(/[\\/]/).pop() || 'no module';
    file.title = path;
    document.getElementById('status-width').textContent = state.width || '';
    const strokes = state.strokes;
    document.getElementById('status-strokes').textContent =
        typeof strokes === 'number' ? `${strokes} stroke${strokes === 1 ? '' : 's'}` : '';
    const objects = Array.isArray(state.objects) ? state.objects.length : 0;
    document.getElementById('status-objects').textContent =
        `${objects} object${objects === 1 ? '' : 's'}`;
    showSteps(state.steps);
    const time = document.getElementById('time');
    if (document.activeElement !== time && typeof state.time === 'number') time.value = state.time;
}

function showSteps(steps) {
    document.getElementById('status-steps').textContent =
        `${steps} session step${steps === 1 ? '' : 's'}`;
}

function showLag() {
    const recent = page.lag.slice(-60).sort((a, b) => a - b);
    const median = recent[Math.floor(recent.length / 2)];
    document.getElementById('status-lag').textContent = `picture ${median.toFixed(0)} ms behind`;
}

// ---- layout -----------------------------------------------------------------------------------

function focus(index) {
    page.focused = index;
    page.views.forEach((v, i) => v.element.classList.toggle('focused', i === index));
}

function toggleSingle(index) {
    const holder = document.getElementById('viewports');
    const single = !holder.classList.contains('single');
    holder.classList.toggle('single', single);
    page.views.forEach((v, i) => v.element.classList.toggle('maximised', single && i === index));
    holder.style.gridTemplateColumns = single
        ? '' : `repeat(${Math.ceil(Math.sqrt(page.views.length))}, minmax(0, 1fr))`;
    document.getElementById('layout-toggle').textContent = single ? 'All views' : 'Single';
    if (single) focus(index);
}

// ---- toolbar ----------------------------------------------------------------------------------

function wireToolbar() {
    document.getElementById('tool-reset').addEventListener('click',
        () => post('/api/tool', {action: 'reset'}));
    document.getElementById('canvas-copy').addEventListener('click',
        () => post('/api/canvas', {action: 'copy'}));
    document.getElementById('canvas-save-load').addEventListener('click',
        () => post('/api/canvas', {action: 'save-load'}));
    const time = document.getElementById('time');
    time.addEventListener('change', () => {
        // An empty or unreadable field goes as null: the server says what it wants.
        const seconds = time.value === '' ? null : Number(time.value);
        post('/api/time', {seconds});
    });
    time.addEventListener('keydown', (e) => { if (e.key === 'Enter') time.blur(); });
    document.getElementById('layout-toggle').addEventListener('click',
        () => toggleSingle(page.focused));
    document.getElementById('error-close').addEventListener('click', clearError);
}

function pollWhenIdle() {
    if (!page.busy && !page.actions.length) {
        page.stateStale = true;
        pump();
    }
}

wireToolbar();
pump();
setInterval(pollWhenIdle, IDLE_POLL_MS);
