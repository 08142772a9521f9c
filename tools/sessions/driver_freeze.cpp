// Freeze Frame as the driver checks it: the command lines, each helper run's mesh edit, and the
// object that the scene holds afterwards, against the reference model's strokes.
#include <algorithm>

#include "tools/sessions/driver.h"

namespace sessions {
namespace {

using standin::MeshCall;

// Each returns "" when the host saw what the mesh calls for, else what it saw instead.

// The null's line, then the helper's once a stroke, each run by the host with success.
std::string commandLinesFault(const standin::Host &host, const ExpectedMesh &mesh,
                              const std::string &who) {
    // With helperRuns at 2 the host must have seen three lines, the null's and then the helper's
    // twice; with helperRuns at 0 only the null's is expected.
    std::vector<std::string> lines{kAddNullLine};
    lines.insert(lines.end(), mesh.helperRuns, kHelperLine);
    // The loop indexes host.commands by the expected list, so the counts have to agree first. A
    // line with the right text whose result is not 1 is a mismatch too, although the message below
    // quotes only the text.
    bool linesMatch = host.commands.size() == lines.size();
    for (size_t c = 0; linesMatch && c < lines.size(); ++c)
        linesMatch = host.commands[c].line == lines[c] && host.commands[c].result == 1;
    if (linesMatch) return {};
    std::string seen;
    for (size_t c = 0; c < host.commands.size() && c < 4; ++c)
        seen.append(" ").append(show(host.commands[c].line));
    return cat(who, "issued ", host.commands.size(), " command lines (", seen,
               host.commands.size() > 4 ? " ..." : "", " ), expected ", show(kAddNullLine),
               " and then ", mesh.helperRuns, " times ", show(kHelperLine));
}

// One helper run from calls[at] on: one edit begun with zeros, the stroke's points, then its
// segments; at moves past the run.
std::string helperRunFault(const std::vector<MeshCall> &calls, size_t &at, int points,
                           const std::string &where) {
    // The end of the list is tested before calls[at] is read, because a run that made no mesh
    // calls leaves nothing there.
    if (at >= calls.size() || calls[at].op != MeshCall::Op::begin || calls[at].pointBuffer != 0 ||
        calls[at].polygonBuffer != 0 || calls[at].selection != 0 || !calls[at].result)
        return where + "does not begin with one mesh edit with the arguments 0, 0, 0";
    ++at;
    std::vector<void *> ids;
    // The ids are kept in the order the points were added, since the polygons are checked against
    // that order.
    while (at < calls.size() && calls[at].op == MeshCall::Op::addPoint)
        ids.push_back(calls[at++].result);
    if (int(ids.size()) != points)
        return cat(where, "added ", ids.size(), " points, expected the stroke's ", points,
                   " before any polygon");
    int polygons = 0;
    while (at < calls.size() && calls[at].op == MeshCall::Op::addPolygon) {
        const MeshCall &c = calls[at++];
        // Polygon k has to join ids[k] to ids[k + 1], so k + 1 is tested against the size before
        // either id is read. With three points, polygons 0 and 1 can pass and a third is refused
        // because 2 + 1 >= 3.
        if (c.type != 0 || c.templatePolygon || !c.surfaceNull || c.vertexCount != 2 ||
            c.ids.size() != 2 || size_t(polygons + 1) >= ids.size() || c.ids[0] != ids[polygons] ||
            c.ids[1] != ids[polygons + 1])
            return cat(where, "polygon ", polygons,
                       " should be of type 0 with a null "
                       "template and surface, joining points ",
                       polygons, " and ", polygons + 1, " of the stroke");
        ++polygons;
    }
    // Surplus polygons were refused in the loop, so this finds too few: four points need three
    // polygons and one point needs none. Without the test for empty ids, a stroke of no points
    // would be asked for -1.
    if (!ids.empty() && polygons != int(ids.size()) - 1)
        return cat(where, ids.size(), " points joined by ", polygons, " polygons");
    // A point added after the first polygon is reported here as well: the polygon loop stops at
    // it, and it is not a done call.
    if (at >= calls.size() || calls[at].op != MeshCall::Op::done || calls[at].error != 0 ||
        calls[at].selection != 0)
        return where + "does not end its edit with done(state, 0, 0) after its points and polygons";
    ++at;
    return {};
}

// The object's points, each where the model puts it, and its two-point polygons.
std::string objectFault(const standin::SceneObject &object, const ExpectedMesh &mesh,
                        const std::string &who) {
    if (object.points.size() != mesh.points.size())
        return cat(who, object.points.size(), " points, expected ", mesh.points.size());
    // The sizes are equal from here on, so p is valid in both lists. Points are compared by
    // position, which makes the right points in another order a fault.
    for (size_t p = 0; p < mesh.points.size(); ++p) {
        const standin::Vec3 &a = object.points[p], &b = mesh.points[p];
        if (!same(a[0], b[0]) || !same(a[1], b[1]) || !same(a[2], b[2]))
            return cat(who, "point ", p, " is (", show(a[0]), ", ", show(a[1]), ", ", show(a[2]),
                       "), expected (", show(b[0]), ", ", show(b[1]), ", ", show(b[2]),
                       "): the stroke pixel unprojected in viewport 0 at depth 0.5");
    }
    if (object.polygons.size() != mesh.segments.size())
        return cat(who, object.polygons.size(), " polygons, expected ", mesh.segments.size());
    for (size_t s = 0; s < mesh.segments.size(); ++s) {
        const std::vector<int> &points = object.polygons[s].points;
        // The size is tested before the two ends are read. The ends are compared in order, so a
        // segment stored from its end to its start does not pass.
        if (points.size() != 2 || points[0] != mesh.segments[s][0] ||
            points[1] != mesh.segments[s][1])
            return cat(who, "polygon ", s, " does not join points ", mesh.segments[s][0], " and ",
                       mesh.segments[s][1]);
    }
    return {};
}

// What the whole press showed, first fault first.
std::string freezeFault(const standin::Host &host, const ExpectedMesh &mesh,
                        const std::string &who) {
    // The command lines come first because the object and the mesh calls follow from them: a wrong
    // command is then reported as such and not as a missing object.
    std::string fault = commandLinesFault(host, mesh, who);
    if (!fault.empty()) return fault;
    if (host.scene.objects.size() != 1 || host.scene.objects[0].name != kObjectName)
        return cat(who, "the scene holds ", host.scene.objects.size(),
                   " new objects, expected one called ", kObjectName);
    size_t at = 0;
    const std::vector<MeshCall> &calls = host.scene.meshCalls;
    // Each run has to start where the one before it ended, so at is carried along. Runs of 3 and 2
    // points take 1 + 3 + 2 + 1 = 7 and 1 + 2 + 1 + 1 = 5 calls; at is then 12, which must be the
    // whole list.
    for (int run = 0; run < mesh.helperRuns; ++run) {
        fault = helperRunFault(calls, at, mesh.runPoints[run], cat(who, "helper run ", run, ": "));
        if (!fault.empty()) return fault;
    }
    if (at != calls.size())
        return cat(who, calls.size() - at, " mesh calls after the last helper run");
    return objectFault(host.scene.objects[0], mesh, who);
}

// Empties everything the checks above read. The current index goes back to -1 together with the
// objects, so that it does not refer to one that is gone.
void clearScene(standin::Host &host) {
    host.commands.clear();
    host.scene.objects.clear();
    host.scene.current = -1;
    host.scene.meshCalls.clear();
}

}  // namespace

// Clearing before the press lets freezeFault count commands, objects and mesh calls from zero;
// clearing after it leaves nothing of this press to later calls. Instance i must have a panel,
// since the button pressed is the one on its newest.
bool Driver::freeze(int i) {
    Noted noted(*this, {.kind = HostCall::Kind::freeze, .instance = i});
    standin::Host &host = session_.host;
    clearScene(host);
    const int box = newestBox(i);
    host.panels.press(boxes[box].freeze);
    const ExpectedMesh mesh = expectedFreeze(host.viewports, instances[i].model);
    // The message is complete before the scene is cleared, as it quotes the commands and points
    // held there.
    const std::string fault = freezeFault(host, mesh, cat("Freeze Frame of instance ", i, ": "));
    clearScene(host);
    return fault.empty() || fail(fault);
}

}  // namespace sessions
