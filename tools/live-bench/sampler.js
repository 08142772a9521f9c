// What the page shows, seen from outside it: installed before the page's own script runs.
//
// Pointer-to-ink: it notes every pointer sample of a drag with the left button down and, every
// animation frame, reads the displayed pixels under each sample not yet inked. A sample is inked
// once a pixel within INK_REACH of it is pure white, the colour of the module's strokes and of
// nothing else on the picture; its latency is the time of that frame minus the sample's own
// timeStamp.
//
// A watch: the first input of one kind after it starts (a key, a click, a move with the right
// button down), then the first frame at which each watched view shows the result: its picture
// differs from the one it showed when the watch began, or a few points of it are inked or clear
// of ink. And from the document's start, the first frame at which every view holds a picture,
// and the first at which each holds one of the size it is shown at.
//
// The reading happens in a ResizeObserver callback, which a frame runs after all of its
// animation frame callbacks: a picture the page draws in its own callback of that frame counts
// for that frame, whichever callback was asked for first.
(() => {
    'use strict';
    const INK_REACH = 1;  // canvas pixels around the sample's own
    const WHITE = 255;
    const LEFT_BUTTON = 1;

    const bench = {
        armed: false,
        samples: [],     // {t, x, y, at: [{canvas, px, py}], shown}
        pending: [],
        frames: 0,
        lastSample: 0,
    };

    // Every canvas of a viewport under a client point, topmost first, with the canvas pixel
    // there: the canvas may be shown at another size than its own.
    function canvasPixels(x, y) {
        return document.elementsFromPoint(x, y)
            .filter((e) => e instanceof HTMLCanvasElement && e.closest('.viewport'))
            .map((canvas) => {
                const r = canvas.getBoundingClientRect();
                return {canvas,
                        px: Math.floor(((x - r.left) * canvas.width) / r.width),
                        py: Math.floor(((y - r.top) * canvas.height) / r.height)};
            })
            .filter((p) => p.px >= 0 && p.py >= 0 && p.px < p.canvas.width &&
                           p.py < p.canvas.height);
    }

    addEventListener('pointermove', (e) => {
        if (!bench.armed || !(e.buttons & LEFT_BUTTON)) return;
        const moves = e.getCoalescedEvents ? e.getCoalescedEvents() : [];
        for (const m of moves.length ? moves : [e]) {
            const sample = {t: m.timeStamp, x: m.clientX, y: m.clientY,
                            at: canvasPixels(m.clientX, m.clientY), shown: null};
            bench.samples.push(sample);
            if (sample.at.length) bench.pending.push(sample);
        }
        bench.lastSample = performance.now();
    }, {capture: true, passive: true});

    // The page's canvases are copied into one of ours, so that reading them never touches the
    // page's own drawing contexts, whatever kind they are.
    const scratch = document.createElement('canvas');
    const scratchContext = scratch.getContext('2d', {willReadFrequently: true});

    function isWhite(data, i) {
        return data[i] === WHITE && data[i + 1] === WHITE && data[i + 2] === WHITE &&
               data[i + 3] === WHITE;
    }

    // The samples of one canvas inked by now: one copy of the box around all of them.
    function inkOn(canvas, points, frameTime) {
        const left = Math.max(0, Math.min(...points.map((p) => p.px)) - INK_REACH);
        const top = Math.max(0, Math.min(...points.map((p) => p.py)) - INK_REACH);
        const right = Math.min(canvas.width, Math.max(...points.map((p) => p.px)) + INK_REACH + 1);
        const bottom = Math.min(canvas.height,
                                Math.max(...points.map((p) => p.py)) + INK_REACH + 1);
        const w = right - left, h = bottom - top;
        if (scratch.width < w || scratch.height < h) {
            scratch.width = Math.max(scratch.width, w);
            scratch.height = Math.max(scratch.height, h);
        }
        scratchContext.clearRect(0, 0, w, h);
        scratchContext.drawImage(canvas, left, top, w, h, 0, 0, w, h);
        const data = scratchContext.getImageData(0, 0, w, h).data;
        for (const p of points) {
            if (p.sample.shown !== null) continue;
            search:
            for (let y = Math.max(top, p.py - INK_REACH); y <= p.py + INK_REACH && y < bottom; ++y) {
                for (let x = Math.max(left, p.px - INK_REACH); x <= p.px + INK_REACH && x < right;
                     ++x) {
                    if (isWhite(data, ((y - top) * w + (x - left)) * 4)) {
                        p.sample.shown = frameTime;
                        break search;
                    }
                }
            }
        }
    }

    function look(frameTime) {
        const byCanvas = new Map();
        for (const sample of bench.pending) {
            for (const at of sample.at) {
                if (!byCanvas.has(at.canvas)) byCanvas.set(at.canvas, []);
                byCanvas.get(at.canvas).push({...at, sample});
            }
        }
        for (const [canvas, points] of byCanvas) {
            if (canvas.isConnected && canvas.width && canvas.height) inkOn(canvas, points, frameTime);
        }
        bench.pending = bench.pending.filter((s) => s.shown === null);
    }

    // ---- a watch ---------------------------------------------------------------------------
    // A picture is compared at every SUBSAMPLE-th pixel across and down: one stroke or grid line
    // moved changes many of them, and reading a whole view every frame would slow the page.
    const SUBSAMPLE = 4;
    const OPAQUE = 255;
    const RIGHT_BUTTON = 2;
    const views = () => [...document.querySelectorAll('.viewport canvas')];
    const TRIGGERS = {
        key: ['keydown', () => true],
        click: ['click', () => true],
        camera: ['pointermove', (e) => (e.buttons & RIGHT_BUTTON) !== 0],
    };
    let watch = null;  // {on, test, views, probes, baseline, t, seen}

    const small = document.createElement('canvas');
    const smallContext = small.getContext('2d', {willReadFrequently: true});

    function shrunk(canvas) {
        const w = Math.ceil(canvas.width / SUBSAMPLE), h = Math.ceil(canvas.height / SUBSAMPLE);
        if (small.width < w || small.height < h) {
            small.width = Math.max(small.width, w);
            small.height = Math.max(small.height, h);
        }
        smallContext.imageSmoothingEnabled = false;
        smallContext.clearRect(0, 0, w, h);
        smallContext.drawImage(canvas, 0, 0, canvas.width, canvas.height, 0, 0, w, h);
        return {width: canvas.width, height: canvas.height,
                data: smallContext.getImageData(0, 0, w, h).data};
    }

    function differs(a, b) {
        if (a.width !== b.width || a.height !== b.height) return true;
        for (let i = 0; i < a.data.length; ++i) if (a.data[i] !== b.data[i]) return true;
        return false;
    }

    // Whether a probe point, or a pixel within INK_REACH of it, is pure white.
    function inked(canvas, probes) {
        const points = probes.map(([px, py]) => ({px, py, sample: {shown: null}}));
        inkOn(canvas, points, 1);
        return points.map((p) => p.sample.shown !== null);
    }

    const TESTS = {
        differs: (canvas, i) => differs(shrunk(canvas), watch.baseline[i]),
        inked: (canvas) => inked(canvas, watch.probes).every(Boolean),
        clear: (canvas) => !inked(canvas, watch.probes).some(Boolean),
    };

    for (const [kind, [type, counts]] of Object.entries(TRIGGERS)) {
        addEventListener(type, (e) => {
            if (watch && watch.on === kind && watch.t === null && counts(e)) watch.t = e.timeStamp;
        }, {capture: true, passive: true});
    }

    function lookAtWatch(now) {
        if (!watch || watch.t === null) return;
        const canvases = views();
        watch.views.forEach((v, i) => {
            if (watch.seen[i] === null && canvases[v] && TESTS[watch.test](canvases[v], i)) {
                watch.seen[i] = now;
            }
        });
    }

    // ---- opening -------------------------------------------------------------------------
    // A picture from the host is opaque; a canvas not painted yet, or cleared by a new size,
    // is not. Five points tell them apart.
    const opened = {painted: null, sharp: null, views: 0};

    function painted(canvas) {
        const w = canvas.width, h = canvas.height;
        const at = [[w >> 1, h >> 1], [0, 0], [w - 1, 0], [0, h - 1], [w - 1, h - 1]];
        return at.every(([x, y]) => {
            scratchContext.clearRect(0, 0, 1, 1);
            scratchContext.drawImage(canvas, x, y, 1, 1, 0, 0, 1, 1);
            return scratchContext.getImageData(0, 0, 1, 1).data[3] === OPAQUE;
        });
    }

    function shownSize(canvas) {
        const r = canvas.getBoundingClientRect();
        const ratio = window.devicePixelRatio || 1;
        return canvas.width === Math.round(r.width * ratio) &&
               canvas.height === Math.round(r.height * ratio);
    }

    function lookAtOpening(now) {
        if (opened.sharp !== null) return;
        const canvases = views();
        if (!canvases.length || !canvases.every((c) => c.width && c.height && painted(c))) return;
        opened.views = canvases.length;
        if (opened.painted === null) opened.painted = now;
        if (canvases.every(shownSize)) opened.sharp = now;
    }

    // A frame's callbacks run, then its resize observations: the element below changes width
    // every frame so that the observer is called in every frame, after the page's callbacks.
    let frameTime = 0;
    const beat = document.createElement('div');
    beat.style.cssText = 'position:fixed;left:-10px;top:-10px;height:1px;width:1px;' +
                         'visibility:hidden;pointer-events:none';
    new ResizeObserver(() => {
        if (bench.pending.length) look(frameTime);
        lookAtWatch(frameTime);
        lookAtOpening(frameTime);
    }).observe(beat);
    function frame(now) {
        frameTime = now;
        bench.frames += 1;
        beat.style.width = beat.style.width === '1px' ? '2px' : '1px';
        requestAnimationFrame(frame);
    }
    requestAnimationFrame(frame);
    const attach = () => document.documentElement.append(beat);
    if (document.documentElement) attach();
    else addEventListener('DOMContentLoaded', attach, {once: true});

    window.__pointerToInk = {
        arm() {
            bench.armed = true;
            bench.samples = [];
            bench.pending = [];
        },
        disarm() { bench.armed = false; },
        progress: () => ({samples: bench.samples.length, pending: bench.pending.length,
                          frames: bench.frames, sinceLastSample: performance.now() -
                                                                  bench.lastSample}),
        // [timeStamp, clientX, clientY, frame time shown or null, on a canvas]
        results: () => bench.samples.map((s) => [s.t, s.x, s.y, s.shown, s.at.length > 0]),

        // on: a kind of TRIGGERS; test: a kind of TESTS; probes: canvas points for inked and
        // clear. False when a view is missing.
        watch({on, test, views: watched, probes = []}) {
            const canvases = views();
            if (!watched.every((v) => canvases[v])) return false;
            watch = {on, test, views: watched, probes, t: null,
                     seen: watched.map(() => null), frames: bench.frames,
                     baseline: test === 'differs' ? watched.map((v) => shrunk(canvases[v])) : []};
            return true;
        },
        // The input's time and each view's frame, in ms since the document's start.
        watched: () => watch && {t: watch.t, seen: watch.seen, frames: bench.frames - watch.frames},
        unwatch() { watch = null; },
        opened: () => ({...opened, frames: bench.frames}),
    };
})();
