// Freeze Frame as the driver checks it: the command lines, each helper run's mesh edit, and the
// object that the scene holds afterwards, against the reference model's strokes.
#include <algorithm>

#include "tools/sessions/driver.h"

namespace sessions {

using standin::MeshCall;

bool Driver::freeze(int i) {
    Noted noted(*this, {.kind = HostCall::Kind::freeze, .instance = i});
    standin::Host &host = session_.host;
    host.commands.clear();
    host.scene.objects.clear();
    host.scene.current = -1;
    host.scene.meshCalls.clear();
    const int box = newestBox(i);
    host.panels.press(boxes[box].freeze);
    ExpectedMesh mesh = expectedFreeze(host.viewports, instances[i].model);
    const std::string who = cat("Freeze Frame of instance ", i, ": ");

    auto finish = [&](bool ok) {
        host.commands.clear();
        host.scene.objects.clear();
        host.scene.current = -1;
        host.scene.meshCalls.clear();
        return ok;
    };

    std::vector<std::string> lines{kAddNullLine};
    lines.insert(lines.end(), mesh.helperRuns, kHelperLine);
    bool linesMatch = host.commands.size() == lines.size();
    for (size_t c = 0; linesMatch && c < lines.size(); ++c)
        linesMatch = host.commands[c].line == lines[c] && host.commands[c].result == 1;
    if (!linesMatch) {
        std::string seen;
        for (size_t c = 0; c < host.commands.size() && c < 4; ++c)
            seen.append(" ").append(show(host.commands[c].line));
        return finish(
            fail(cat(who, "issued ", host.commands.size(), " command lines (", seen,
                     host.commands.size() > 4 ? " ..." : "", " ), expected ", show(kAddNullLine),
                     " and then ", mesh.helperRuns, " times ", show(kHelperLine))));
    }
    if (host.scene.objects.size() != 1 || host.scene.objects[0].name != kObjectName)
        return finish(fail(cat(who, "the scene holds ", host.scene.objects.size(),
                               " new objects, expected one called ", kObjectName)));

    // Every helper run: one edit begun with zeros, the stroke's points, then its segments.
    size_t at = 0;
    const std::vector<MeshCall> &calls = host.scene.meshCalls;
    for (int run = 0; run < mesh.helperRuns; ++run) {
        const std::string where = cat(who, "helper run ", run, ": ");
        if (at >= calls.size() || calls[at].op != MeshCall::Op::begin ||
            calls[at].pointBuffer != 0 || calls[at].polygonBuffer != 0 ||
            calls[at].selection != 0 || !calls[at].result)
            return finish(
                fail(where + "does not begin with one mesh edit with the arguments 0, 0, 0"));
        ++at;
        std::vector<void *> ids;
        while (at < calls.size() && calls[at].op == MeshCall::Op::addPoint)
            ids.push_back(calls[at++].result);
        if (int(ids.size()) != mesh.runPoints[run])
            return finish(fail(cat(where, "added ", ids.size(), " points, expected the stroke's ",
                                   mesh.runPoints[run], " before any polygon")));
        int polygons = 0;
        while (at < calls.size() && calls[at].op == MeshCall::Op::addPolygon) {
            const MeshCall &c = calls[at++];
            if (c.type != 0 || c.templatePolygon || !c.surfaceNull || c.vertexCount != 2 ||
                c.ids.size() != 2 || size_t(polygons + 1) >= ids.size() ||
                c.ids[0] != ids[polygons] || c.ids[1] != ids[polygons + 1])
                return finish(fail(cat(where, "polygon ", polygons,
                                       " should be of type 0 with a null "
                                       "template and surface, joining points ",
                                       polygons, " and ", polygons + 1, " of the stroke")));
            ++polygons;
        }
        if (!ids.empty() && polygons != int(ids.size()) - 1)
            return finish(
                fail(cat(where, ids.size(), " points joined by ", polygons, " polygons")));
        if (at >= calls.size() || calls[at].op != MeshCall::Op::done || calls[at].error != 0 ||
            calls[at].selection != 0)
            return finish(
                fail(where +
                     "does not end its edit with done(state, 0, 0) after its points and polygons"));
        ++at;
    }
    if (at != calls.size())
        return finish(fail(cat(who, calls.size() - at, " mesh calls after the last helper run")));

    const standin::SceneObject &object = host.scene.objects[0];
    if (object.points.size() != mesh.points.size())
        return finish(
            fail(cat(who, object.points.size(), " points, expected ", mesh.points.size())));
    for (size_t p = 0; p < mesh.points.size(); ++p) {
        const standin::Vec3 &a = object.points[p], &b = mesh.points[p];
        if (!same(a[0], b[0]) || !same(a[1], b[1]) || !same(a[2], b[2]))
            return finish(
                fail(cat(who, "point ", p, " is (", show(a[0]), ", ", show(a[1]), ", ", show(a[2]),
                         "), expected (", show(b[0]), ", ", show(b[1]), ", ", show(b[2]),
                         "): the stroke pixel unprojected in viewport 0 at depth 0.5")));
    }
    if (object.polygons.size() != mesh.segments.size())
        return finish(
            fail(cat(who, object.polygons.size(), " polygons, expected ", mesh.segments.size())));
    for (size_t s = 0; s < mesh.segments.size(); ++s) {
        const std::vector<int> &points = object.polygons[s].points;
        if (points.size() != 2 || points[0] != mesh.segments[s][0] ||
            points[1] != mesh.segments[s][1])
            return finish(fail(cat(who, "polygon ", s, " does not join points ",
                                   mesh.segments[s][0], " and ", mesh.segments[s][1])));
    }
    return finish(true);
}

}  // namespace sessions
