// The viewports: each shows the picture the host rendered, turns the pointer into the host's
// pointer actions or camera moves, and draws the axis gizmo from its camera. A view knows no
// transport: what it does goes through the page's hands (`ui`), which main.js gives it.

import {ZOOM_PER_PIXEL, ZOOM_PER_WHEEL_UNIT, gizmoAxes, orbit, pan, zoom, zoomAbout}
    from './camera.js';

// The axes in the grid's colours (x red, y green, z blue: page.css).
const AXIS_NAMES = ['x', 'y', 'z'];
const GIZMO_SIZE = 56;  // CSS pixels

export class ViewportView {
    // ui: queue(action); setCamera(view, camera, drag: true during a drag, else null);
    // endCameraDrag(view); touched(view), before the view acts on a press or the wheel; press(view),
    // a press that draws; focus(index) and hover(index); toggleSingle(index); frame(index);
    // layoutChanged(), when the view's shown size may have changed.
    constructor(info, ui) {
        this.ui = ui;
        this.index = info.index;
        this.name = info.name;
        this.width = info.width;     // the host's viewport, in window pixels, as far as we know
        this.height = info.height;
        this.wanted = null;          // the size this page shows it at, in device pixels
        this.camera = info.camera;
        this.home = info.home || info.camera;
        this.drag = null;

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
        this.gizmo = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
        this.gizmo.classList.add('gizmo');
        this.gizmo.setAttribute('viewBox', `0 0 ${GIZMO_SIZE} ${GIZMO_SIZE}`);
        this.gizmo.setAttribute('aria-hidden', 'true');
        this.body.append(this.canvas, this.gizmo);
        this.element.append(title, this.body);
        this.showCamera();
        this.showSize();

        new ResizeObserver(() => this.fit()).observe(this.body);
        this.canvas.addEventListener('pointerdown', (e) => this.pointerDown(e));
        this.canvas.addEventListener('pointermove', (e) => this.pointerMove(e));
        this.canvas.addEventListener('pointerup', (e) => this.pointerUp(e));
        this.canvas.addEventListener('pointercancel', (e) => this.pointerUp(e));
        this.canvas.addEventListener('lostpointercapture', (e) => this.pointerUp(e));
        this.canvas.addEventListener('pointerenter', () => ui.hover(this.index));
        this.canvas.addEventListener('pointerleave', () => ui.hover(-1));
        this.canvas.addEventListener('contextmenu', (e) => e.preventDefault());
        this.canvas.addEventListener('wheel', (e) => this.wheel(e), {passive: false});
    }

    // The title bar: the view's name and kind, the Freeze Frame mark on the first, its size,
    // Frame all and Home; a double click shows the view alone.
    makeTitle(info) {
        const title = document.createElement('div');
        title.className = 'viewport-title';
        title.title = 'Double-click to show this view alone, or all views again (S)';
        const name = document.createElement('span');
        name.className = 'viewport-name';
        name.textContent = info.name;
        this.kindLabel = document.createElement('span');
        this.kindLabel.className = 'viewport-kind';
        title.append(name, this.kindLabel);
        if (info.index === 0) {
            const freeze = document.createElement('span');
            freeze.className = 'viewport-freeze';
            // " view" goes first in a narrow title (page.css).
            const word = document.createElement('span');
            word.className = 'viewport-freeze-word';
            word.textContent = ' view';
            freeze.append('Freeze Frame', word);
            freeze.title = 'Freeze Frame turns strokes into geometry through this view: ' +
                'draw here for it to land under the pointer';
            title.append(freeze);
        }
        this.sizeLabel = document.createElement('span');
        this.sizeLabel.className = 'viewport-size';
        this.sizeLabel.title = 'The size the host renders this view at, in device pixels';
        const button = (text, tip, action) => {
            const b = document.createElement('button');
            b.type = 'button';
            b.className = 'viewport-button';
            b.textContent = text;
            b.title = tip;
            b.addEventListener('click', action);
            b.addEventListener('dblclick', (e) => e.stopPropagation());
            return b;
        };
        const frame = button('Frame', 'Frame all: the strokes and the scene fill this view (A)',
                             () => this.ui.frame(this.index));
        frame.classList.add('viewport-frame');
        const home = button('Home', 'Back to the camera this view started with (H)',
                            () => this.goHome());
        title.append(this.sizeLabel, frame, home);
        title.addEventListener('dblclick', () => this.ui.toggleSingle(this.index));
        return title;
    }

    goHome() {
        this.ui.setCamera(this, this.home, null);
    }

    showCamera() {
        this.kindLabel.textContent = this.camera.kind === 'orthographic'
            ? 'orthographic' : `perspective ${this.camera.fov}°`;
        this.drawGizmo();
    }

    showSize() {
        this.sizeLabel.textContent = `${this.width} × ${this.height}`;
    }

