// The page's controls: the module's panel (built from what the module added, with its labels),
// the toolbar, the time field, the status line, and the keyboard shortcuts with their help.

import {note, clearNote} from './notes.js';

const MAX_SECONDS = 1e6;
export const TIME_WORDS = 'a time from 0 to 1,000,000 seconds';

const plural = (n, word) => `${n.toLocaleString('en')} ${word}${n === 1 ? '' : 's'}`;

// The module's first check box and first button: Paint and Freeze Frame in this module, though
// the page shows whatever the module calls them.
export function firstControl(panel, type) {
    const controls = panel && Array.isArray(panel.controls) ? panel.controls : [];
    return controls.find((c) => c.type === type) || null;
}

let controlsKey = '';

// actions: control(index, value or undefined).
export function showPanel(panel, actions) {
    const title = document.getElementById('panel-title');
    title.textContent = panel && panel.title ? panel.title : 'No panel';
    const controls = panel && Array.isArray(panel.controls) ? panel.controls : [];
    const holder = document.getElementById('controls');
    const key = JSON.stringify(controls.map((c) => [c.index, c.type, c.label]));
    if (key !== controlsKey) {
        controlsKey = key;
        const firstBox = firstControl(panel, 'check box'), firstButton = firstControl(panel, 'button');
        holder.replaceChildren(...controls.map((c) => controlElement(
            c, actions, c === firstBox ? 'P' : c === firstButton ? 'F' : '')));
    }
    for (const control of controls) {
        const box = holder.querySelector(`input[data-index="${control.index}"]`);
        if (box) box.checked = Boolean(control.value);
    }
}

function controlElement(control, actions, shortcut) {
    const keys = shortcut ? ` (${shortcut})` : '';
    if (control.type === 'check box') {
        const label = document.createElement('label');
        label.title = `The module's check box "${control.label}"${keys}`;
        const box = document.createElement('input');
        box.type = 'checkbox';
        box.dataset.index = control.index;
        box.checked = Boolean(control.value);
        box.addEventListener('change', () => actions.control(control.index, box.checked ? 1 : 0));
        const text = document.createElement('span');
        text.textContent = control.label;
        label.append(box, text);
        return label;
    }
    if (control.type === 'button') {
        const button = document.createElement('button');
        button.type = 'button';
        button.textContent = control.label;
        button.title = `The module's button "${control.label}"${keys}`;
        button.dataset.index = control.index;
        button.addEventListener('click', () => actions.control(control.index));
        return button;
    }
    // A kind of control the page cannot work: shown, so that nothing the module added is hidden.
    const other = document.createElement('div');
    other.className = 'other';
    other.textContent = `${control.label} (${control.type})`;
    other.title = `The module added a ${control.type}, which this page cannot work`;
    return other;
}

export function showScene(state) {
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
        item.title = `${o.name}: ${plural(o.points, 'point')}, ${plural(o.polygons, 'polygon')}`;
        item.append(name, counts);
        return item;
    }));
}

// ---- the time field -----------------------------------------------------------------------------
// It shows the host's time, never rewritten while the artist types in it; a value it cannot send
// is refused in words and the last good one comes back.

let goodTime = 0;

function showTime(seconds) {
    const field = document.getElementById('time');
    if (typeof seconds === 'number') goodTime = seconds;
    if (document.activeElement !== field) field.value = String(goodTime);
}

// The server refused a time: the field goes back to the host's.
export function refuseTime() {
    note('time', `Time: ${TIME_WORDS}; it stays at ${goodTime} s`,
         {transient: true, kind: 'error'});
    document.getElementById('time').value = String(goodTime);
}

function wireTime(actions) {
    const field = document.getElementById('time');
    field.addEventListener('change', () => {
        const text = field.value.trim().replace(',', '.');
        const seconds = text === '' ? NaN : Number(text);
        if (!Number.isFinite(seconds) || seconds < 0 || seconds > MAX_SECONDS) {
            refuseTime();
            return;
        }
        clearNote('time');
        actions.time(seconds);
    });
    field.addEventListener('keydown', (e) => {
        if (e.key === 'Enter') field.blur();
        if (e.key === 'Escape') {
            field.value = String(goodTime);
            field.blur();
        }
    });
}

// ---- the status line ----------------------------------------------------------------------------

