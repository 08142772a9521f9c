// The camera maths of the live page: pure functions, with no page and no browser, so that
// tools/tests/camera_test.mjs runs them under node. A camera is kept in the session file's form:
// kind, eye, target, up, fov (perspective: the vertical field of view, degrees) or height
// (orthographic: world units across the view's height), near, far. A view is the host's
// viewport: width and height in window pixels, y down, the centre at (width / 2, height / 2), as
// the stand-in host projects.

export const ORBIT_RADIANS_PER_PIXEL = 0.008;
export const ZOOM_PER_PIXEL = 0.01;
export const ZOOM_PER_WHEEL_UNIT = 0.0015;

const MIN_HEIGHT = 1e-3;      // orthographic: world units across the view, at the closest
const MAX_HEIGHT = 1e6;
const FRAME_MARGIN = 1.15;    // Frame all leaves this much room around what it frames
const MIN_FRAMED = 0.5;       // and frames at least a ball of this radius (a single point)

export const add = (a, b) => [a[0] + b[0], a[1] + b[1], a[2] + b[2]];
export const sub = (a, b) => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
export const scale = (a, s) => [a[0] * s, a[1] * s, a[2] * s];
export const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
export const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                a[0] * b[1] - a[1] * b[0]];
export const length = (a) => Math.sqrt(dot(a, a));
export const unit = (a) => scale(a, 1 / length(a));

// v turned by angle about the unit axis k (Rodrigues).
function rotate(v, k, angle) {
    const c = Math.cos(angle), s = Math.sin(angle);
    return add(add(scale(v, c), scale(cross(k, v), s)), scale(k, dot(k, v) * (1 - c)));
}

// The view's directions in the world, as the host builds them from eye, target and up.
export function cameraAxes(camera) {
    const forward = unit(sub(camera.target, camera.eye));
    const right = unit(cross(forward, camera.up || [0, 1, 0]));
    return {forward, right, up: cross(right, forward)};
}

// Six decimals keep a saved session readable and change no picture.
const tidy = (v) => v.map((n) => Math.round(n * 1e6) / 1e6);

// World units under one pixel at a distance along the view.
function unitsPerPixelAt(camera, viewHeight, distance) {
    if (camera.kind === 'orthographic') return camera.height / viewHeight;
    return (2 * distance * Math.tan((camera.fov * Math.PI) / 360)) / viewHeight;
}

// World units under one pixel at the target's distance.
export function unitsPerPixel(camera, viewHeight) {
    return unitsPerPixelAt(camera, viewHeight, length(sub(camera.eye, camera.target)));
}

// A world point's window pixel in a view of width by height, and its distance along the view.
export function toWindow(camera, width, height, point) {
    const {forward, right, up} = cameraAxes(camera);
    const d = sub(point, camera.eye);
    const distance = dot(d, forward);
    const step = unitsPerPixelAt(camera, height, distance);
    return [width / 2 + dot(d, right) / step, height / 2 - dot(d, up) / step, distance];
}

// The world point under window pixel (x, y) at the target's distance along the view.
export function underPointer(camera, width, height, x, y) {
    const {forward, right, up} = cameraAxes(camera);
    const distance = length(sub(camera.target, camera.eye));
    const step = unitsPerPixelAt(camera, height, distance);
    const across = add(scale(right, (x - width / 2) * step), scale(up, (height / 2 - y) * step));
    return add(add(camera.eye, scale(forward, distance)), across);
}

// Turning the view about its target, as if the scene were grabbed: dragging right turns it
// right, dragging down tips its top towards the viewer. The eye never passes over the pole.
export function orbit(camera, dx, dy) {
    const up = unit(camera.up || [0, 1, 0]);
    let offset = sub(camera.eye, camera.target);
    offset = rotate(offset, up, -dx * ORBIT_RADIANS_PER_PIXEL);
    const right = unit(cross(scale(offset, -1), up));
    const turned = rotate(offset, right, -dy * ORBIT_RADIANS_PER_PIXEL);
    const pole = Math.acos(Math.max(-1, Math.min(1, dot(unit(turned), up))));
    if (pole > 0.02 && pole < Math.PI - 0.02) offset = turned;
    return {...camera, eye: tidy(add(camera.target, offset))};
}

// Sliding the view by (dx, dy) window pixels so that the scene follows the pointer.
export function pan(camera, dx, dy, viewHeight) {
    const {right, up} = cameraAxes(camera);
    const step = unitsPerPixel(camera, viewHeight);
    const move = add(scale(right, -dx * step), scale(up, dy * step));
    return {...camera, eye: tidy(add(camera.eye, move)), target: tidy(add(camera.target, move))};
}

// The zoom factor a camera can take, below 1 coming closer: an orthographic view between its
// least and greatest height, a perspective eye between its near and far planes' reach of the
// target, so that what it looks at is never clipped away.
function allowedFactor(camera, factor) {
    if (camera.kind === 'orthographic') {
        const height = Math.min(MAX_HEIGHT, Math.max(MIN_HEIGHT, camera.height * factor));
        return height / camera.height;
    }
    const distance = length(sub(camera.eye, camera.target));
    const nearest = Math.max(2 * camera.near, 1e-2);
    const farthest = Math.max(nearest, 0.9 * camera.far);
    return Math.min(farthest, Math.max(nearest, distance * factor)) / distance;
}

