// The live page of `dravel-host serve`. It shows what the server renders and sends what the user
// does: every control comes from the module, every pixel of a viewport from the host's renderer
// (the page draws no ink of its own; the axis gizmo in each view's corner is the page's, drawn
// from the view's camera). This file holds the page together: the server's state, the views'
// hands, and what the toolbar and the keys do. camera.js holds the camera maths, views.js the
// viewports, channel.js the live channel, panel.js the controls and notes.js the notes.

import {frameBounds} from './camera.js';
import {Channel} from './channel.js';
import {clearNote, clearViewNotes, note, setNote, viewNote} from './notes.js';
import {fillHelp, firstControl, refuseTime, shortcutOf, shortcuts, showPanel, showScene,
        showStatus, wireToolbar} from './panel.js';
import {ViewportView} from './views.js';

// The sizes go to the server once the layout has held this long: a page that opens or a window
// being dragged larger settles through many sizes, and only the last is sent.
const SETTLE_MS = 150;
const REFUSED = 409;

const page = {
    state: null,
    views: [],           // ViewportView per viewport, by index
    layoutKey: '',
    focused: 0,
    hovered: -1,         // the view under the pointer, if any
    settleTimer: 0,
    paintWasOn: true,
    afterAck: new WeakMap(),  // action sent: the note to show once the server has done it
};

const plural = (n, word) => `${n.toLocaleString('en')} ${word}${n === 1 ? '' : 's'}`;

const channel = new Channel({
    patch(words, pixels) {
        const view = page.views[words[1]];
        if (view) view.paint(words, pixels);
    },
    ack(message, actions) {
        const refused = new Set();
        for (const error of message.errors || []) {
            refused.add(error.index);
            refusal(error, actions[error.index]);
        }
        actions.forEach((action, i) => {
            const done = page.afterAck.get(action);
            if (done && !refused.has(i)) note(done.key, done.text, {transient: true});
        });
    },
    state: showState,
    error(text) {
        note('error', text, {transient: true, kind: 'error'});
    },
    busy(shown) {
        document.getElementById('busy').hidden = !shown;
    },
    connected(open) {
        if (open) clearNote('connection');
        else note('connection', 'The server does not answer. Is dravel-host serve still ' +
                  'running? Trying again…');
    },
});

const queue = (action) => channel.queue(action);

// A refused action, said where the artist looks: a press or a camera move in the view it was
// made in (another window drawing, Paint off), a time by the field's own words, the rest at the
// foot of the panel. A camera the server did not take goes back to the one it has.
function refusal(error, action) {
    const view = action && typeof action.viewport === 'number' ? page.views[action.viewport]
                                                              : null;
    if (view && action.do === 'camera') {
        const info = page.state && page.state.viewports[view.index];
        if (info && !view.drag) {
            view.camera = info.camera;
            view.showCamera();
        }
    }
    if (view && error.status === REFUSED && action.do !== 'resize') viewNote(view.body, error.error);
    else if (action && action.do === 'time') refuseTime();
    else note('error', error.error, {transient: true, kind: 'error'});
}

// True when everything the user did has been answered, and no size waits to be sent.
window.dravelIdle = () => channel.idle() && !page.settleTimer && page.views.every((v) => !v.drag);

// ---- the views' hands ---------------------------------------------------------------------------

// The server that counts the artist's edits also tells a camera drag from a single move; an
// older one refuses a field it does not know.
const takesDrag = () => Boolean(page.state && typeof page.state.edits === 'number');

function setCamera(view, camera, drag) {
    view.camera = camera;
    view.showCamera();
    const last = channel.waitingLast('camera', view.index);
    const withDrag = drag !== null && takesDrag();
    if (last) {
        last.camera = camera;
        if (withDrag) last.drag = drag;
        else delete last.drag;
        return;
    }
    queue({do: 'camera', viewport: view.index, camera, ...(withDrag ? {drag} : {})});
}

// The last camera of a drag says so, once the button is released.
function endCameraDrag(view) {
    if (!takesDrag()) return;
    const last = channel.waitingLast('camera', view.index);
    if (last) last.drag = false;
    else queue({do: 'camera', viewport: view.index, camera: view.camera, drag: false});
}

function layoutChanged() {
    clearTimeout(page.settleTimer);
    page.settleTimer = setTimeout(sendSizes, SETTLE_MS);
}

// Each view's shown size, where the server has another: not in the middle of a stroke. A state
// from the server (another window's sizes, say) never sends one: only this page's own layout
// does, or a press in a view.
function sendSizes() {
    if (page.views.some((v) => v.drag)) {
        page.settleTimer = setTimeout(sendSizes, SETTLE_MS);
        return;
    }
    page.settleTimer = 0;
    for (const view of page.views) {
        const action = view.resizeAction();
        if (action) queue(action);
    }
}

function paintControl() {
    return firstControl(page.state && page.state.panel, 'check box');
}

const hands = {
    queue,
    setCamera,
    endCameraDrag,
    layoutChanged,
    // A view pressed in another window's size takes this page's first, so that what is drawn
    // lands where it is shown.
    touched(view) {
        const action = view.resizeAction();
        if (action) queue(action);
    },
    // A server that does not refuse a press with Paint off gets it all the same, as a host would
    // give it; the page says why nothing is drawn.
    press(view) {
        const paint = paintControl();
        if (paint && !paint.value)
            viewNote(view.body, `"${paint.label}" is off: tick it to draw (P)`);
    },
    focus,
    hover(index) {
        page.hovered = index;
    },
    toggleSingle,
    frame,
};

