/*
 * Plays host calls against a module and takes the same steps on a CanvasModel, then compares what
 * the module returned, built or drew with what the model or a fixed rule expects. The constructor
 * starts the session and opens the two lists that later calls index: instances, and boxes with an
 * entry per accepted panel. A failed check is recorded and returned as false or -1, and the caller
 * decides whether to go on. draw() also remembers a texture address and texel hash per bitmap
 * block, which ties canvases that share a block together across calls.
 */
#include "tools/sessions/driver.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <set>

namespace sessions {
namespace {

using standin::DrawCall;
using standin::MeshCall;
using standin::PanelCall;

// A std::string cannot be built from a null pointer, so null gets a text of its own that can be
// compared and shown.
std::string describedAs(const char *text) { return text ? text : "(null)"; }

// The first texture call of a recording, or null. The pointer leads into recorder.calls and is
// good only while those stay unchanged.
const DrawCall *textureCall(const standin::DrawRecorder &recorder) {
    for (const DrawCall &call : recorder.calls)
        if (call.op == DrawCall::Op::setTexture) return &call;
    return nullptr;
}

HostCall pointerCall(HostCall::Kind kind, int i, int viewport, double x, double y) {
    return {.kind = kind, .instance = i, .viewport = viewport, .x = x, .y = y};
}

}  // namespace

Driver::Driver(const standin::ModuleFile &module, Checker &check,
               const std::function<void(standin::Host &)> &configure)
    : check_(check), session_(module) {
    // Runs before the start, so that the module meets the host as the caller set it up.
    if (configure) configure(session_.host);
    // A session that does not start, or a panel without its two controls, ends the group from
    // inside the constructor: later calls would have nothing to work on.
    if (!session_.start())
        check_.abort("the module does not start a session: " + session_.status().text());
    instances.push_back({session_.instance, CanvasModel{}, true});
    // Block numbers are handed out once and not reused. Two canvases with the same number are
    // expected to show the same bitmap, which comes about only through copy().
    instances.back().model.block = nextBlock_++;
    const standin::Panel *panel = session_.host.panels.find(dravel::kPanelTitle);
    standin::HostControl *paint = panel ? panel->control(dravel::kPaintLabel) : nullptr;
    standin::HostControl *freeze = panel ? panel->control(dravel::kFreezeLabel) : nullptr;
    if (!paint || !freeze)
        check_.abort(
            "the panel activation built no \"DravelOut\" panel with \"Paint\" and \"Freeze "
            "Frame\"");
    // The panel built at the start belongs to instance 0, the session's own.
    boxes.push_back({paint, freeze, 0});
    session_.host.panels.calls.clear();
    session_.host.viewports.recording = false;
}

Driver::~Driver() {
    session_.host.makeCurrent();
    // Destroys what create() made and destroy() has not. The session's own instance is passed
    // over, as it was not made through create().
    for (Instance &instance : instances)
        if (instance.alive && instance.handle != session_.instance)
            session_.handler.destroy(instance.handle);
}

// Puts context in front of the message. Returning false lets a caller record and return in one
// expression; create() adds ", -1" because it returns an index.
bool Driver::fail(const std::string &what) {
    check_.failures.push_back(context + what);
    return false;
}

// Gives indices into instances. destroy() marks an entry and does not erase it, so an index keeps
// its meaning for the rest of the run.
std::vector<int> Driver::alive() const {
    std::vector<int> found;
    for (size_t i = 0; i < instances.size(); ++i)
        if (instances[i].alive) found.push_back(static_cast<int>(i));
    return found;
}

// Searches from the end, because activating a panel again for the same instance appends a newer
// box. Gives -1 when the instance has none.
int Driver::newestBox(int i) const {
    for (int b = static_cast<int>(boxes.size()) - 1; b >= 0; --b)
        if (boxes[b].instance == i) return b;
    return -1;
}

lw::ToolEvent Driver::event(int viewport, double x, double y) const {
    return session_.host.viewports.event(viewport, x, y);
}

// Drops the address and hash of blocks that no living canvas has. A freed block's address may be
// handed out again, and draw() would then take the new bitmap for one shared with the old block.
void Driver::forgetUnusedBlocks() {
    std::set<int> used;
    for (const Instance &instance : instances)
        if (instance.alive) used.insert(instance.model.block);
    std::erase_if(blockTexels_, [&](const auto &entry) { return !used.count(entry.first); });
    std::erase_if(blockHash_, [&](const auto &entry) { return !used.count(entry.first); });
}

int Driver::create() {
    Noted noted(*this, {.kind = HostCall::Kind::create});
    void *handle = session_.handler.create();
    if (!handle) return fail("create returned null"), -1;
    // Only living instances are compared: the address of a destroyed one may rightly come back,
    // while that of a living one would put two canvases on one object.
    for (const Instance &instance : instances)
        if (instance.alive && instance.handle == handle)
            return fail(cat("create returned ", show(handle), ", an instance that is still alive")),
                   -1;
    instances.push_back({handle, CanvasModel{}, true});
    instances.back().model.block = nextBlock_++;
    int i = static_cast<int>(instances.size()) - 1;
    // When the panel fails the caller gets -1, but the instance stays in the list as alive, so
    // ~Driver() still destroys it.
    return activatePanel(i) ? i : -1;
}

bool Driver::destroy(int i) {
    Noted noted(*this, {.kind = HostCall::Kind::destroy, .instance = i});
    session_.handler.destroy(instances[i].handle);
    // The session must not keep a pointer to an instance that is gone.
    if (instances[i].handle == session_.instance) session_.instance = nullptr;
    instances[i].alive = false;
    // Comes after alive is cleared; before that the destroyed canvas would still count as a user
    // of its block.
    forgetUnusedBlocks();
    return true;
}

bool Driver::copy(int to, int from) {
    Noted noted(*this, {.kind = HostCall::Kind::copy, .instance = to, .from = from});
    const char *error = session_.handler.copy(instances[to].handle, instances[from].handle);
    // The model is copied whole, block number included, so from here on both canvases are expected
    // to show one bitmap. This happens before the error is looked at, so the model follows even
    // when the call is reported as failed.
    instances[to].model = instances[from].model;
    // The target's former block may have lost its last user: if instances 0 and 1 hold blocks 0
    // and 1, copying 1 onto 0 leaves block 0 unused and its entries are dropped.
    forgetUnusedBlocks();
    if (error) return fail(cat("copy returned ", show(error), ", expected null"));
    return true;
}

bool Driver::activatePanel(int i) {
    Noted noted(*this, {.kind = HostCall::Kind::panel, .instance = i});
    standin::Panels &panels = session_.host.panels;
    // Counted beforehand, so that exactly one new panel can be demanded; the last in the list is
    // then the one just built.
    const size_t before = panels.panels.size();
    standin::Activation result = session_.panel.activate(instances[i].handle);
    panels.calls.clear();
    const std::string who = cat("the panel activation for instance ", i, ": ");
    if (!result.ok()) return fail(who + result.status.text());
    if (panels.panels.size() != before + 1)
        return fail(cat(who, "built ", panels.panels.size() - before, " panels, expected one"));
    const standin::Panel &panel = *panels.panels.back();
    standin::HostControl *paint = panel.control(dravel::kPaintLabel);
    standin::HostControl *freeze = panel.control(dravel::kFreezeLabel);
    if (!paint || !freeze) return fail(who + "the panel lacks \"Paint\" or \"Freeze Frame\"");
    // The results are gathered with &=, which does not cut the chain short, so one activation can
    // report several mismatches.
    bool ok = check_.equal(paint->value, instances[i].model.paintEnabled,
                           context + who + "the \"Paint\" box opens with");
    ok &= check_.equal(paint->userData, static_cast<const void *>(instances[i].handle),
                       context + who + "the \"Paint\" box's user data");
    ok &= check_.equal(freeze->userData, static_cast<const void *>(instances[i].handle),
                       context + who + "the \"Freeze Frame\" button's user data");
    ok &= check_.expect(paint->event && freeze->event,
                        context + who + "a control has no event function");
    // Kept even after a mismatch above, since both controls exist and can still be driven.
    boxes.push_back({paint, freeze, i});
    return ok;
}

bool Driver::save(int i) {
    Noted noted(*this, {.kind = HostCall::Kind::save, .instance = i});
    standin::SaveSink sink;
    const char *error = session_.handler.save(instances[i].handle, sink);
    const std::string who = cat("save of instance ", i, ": ");
    if (error) return fail(cat(who, "returned ", show(error), ", expected null"));
    // Has to pass before the loop below, which indexes the first array up to kSavedValueCount.
    if (sink.writes.size() != 1 || sink.writes[0].count != kSavedValueCount)
        return fail(cat(who, "wrote ", sink.writes.size(), " arrays (the first of ",
                        sink.writes.empty() ? 0 : sink.writes[0].count,
                        " values), expected one array of three floats"));
    CanvasModel &model = instances[i].model;
    const std::vector<float> &written = sink.writes[0].values;
    for (int j = 0; j < kSavedValueCount; ++j) {
        // An empty entry in model.saved means that nothing is expected yet, so what the module
        // wrote is accepted. same() lets NaN match NaN.
        if (model.saved[j] && !same(*model.saved[j], written[j]))
            return fail(cat(who, "value ", j, " is ", show(written[j]), ", expected ",
                            show(*model.saved[j])));
    }
    // Reached only when no value contradicted the model, so what it is given here agrees with what
    // it already held.
    model.learnSaved(written);
    return true;
}

bool Driver::load(int i, const std::vector<float> &values) {
    HostCall call{.kind = HostCall::Kind::load, .instance = i};
    // Only the noted call is cut to kMaxLoadValues; the module still reads from the full stream.
    call.loadCount = static_cast<uint8_t>(std::min<size_t>(values.size(), kMaxLoadValues));
    std::copy_n(values.begin(), call.loadCount, call.loads);
    Noted noted(*this, call);
    standin::LoadSource source(values);
    const char *error = session_.handler.load(instances[i].handle, source);
    // The model gets the first kSavedValueCount values at most. A shorter stream stays short: two
    // floats reach it as two, with no padding.
    std::vector<float> given(values.begin(),
                             values.begin() + std::min<size_t>(values.size(), kSavedValueCount));
    instances[i].model.load(given);
    const std::string who =
        cat("load of instance ", i, " from a stream of ", values.size(), " floats: ");
    if (error) return fail(cat(who, "returned ", show(error), ", expected null"));
    if (source.reads.size() != 1 || source.reads[0].asked != kSavedValueCount)
        return fail(cat(who, "made ", source.reads.size(), " reads (the first asking for ",
                        source.reads.empty() ? 0 : source.reads[0].asked,
                        "), expected one read of three floats"));
    return true;
}

bool Driver::timeEvent(int i, int32_t code, double seconds, double framesPerSecond) {
    Noted noted(*this, {.kind = HostCall::Kind::time,
                        .instance = i,
                        .value = code,
                        .seconds = seconds,
                        .fps = framesPerSecond});
    // The event call carries only the code. Time and frame rate go through the host's info
    // structures, so both must be set before it.
    session_.host.interfaceInfo.currentTime = seconds;
    session_.host.sceneInfo.framesPerSecond = framesPerSecond;
    double result = session_.handler.event(instances[i].handle, code);
    // signbit() catches -0.0, which compares equal to 0.0; NaN already fails the first test.
    if (result != 0.0 || signbit(result))
        return fail(cat("the canvas event (code ", code, ", time ", show(seconds), ", ",
                        show(framesPerSecond), " frames per second) returned ", show(result),
                        ", expected 0.0"));
    return true;
}

bool Driver::describeAndFlags(int i) {
    Noted noted(*this, {.kind = HostCall::Kind::describe, .instance = i});
    bool ok = check_.equal(describedAs(session_.handler.describe(instances[i].handle)),
                           std::string(kServerName), cat(context, "describe of instance ", i));
    ok &= check_.equal(session_.handler.flags(instances[i].handle), 0u,
                       cat(context, "flags of instance ", i));
    return ok;
}

bool Driver::activateTool(int i, int32_t version) {
    Noted noted(*this, {.kind = HostCall::Kind::tool, .instance = i, .value = version});
    standin::Activation a = session_.tool.activate(instances[i].handle, version);
    return check_.expect(a.ok(), context + "the tool activation failed: " + a.status.text());
}

bool Driver::down(int i, int viewport, double x, double y) {
    Noted noted(*this, pointerCall(HostCall::Kind::down, i, viewport, x, y));
    lw::ToolEvent e = event(viewport, x, y);
    // Worked out from the very event the module is given, so that model and module judge the same
    // position.
    Located at = locate(session_.host.viewports, e);
    CanvasModel &model = instances[i].model;
    // Read before model.down(), which may move currentStroke on: read afterwards, a stroke that
    // took the last slot would be explained as one that found the table full.
    const bool tableFull = model.currentStroke >= kMaxStrokes;
    int32_t result = session_.tool.funcs.down(instances[i].handle, &e);
    const std::string who = cat("pointer down on instance ", i, " at (", show(x), ", ", show(y),
                                ") in viewport ", viewport);
    int32_t expected = model.down(at);
    // The first reason that holds is shown, in the order painting off, table full, no pixel. None
    // is shown when the model has no such ground for a refusal.
    if (result != expected)
        return fail(cat(who, " returned ", result, ", expected ", expected,
                        model.paintEnabled != 1 ? " (painting is off)"
                        : tableFull             ? " (all 1000 stroke slots are taken)"
                        : !at.valid             ? " (the position names no pixel)"
                                                : ""));
    return true;
}

bool Driver::move(int i, int viewport, double x, double y) {
    Noted noted(*this, pointerCall(HostCall::Kind::move, i, viewport, x, y));
    lw::ToolEvent e = event(viewport, x, y);
    // The module's move gives nothing that is checked here. The model takes the same step, and a
    // difference can show in a later draw() or dirty().
    instances[i].model.move(locate(session_.host.viewports, e));
    session_.tool.funcs.move(instances[i].handle, &e);
    return true;
}

bool Driver::up(int i, int viewport, double x, double y) {
    Noted noted(*this, pointerCall(HostCall::Kind::up, i, viewport, x, y));
    lw::ToolEvent e = event(viewport, x, y);
    instances[i].model.up();
    session_.tool.funcs.up(instances[i].handle, &e);
    return true;
}

// No points means no calls and a pass. A single point gives a down and an up at the same place,
// with no move between.
bool Driver::stroke(int i, int viewport, const std::vector<standin::WindowPoint> &points) {
    if (points.empty()) return true;
    bool ok = down(i, viewport, points.front().x, points.front().y);
    for (size_t p = 1; p < points.size(); ++p) ok &= move(i, viewport, points[p].x, points[p].y);
    // up() stands left of && so that it runs even after a failed step; the other way round, a
    // failure would leave the stroke open.
    return up(i, viewport, points.back().x, points.back().y) && ok;
}

bool Driver::reset(int i) {
    Noted noted(*this, {.kind = HostCall::Kind::reset, .instance = i});
    // The model's reset takes no position, so a fixed one in viewport 0 serves.
    lw::ToolEvent e = event(0, 0.5, 0.5);
    instances[i].model.reset();
    int32_t result = session_.tool.funcs.reset(instances[i].handle, &e);
    if (result != 0)
        return fail(cat("stroke reset on instance ", i, " returned ", result, ", expected 0"));
    return true;
}

// Apart from the closing dirty(), the answers here do not depend on the canvas model: help text,
// handle count and echo are fixed by constants or arguments, and the handle position by the
// viewport.
bool Driver::smallSlots(int i, int viewport, int32_t echoValue, int32_t handleIndex) {
    Noted noted(*this, {.kind = HostCall::Kind::smallSlots,
                        .instance = i,
                        .viewport = viewport,
                        .value = echoValue,
                        .value2 = handleIndex});
    void *handle = instances[i].handle;
    const lw::ToolFuncs &f = session_.tool.funcs;
    lw::ToolEvent e = event(viewport, 160.5, 120.5);
    const std::string who = cat(context, "instance ", i, ", viewport ", viewport, ": ");
    f.done(handle);
    const char *help = f.help(handle, &e);
    bool ok = check_.equal(std::string(help ? help : "(null)"), std::string(kHelpText),
                           who + "help text");
    ok &= check_.equal(f.count(handle, &e), 1, who + "handle count");
    // Preset to -1 so that an array the module leaves untouched is not mistaken for one filled
    // with zeros.
    double position[3] = {-1, -1, -1};
    ok &= check_.equal(f.handle(handle, &e, handleIndex, position), 0,
                       cat(who, "handle position result for index ", handleIndex));
    standin::Vec3 corner;
    // The host converts the point (0, 0) itself, so the expected corner follows the viewport.
    // handleIndex plays no part: the same corner is expected whatever the index.
    session_.host.viewports.toWorld(viewport, 0.0, 0.0, kFrameDepth, &corner);
    if (!same(position[0], corner[0]) || !same(position[1], corner[1]) ||
        !same(position[2], corner[2]))
        ok = fail(cat("instance ", i, ": handle ", handleIndex, " in viewport ", viewport, " at (",
                      show(position[0]), ", ", show(position[1]), ", ", show(position[2]),
                      "), expected the top-left corner at the frame depth (", show(corner[0]), ", ",
                      show(corner[1]), ", ", show(corner[2]), ")"));
    ok &= check_.equal(f.echo(handle, &e, echoValue), echoValue, cat(who, "echo of ", echoValue));
    // dirty() is asked only when the checks above passed.
    return ok && dirty(i);
}

bool Driver::dirty(int i) {
    Noted noted(*this, {.kind = HostCall::Kind::dirty, .instance = i});
    // The answer must be exactly 1 or 0; another non-zero number fails too.
    return check_.equal(session_.tool.funcs.dirty(instances[i].handle),
                        instances[i].model.dirty ? 1 : 0,
                        cat(context, "dirty state of instance ", i));
}

bool Driver::change(int box, int32_t value) {
    int ordinal = 0;
    // Counts the earlier boxes of the same instance, so the noted call can name a box by instance
    // and place. With boxes of instances 0, 1, 0, box 2 gets ordinal 1.
    for (int b = 0; b < box; ++b) ordinal += boxes[b].instance == boxes[box].instance;
    Noted noted(*this, {.kind = HostCall::Kind::paint,
                        .instance = boxes[box].instance,
                        .value = value,
                        .value2 = ordinal});
    standin::Panels &panels = session_.host.panels;
    // Emptied so that what is recorded next comes from this change alone.
    panels.calls.clear();
    const bool called = panels.change(boxes[box].paint, value);
    // The box's event reads the state of the box that fired, so each box drives its own canvas.
    const Box &fired = boxes[box];
    // Read back from the control and not taken from value, because the control's state is what the
    // event gets to see.
    const int32_t state = fired.paint->value;
    CanvasModel &model = instances[boxes[box].instance].model;
    // A state other than 0 or 1 leaves the model as it was: with painting on, a state of 7 keeps
    // it on.
    if (state == 0 || state == 1) model.paintEnabled = state;
    const std::string who = cat("setting \"Paint\" of panel ", box, " to ", value, ": ");
    if (!called) return fail(who + "the box has no event function");
    // The size is tested first, so that calls[0] exists when it is read.
    bool readLast = panels.calls.size() == 1 && panels.calls[0].op == PanelCall::Op::get &&
                    panels.calls[0].attribute == lw::kAttrValue &&
                    panels.calls[0].control == fired.paint;
    if (!readLast) {
        std::string seen;
        for (const PanelCall &call : panels.calls)
            seen +=
                cat(" ", call.op == PanelCall::Op::get ? "get" : "other", " of attribute ",
                    call.attribute, " on ",
                    call.control == fired.paint ? "the box that fired" : "another control", ";");
        panels.calls.clear();
        return fail(cat(who,
                        "the event should get the value (attribute 4) of the box that fired "
                        "once, and nothing else; it made",
                        panels.calls.empty() && seen.empty() ? " no call" : seen));
    }
    panels.calls.clear();
    return true;
}

// The instance must have a box, since change() uses the result of newestBox() as an index and -1
// is not one.
bool Driver::setPaint(int i, bool on) { return change(newestBox(i), on ? 1 : 0); }

bool Driver::draw(int i, int viewport, standin::DrawMode mode) {
    Noted noted(*this,
                {.kind = HostCall::Kind::draw, .mode = mode, .instance = i, .viewport = viewport});
    // Held in a member, so the recording outlives this call and lasts until the next draw replaces
    // it.
    lastDraw_ = std::make_unique<standin::DrawRecorder>(viewport, mode);
    const CanvasModel &model = instances[i].model;
    session_.tool.funcs.draw(instances[i].handle, lastDraw_->access());
    const std::string who = cat("draw of instance ", i, " in viewport ", viewport, ": ");
    // An empty text means the recorded calls match the expected overlay. The texture lookup below
    // relies on that match, because textureCall() gives null for a recording without a texture
    // call.
    std::string difference =
        firstDifference(expectedOverlay(session_.host.viewports, viewport, model), lastDraw_->calls,
                        lastDraw_->context());
    if (!difference.empty()) return fail(who + difference);

    // The bitmap: the same block for canvases that share it by copy, a different one otherwise,
    // and texels that nothing changes.
    const DrawCall *texture = textureCall(*lastDraw_);
    const unsigned char *texels = texture->texels;
    if (!texels) return fail(who + "the texture is a null pointer");
    // After copy(1, 0) both canvases carry block 0, so a draw of either must show the address the
    // other showed. A block not drawn before has no entry and passes.
    auto known = blockTexels_.find(model.block);
    if (known != blockTexels_.end() && known->second != texels)
        return fail(cat(who, "shows texture ", show(static_cast<const void *>(texels)),
                        " but its bitmap block showed ",
                        show(static_cast<const void *>(known->second)),
                        " before (blocks are shared by copy and never replaced)"));
    for (const auto &[block, other] : blockTexels_)
        if (block != model.block && other == texels)
            return fail(cat(
                who,
                "shows the texture of another canvas's bitmap block; only a copy shares a block"));
    // Stored only after both comparisons, so a wrong address does not become the one that later
    // draws are held to.
    blockTexels_[model.block] = texels;
    if (mode == standin::DrawMode::hashTexels || mode == standin::DrawMode::copyTexels) {
        // try_emplace() keeps a hash that is already there, so the first hashed draw of a block
        // sets the value for later ones, whichever canvas shows it. In other modes texelHash is
        // not looked at.
        auto [entry, first] = blockHash_.try_emplace(model.block, texture->texelHash);
        if (!first && entry->second != texture->texelHash)
            return fail(who + "the bitmap's texels changed; no operation paints into it");
    }
    return true;
}

}  // namespace sessions