// Zooming about the view's centre.
export function zoom(camera, factor) {
    const f = allowedFactor(camera, factor);
    if (camera.kind === 'orthographic')
        return {...camera, height: Math.round(camera.height * f * 1e6) / 1e6};
    const offset = sub(camera.eye, camera.target);
    return {...camera, eye: tidy(add(camera.target, scale(offset, f)))};
}

// Zooming about window pixel (x, y) of a width by height view: what lies under the pointer stays
// under it. A perspective camera is scaled about the point under the pointer at the target's
// distance, which keeps its directions, so every point along the pointer's ray stays on it; an
// orthographic one slides across the view as its height changes, its eye as far from the scene.
export function zoomAbout(camera, width, height, x, y, factor) {
    const f = allowedFactor(camera, factor);
    const at = underPointer(camera, width, height, x, y);
    // Rounded to a thousandth of a pixel, however far in the view is zoomed.
    const places = Math.max(0, -Math.floor(Math.log10(unitsPerPixel(camera, height) * f / 1000)));
    const near = (v) => v.map((n) => Number(n.toFixed(places)));
    if (camera.kind === 'orthographic') {
        const move = scale(sub(at, camera.target), 1 - f);
        return {...camera, height: Number((camera.height * f).toPrecision(9)),
                eye: near(add(camera.eye, move)),
                target: near(add(camera.target, move))};
    }
    const about = (p) => add(at, scale(sub(p, at), f));
    return {...camera, eye: near(about(camera.eye)), target: near(about(camera.target))};
}

// A camera looking as this one does that holds the box {min, max} in a width by height view,
// with a margin: its target at the box's centre, an orthographic height or a perspective
// distance that fits each of the box's corners across both sides of the view, and its far plane
// (and a perspective near plane) moved where the box would be clipped.
export function frameBounds(camera, width, height, bounds) {
    const {forward, right, up} = cameraAxes(camera);
    const centre = scale(add(bounds.min, bounds.max), 0.5);
    const corners = [];
    for (const x of [bounds.min[0], bounds.max[0]])
        for (const y of [bounds.min[1], bounds.max[1]])
            for (const z of [bounds.min[2], bounds.max[2]]) {
                const d = sub([x, y, z], centre);
                corners.push({across: Math.abs(dot(d, right)), upward: Math.abs(dot(d, up)),
                              along: dot(d, forward)});
            }
    const deepest = Math.max(MIN_FRAMED, ...corners.map((c) => Math.abs(c.along)));
    const aspect = width / height;
    const framed = {};
    let eyeDistance;
    if (camera.kind === 'orthographic') {
        const half = Math.max(MIN_FRAMED, ...corners.map((c) => Math.max(c.upward,
                                                                         c.across / aspect)));
        framed.height = Math.min(MAX_HEIGHT, 2 * half * FRAME_MARGIN);
        eyeDistance = Math.max(length(sub(camera.target, camera.eye)),
                               camera.near + deepest * FRAME_MARGIN);
    } else {
        // Each corner inside both fields of view at its own distance from the eye.
        const tanY = Math.tan((camera.fov * Math.PI) / 360), tanX = tanY * aspect;
        eyeDistance = Math.max(
            (MIN_FRAMED * FRAME_MARGIN) / Math.min(tanX, tanY),
            ...corners.map((c) => Math.max(c.across / tanX, c.upward / tanY) * FRAME_MARGIN -
                                  c.along));
        const nearest = eyeDistance - deepest;
        if (!(camera.near < nearest / 2)) framed.near = Math.max(1e-3, nearest / 2);
        // Zooming in again stops at twice the near plane's distance (zoom()): keep the eye there.
        eyeDistance = Math.max(eyeDistance, 2 * (framed.near || camera.near));
    }
    const farthest = eyeDistance + deepest * FRAME_MARGIN;
    if (camera.far < farthest / 0.9) framed.far = farthest / 0.9;
    for (const key of Object.keys(framed)) framed[key] = Math.round(framed[key] * 1e6) / 1e6;
    return {...camera, ...framed, target: tidy(centre),
            eye: tidy(sub(centre, scale(forward, eyeDistance)))};
}

// The world axes as the view shows their directions: for x, y and z, a direction across the
// window (y down, of length up to 1) and how far it points away from the viewer; the axis that
// points furthest away first, so that the nearer ones are drawn over it.
export function gizmoAxes(camera) {
    const {forward, right, up} = cameraAxes(camera);
    return [[1, 0, 0], [0, 1, 0], [0, 0, 1]]
        .map((axis, index) => ({index, x: dot(axis, right), y: -dot(axis, up),
                                away: dot(axis, forward)}))
        .sort((a, b) => b.away - a.away);
}