// Frame all: a camera that holds the strokes and the scene, as the state bounds them; with
// nothing to hold, the view's home.
function frame(index) {
    const view = page.views[index];
    if (!view) return;
    const bounds = page.state && page.state.bounds;
    setCamera(view, bounds ? frameBounds(view.camera, view.width, view.height, bounds)
                           : view.home, null);
}

const here = () => page.views[page.hovered >= 0 ? page.hovered : page.focused];

// ---- state --------------------------------------------------------------------------------------

async function loadState() {
    const response = await fetch('/api/state', {cache: 'no-store'});
    showState(await response.json());
}

function showState(state) {
    page.state = state;
    showViewports(state);
    showPanel(state.panel, actions);
    showScene(state);
    showStatus(state);
    fillHelp(shortcuts(state, actions));
    const paint = paintControl();
    const paintOn = !paint || Boolean(paint.value);
    if (paintOn && !page.paintWasOn) clearViewNotes();
    page.paintWasOn = paintOn;
    const full = typeof state.maxStrokes === 'number' && state.strokes >= state.maxStrokes;
    setNote('full', full
        ? `the canvas holds ${state.maxStrokes.toLocaleString('en')} strokes, the most it can`
        : '');
}

function showViewports(state) {
    const key = JSON.stringify(state.viewports.map((v) => [v.index, v.name]));
    if (key !== page.layoutKey) {
        page.layoutKey = key;
        const holder = document.getElementById('viewports');
        holder.replaceChildren();
        page.views = state.viewports.map((info) => new ViewportView(info, hands));
        for (const view of page.views) holder.append(view.element);
        layoutColumns();
        focus(Math.min(page.focused, page.views.length - 1));
        return;
    }
    // The server's camera and size, unless the page has its own on the way.
    for (const info of state.viewports) {
        const view = page.views[info.index];
        if (!view) continue;
        if (!view.drag && !channel.waiting('camera', info.index)) {
            view.camera = info.camera;
            view.showCamera();
        }
        if (!channel.waiting('resize', info.index)) {
            view.width = info.width;
            view.height = info.height;
            view.showSize();
        }
    }
}

// ---- layout -------------------------------------------------------------------------------------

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
    const button = document.getElementById('layout-toggle');
    button.textContent = single ? 'All views' : 'Single';
    button.title = single ? 'Show all the views again (S)'
                          : 'Show the focused view alone (S; or double-click its title)';
    if (single) focus(index);
}

// ---- what the toolbar and the keys do -----------------------------------------------------------

function help(open) {
    const box = document.getElementById('help');
    box.hidden = open === undefined ? !box.hidden : !open;
    document.getElementById('help-button').setAttribute('aria-expanded', String(!box.hidden));
}

const actions = {
    control: (index, value) => queue(value === undefined ? {do: 'control', index}
                                                         : {do: 'control', index, value}),
    undo: () => queue({do: 'undo'}),
    redo: () => queue({do: 'redo'}),
    reset: () => queue({do: 'tool', action: 'reset'}),
    time: (seconds) => queue({do: 'time', seconds}),
    copy() {
        const action = {do: 'canvas', action: 'copy'};
        const strokes = page.state && page.state.strokes;
        page.afterAck.set(action, {key: 'canvas', text: 'Copied: the page draws on a copy of ' +
            `the canvas now, ${typeof strokes === 'number' ? plural(strokes, 'stroke') : 'strokes'}` +
            ' and settings alike'});
        queue(action);
    },
    // A scene keeps the canvas's settings, not its strokes: with strokes to lose, ask first.
    saveLoad() {
        const strokes = page.state && typeof page.state.strokes === 'number'
            ? page.state.strokes : 0;
        const paint = paintControl();
        const off = paint ? `, and "${paint.label}" starts off` : '';
        if (strokes > 0 && !window.confirm(
                `Save and reload keeps the canvas's settings, not its strokes: the ` +
                `${plural(strokes, 'stroke')} go, as strokes are not kept with the scene${off}. ` +
                'Undo brings them back. Save and reload?'))
            return;
        const action = {do: 'canvas', action: 'save-load'};
        page.afterAck.set(action, {key: 'canvas', text: 'Saved and reloaded: the settings came ' +
            `back; strokes are not kept with the scene${off}`});
        queue(action);
    },
    toggleSingle: () => toggleSingle(page.focused),
    frameAll: () => page.views.forEach((v) => frame(v.index)),
    frameHere: () => { const v = here(); if (v) frame(v.index); },
    homeHere: () => { const v = here(); if (v) v.goHome(); },
    help: () => help(),
    closeHelp: () => help(false),
};

function wireKeys() {
    document.addEventListener('keydown', (e) => {
        const row = shortcutOf(shortcuts(page.state, actions), e);
        if (!row) return;
        e.preventDefault();
        row.run();
    });
    // The help closes on a click anywhere else.
    document.addEventListener('pointerdown', (e) => {
        const box = document.getElementById('help');
        if (!box.hidden && !box.contains(e.target) &&
            e.target !== document.getElementById('help-button'))
            help(false);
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

wireToolbar(actions);
wireKeys();
watchPixelRatio();
fillHelp(shortcuts(null, actions));
loadState().then(() => channel.connect(), () => channel.connect());
