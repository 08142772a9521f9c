// Pointer-to-ink, seen from outside the page: installed before the page's own script runs, it
// notes every pointer sample of a drag with the left button down and, every animation frame,
// reads the displayed pixels under each sample not yet inked. A sample is inked once a pixel
// within INK_REACH of it is pure white, the colour of the module's strokes and of nothing else
// on the picture; its latency is the time of that frame minus the sample's own timeStamp.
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

    // A frame's callbacks run, then its resize observations: the element below changes width
    // every frame so that the observer is called in every frame, after the page's callbacks.
    let frameTime = 0;
    const beat = document.createElement('div');
    beat.style.cssText = 'position:fixed;left:-10px;top:-10px;height:1px;width:1px;' +
                         'visibility:hidden;pointer-events:none';
    new ResizeObserver(() => {
        if (bench.pending.length) look(frameTime);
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
    };
})();