    // The world axes from the view's camera, in a corner: a line per axis towards where it points
    // on the screen, the nearer axes over the farther, each named at its end.
    drawGizmo() {
        const centre = GIZMO_SIZE / 2, reach = GIZMO_SIZE * 0.3;
        const parts = [];
        for (const axis of gizmoAxes(this.camera)) {
            const name = AXIS_NAMES[axis.index];
            const away = axis.away > 0.2 ? ' away' : '';
            const end = Math.hypot(axis.x, axis.y);
            if (end < 0.2) {
                // Seen end on: a ring at the centre, named beside it.
                parts.push(`<g class="axis ${name}${away}"><circle cx="${centre}" ` +
                           `cy="${centre}" r="3"/><text x="${centre + 9}" y="${centre - 9}">` +
                           `${name}</text></g>`);
                continue;
            }
            const x = centre + axis.x * reach, y = centre + axis.y * reach;
            // The name just past the line's end.
            const out = (reach + 8) / (reach * end);
            const lx = centre + axis.x * reach * out, ly = centre + axis.y * reach * out;
            parts.push(`<g class="axis ${name}${away}">` +
                       `<line x1="${centre}" y1="${centre}" x2="${x.toFixed(2)}" ` +
                       `y2="${y.toFixed(2)}"/><text x="${lx.toFixed(2)}" ` +
                       `y="${ly.toFixed(2)}">${name}</text></g>`);
        }
        this.gizmo.innerHTML = parts.join('');
    }

    // The picture fills its cell, and the host renders it at the cell's size in device pixels,
    // so that it is sharp on any screen. The page hears of every change of the cell's size, and
    // sends the sizes once the layout has settled.
    fit() {
        const w = this.body.clientWidth, h = this.body.clientHeight;
        if (!w || !h) return;
        Object.assign(this.canvas.style, {width: `${w}px`, height: `${h}px`, left: '0', top: '0'});
        const ratio = window.devicePixelRatio || 1;
        this.wanted = {width: Math.max(1, Math.round(w * ratio)),
                       height: Math.max(1, Math.round(h * ratio))};
        this.ui.layoutChanged();
    }

    // The resize this view needs, if the host has (or is to have) another size than it is shown
    // at; the view then takes that size as the host's.
    resizeAction() {
        const size = this.wanted;
        if (!size || (size.width === this.width && size.height === this.height)) return null;
        this.width = size.width;
        this.height = size.height;
        this.showSize();
        return {do: 'resize', viewport: this.index, width: size.width, height: size.height};
    }

    // The window pixel under a pointer event, in the host's viewport (the canvas may be shown
    // stretched while a new picture is on its way). A drag that leaves the view goes on and gets
    // positions outside it, negative or past its size, as a host gives them.
    pixel(e) {
        const r = this.canvas.getBoundingClientRect();
        return {x: Math.floor(((e.clientX - r.left) * this.width) / r.width),
                y: Math.floor(((e.clientY - r.top) * this.height) / r.height)};
    }

    pointerDown(e) {
        if (this.drag) return;
        this.ui.focus(this.index);
        const camera = e.button === 2 || e.button === 1 || (e.button === 0 && e.altKey);
        if (!camera && e.button !== 0) return;
        e.preventDefault();
        this.ui.touched(this);
        this.canvas.setPointerCapture(e.pointerId);
        if (camera) {
            let mode = this.camera.kind === 'orthographic' ? 'pan' : 'orbit';
            if (e.button === 1 || e.shiftKey) mode = 'pan';
            if (e.ctrlKey) mode = 'zoom';
            this.drag = {kind: 'camera', mode, id: e.pointerId, x: e.clientX, y: e.clientY,
                         moved: false};
            this.canvas.classList.add('camera-move');
            return;
        }
        this.ui.press(this);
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
        if (this.canvas.hasPointerCapture(e.pointerId))
            this.canvas.releasePointerCapture(e.pointerId);
        if (drag.kind === 'camera') {
            if (drag.moved) this.ui.endCameraDrag(this);
            return;
        }
        // Where the button came up, unless the last move was there.
        const at = e.type === 'pointerup' ? this.pixel(e) : drag.last;
        this.sendPointer('up', at);
    }

    // The wheel zooms about the pointer: what lies under it stays there.
    wheel(e) {
        e.preventDefault();
        this.ui.focus(this.index);
        this.ui.touched(this);
        const units = e.deltaMode === 1 ? e.deltaY * 33 : e.deltaMode === 2 ? e.deltaY * 400
                                                                           : e.deltaY;
        const at = this.pixel(e);
        this.ui.setCamera(this, zoomAbout(this.camera, this.width, this.height, at.x + 0.5,
                                          at.y + 0.5, Math.exp(units * ZOOM_PER_WHEEL_UNIT)),
                          null);
    }

    moveCamera(drag, dx, dy) {
        if (!dx && !dy) return;
        // Client pixels to window pixels, so a pan keeps the scene under the pointer.
        const r = this.canvas.getBoundingClientRect();
        const px = (dx * this.width) / r.width, py = (dy * this.height) / r.height;
        let camera;
        if (drag.mode === 'orbit') camera = orbit(this.camera, dx, dy);
        else if (drag.mode === 'pan') camera = pan(this.camera, px, py, this.height);
        else camera = zoom(this.camera, Math.exp(dy * ZOOM_PER_PIXEL));
        drag.moved = true;
        this.ui.setCamera(this, camera, true);
    }

    sendPointer(action, at) {
        this.ui.queue({do: 'pointer', viewport: this.index, action, x: at.x, y: at.y});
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