export function showStatus(state) {
    const path = String(state.module || '');
    const file = document.getElementById('status-module');
    file.textContent = path.split(/[\\/]/).pop() || 'no module';
    file.title = path;
    document.getElementById('status-width').textContent = state.width || '';
    document.getElementById('status-strokes').textContent =
        typeof state.strokes === 'number' ? plural(state.strokes, 'stroke') : '';
    const objects = Array.isArray(state.objects) ? state.objects.length : 0;
    document.getElementById('status-objects').textContent = plural(objects, 'object');
    // What the artist did (strokes, controls, canvas operations), not the camera moves and sizes
    // the session also holds; a server that does not count them shows nothing here.
    document.getElementById('status-edits').textContent =
        typeof state.edits === 'number' ? plural(state.edits, 'edit') : '';
    // Undo takes back an edit where the server counts them, else any step.
    document.getElementById('undo').disabled =
        !(typeof state.edits === 'number' ? state.edits : state.steps);
    document.getElementById('redo').disabled = !state.redoable;
    showTime(state.time);
    document.getElementById('frame').textContent =
        typeof state.frame === 'number' ? `· frame ${state.frame}` : '';
}

// ---- the toolbar and the canvas buttons ---------------------------------------------------------

// actions: undo(), redo(), reset(), copy(), saveLoad(), time(seconds), toggleSingle(),
// frameAll(), help().
export function wireToolbar(actions) {
    const click = (id, act) => document.getElementById(id).addEventListener('click', act);
    click('undo', actions.undo);
    click('redo', actions.redo);
    click('tool-reset', actions.reset);
    click('canvas-copy', actions.copy);
    click('canvas-save-load', actions.saveLoad);
    click('layout-toggle', actions.toggleSingle);
    click('frame-all', actions.frameAll);
    click('help-button', actions.help);
    wireTime(actions);
    for (const [id, name] of [['save-session', 'dravel-session.json'],
                              ['download-obj', 'scene.obj']]) {
        click(id, () => note('download', `${name} went to the browser's downloads folder`,
                             {transient: true}));
    }
}

// ---- shortcuts ----------------------------------------------------------------------------------
// One table: the keys, what they do (the module's own label where the module names it) and the
// action; the help lists it as it is.

export function shortcuts(state, actions) {
    const panel = state && state.panel;
    const paint = firstControl(panel, 'check box'), freeze = firstControl(panel, 'button');
    const rows = [];
    if (paint) rows.push({keys: 'P', what: `tick or untick "${paint.label}"`, key: 'p',
                          run: () => actions.control(paint.index, paint.value ? 0 : 1)});
    if (freeze) rows.push({keys: 'F', what: `press "${freeze.label}"`, key: 'f',
                           run: () => actions.control(freeze.index)});
    rows.push(
        {keys: 'Ctrl+Z', what: 'undo', key: 'z', ctrl: true, run: actions.undo},
        {keys: 'Ctrl+Shift+Z, Ctrl+Y', what: 'redo', key: 'z', ctrl: true, shift: true,
         run: actions.redo},
        {keys: '', what: '', key: 'y', ctrl: true, run: actions.redo},
        {keys: 'A', what: 'frame all in the view under the pointer', key: 'a',
         run: actions.frameHere},
        {keys: 'Shift+A', what: 'frame all in every view', key: 'a', shift: true,
         run: actions.frameAll},
        {keys: 'H', what: 'the view under the pointer back home', key: 'h', run: actions.homeHere},
        {keys: 'S', what: 'one view or all', key: 's', run: actions.toggleSingle},
        {keys: '?', what: 'this help', key: '?', anyShift: true, run: actions.help},
        {keys: 'Esc', what: 'close this help', key: 'escape', run: actions.closeHelp});
    return rows;
}

const GESTURES = [
    ['Left drag', 'draw (past the view\'s edge too)'],
    ['Right drag', 'orbit (pan in a flat view)'],
    ['Middle or Shift+drag', 'pan'],
    ['Ctrl+drag', 'zoom'],
    ['Wheel', 'zoom about the pointer'],
    ['Double-click a title', 'one view or all'],
];

export function fillHelp(rows) {
    const list = document.getElementById('help-keys');
    const line = (keys, what) => {
        const k = document.createElement('dt');
        k.textContent = keys;
        const w = document.createElement('dd');
        w.textContent = what;
        return [k, w];
    };
    list.replaceChildren(...rows.filter((r) => r.keys).flatMap((r) => line(r.keys, r.what)));
    document.getElementById('help-mouse').replaceChildren(
        ...GESTURES.flatMap(([keys, what]) => line(keys, what)));
}

// The row a key press runs, if any. Not in a field the artist types in, where the keys edit its
// text; a check box keeps the focus after it is ticked (drawing does not take it), and the
// shortcuts work there.
export function shortcutOf(rows, e) {
    const typing = (e.target instanceof HTMLInputElement && e.target.type !== 'checkbox') ||
        e.target instanceof HTMLTextAreaElement;
    if (typing || e.altKey) return null;
    const ctrl = e.ctrlKey || e.metaKey;
    const key = e.key.toLowerCase();
    return rows.find((r) => r.key === key && Boolean(r.ctrl) === ctrl &&
                     (r.anyShift || Boolean(r.shift) === e.shiftKey)) || null;
}
