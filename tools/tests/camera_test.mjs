// The live page's camera maths (tools/dravel-host/page/camera.js) under node, without a browser:
//
//     node camera_test.mjs PATH/TO/camera.js
//
// Each check projects with the host's own rule, written out here: window x = width / 2 + the
// point's offset along the camera's right over the units a pixel spans at its distance, y down.
// Exits 1 naming every case that failed.

import {copyFileSync, mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {pathToFileURL} from 'node:url';

// The page's file is an ES module with a .js name, which node reads as one only under .mjs.
const scratch = mkdtempSync(join(tmpdir(), 'camera-test-'));
const copy = join(scratch, 'camera.mjs');
copyFileSync(process.argv[2], copy);
const {zoomAbout, frameBounds, gizmoAxes} = await import(pathToFileURL(copy));
rmSync(scratch, {recursive: true});

const failures = [];
const check = (ok, what) => { if (!ok) failures.push(what); };

// The host's projection: a window pixel and the distance along the view.
function project(c, width, height, p) {
    const sub = (a, b) => a.map((v, i) => v - b[i]);
    const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                             a[0] * b[1] - a[1] * b[0]];
    const unit = (a) => a.map((v) => v / Math.sqrt(dot(a, a)));
    const forward = unit(sub(c.target, c.eye));
    const right = unit(cross(forward, c.up));
    const up = cross(right, forward);
    const d = sub(p, c.eye);
    const distance = dot(d, forward);
    const perPixel = c.kind === 'orthographic' ? c.height / height
        : (2 * distance * Math.tan((c.fov * Math.PI) / 360)) / height;
    return [width / 2 + dot(d, right) / perPixel, height / 2 - dot(d, up) / perPixel, distance];
}

// The world point at window pixel (x, y) and the given distance along the view: the inverse of
// project, found by stepping along right and up until it lands there.
function pointAt(c, width, height, x, y, distance) {
    const sub = (a, b) => a.map((v, i) => v - b[i]);
    const len = Math.hypot(...sub(c.target, c.eye));
    const forward = sub(c.target, c.eye).map((v) => v / len);
    let p = c.eye.map((v, i) => v + forward[i] * distance);
    for (let k = 0; k < 60; ++k) {
        const [px, py] = project(c, width, height, p);
        const probe = (axis) => {
            const q = p.slice();
            q[axis] += 1e-3;
            const [qx, qy] = project(c, width, height, q);
            return [(qx - px) / 1e-3, (qy - py) / 1e-3];
        };
        // Least squares over the three axes, a Newton step on the two window coordinates.
        const j = [0, 1, 2].map(probe);
        const ex = x - px, ey = y - py;
        const a = j.reduce((s, r) => s + r[0] * r[0], 0), b = j.reduce((s, r) => s + r[0] * r[1], 0);
        const d = j.reduce((s, r) => s + r[1] * r[1], 0);
        const det = a * d - b * b;
        const u = (d * ex - b * ey) / det, v = (a * ey - b * ex) / det;
        p = p.map((value, i) => value + j[i][0] * u + j[i][1] * v);
        // Back to the wanted distance, along the view.
        const [, , at] = project(c, width, height, p);
        p = p.map((value, i) => value + forward[i] * (distance - at));
    }
    return p;
}

const W = 640, H = 400;
const CAMERAS = {
    perspective: {kind: 'perspective', eye: [6, 6, 7], target: [0, 0, 0], up: [0, 1, 0], fov: 60,
                  near: 0.5, far: 21.5},
    top: {kind: 'orthographic', eye: [0, 10, 0], target: [0, 0, 0], up: [0, 0, -1], height: 25,
          near: 0, far: 20},
    'front, panned': {kind: 'orthographic', eye: [3, -2, 10], target: [3, -2, 0], up: [0, 1, 0],
                      height: 7, near: 0, far: 20},
};

// Zoom about the pointer: in and out, at the corner and off the middle, and past what the camera
// allows (it then zooms as far as it may, about the same point). The points along the pointer's
// ray, near and far, stay under it.
for (const [name, camera] of Object.entries(CAMERAS)) {
    for (const [x, y] of [[10.5, 20.5], [500.5, 321.5]]) {
        for (const factor of [0.5, 1.7, 1e-6]) {
            const what = `zoom ${factor} about (${x}, ${y}) in ${name}`;
            const zoomed = zoomAbout(camera, W, H, x, y, factor);
            const targetDistance = project(camera, W, H, camera.target)[2];
            for (const along of [0.6, 1, 1.4]) {
                const p = pointAt(camera, W, H, x, y, targetDistance * along);
                const [px, py] = project(zoomed, W, H, p);
                check(Math.abs(px - x) < 1e-2 && Math.abs(py - y) < 1e-2,
                      `${what}: the point at ${along} of the target's distance went to ` +
                      `(${px.toFixed(3)}, ${py.toFixed(3)})`);
            }
            const closer = camera.kind === 'orthographic' ? zoomed.height < camera.height
                : Math.hypot(...zoomed.eye.map((v, i) => v - zoomed.target[i])) <
                  Math.hypot(...camera.eye.map((v, i) => v - camera.target[i]));
            check(closer === factor < 1, `${what}: did not come ${factor < 1 ? 'closer' : 'away'}`);
            check(zoomed.near === camera.near && zoomed.far === camera.far &&
                  zoomed.kind === camera.kind && zoomed.up === camera.up,
                  `${what}: changed more than where it looks from`);
        }
    }
}

// Frame all: every corner of the box in the view and between its near and far planes, and the
// box filling at least half the view's width or height (not lost in the middle).
const BOXES = {
    'a small box off the origin': {min: [4, 1, -3], max: [5, 2.5, -2]},
    'a wide flat box': {min: [-60, 0, -5], max: [60, 0, 5]},
    'one point': {min: [2, 2, 2], max: [2, 2, 2]},
};
for (const [name, camera] of Object.entries(CAMERAS)) {
    for (const [boxName, box] of Object.entries(BOXES)) {
        const what = `frame ${boxName} in ${name}`;
        const framed = frameBounds(camera, W, H, box);
        let lo = [Infinity, Infinity], hi = [-Infinity, -Infinity];
        for (const cx of [box.min[0], box.max[0]])
            for (const cy of [box.min[1], box.max[1]])
                for (const cz of [box.min[2], box.max[2]]) {
                    const [px, py, distance] = project(framed, W, H, [cx, cy, cz]);
                    check(px >= 0 && px <= W && py >= 0 && py <= H,
                          `${what}: corner ${[cx, cy, cz]} at (${px.toFixed(1)}, ${py.toFixed(1)})`);
                    check(distance >= framed.near && distance <= framed.far,
                          `${what}: corner ${[cx, cy, cz]} at distance ${distance}, outside ` +
                          `${framed.near} to ${framed.far}`);
                    lo = [Math.min(lo[0], px), Math.min(lo[1], py)];
                    hi = [Math.max(hi[0], px), Math.max(hi[1], py)];
                }
        const fills = Math.max((hi[0] - lo[0]) / W, (hi[1] - lo[1]) / H);
        if (boxName !== 'one point')
            check(fills > 0.5, `${what}: fills only ${(fills * 100).toFixed(0)}% of the view`);
        check(JSON.stringify(framed.up) === JSON.stringify(camera.up),
              `${what}: the view turned`);
    }
}

// The gizmo: each world axis's direction on the screen (x right, y down) and whether it points
// away from the viewer, for the front view and the top view.
const GIZMO = [
    ['front', CAMERAS['front, panned'], {0: [1, 0, 0], 1: [0, -1, 0], 2: [0, 0, -1]}],
    ['top', CAMERAS.top, {0: [1, 0, 0], 1: [0, 0, -1], 2: [0, 1, 0]}],
];
for (const [name, camera, want] of GIZMO) {
    const axes = gizmoAxes(camera);
    for (const axis of axes) {
        const got = [axis.x, axis.y, axis.away].map((v) => Math.round(v * 1e6) / 1e6 + 0);
        check(JSON.stringify(got) === JSON.stringify(want[axis.index]),
              `gizmo in ${name}: axis ${'xyz'[axis.index]} is ${got}, not ${want[axis.index]}`);
    }
    check(axes[0].away >= axes[1].away && axes[1].away >= axes[2].away,
          `gizmo in ${name}: not drawn farthest first`);
}

if (failures.length) {
    console.log(failures.join('\n'));
    process.exit(1);
}
console.log('camera maths: every case held');
