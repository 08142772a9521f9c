/*
 * Lends the module mesh edits as plain records of function pointers and writes down the calls it
 * makes through them. The static entry finds the scene through the current Host; after that, the
 * state pointer in the record leads back to the edit and its scene. Points and polygons gather in
 * the edit, and doneEntry appends them to the object only when the edit ends with error 0. An edit
 * takes effect once: calls after its end change nothing and return null where they return an id.
 */
#include "standin/scene.h"

#include "standin/host.h"

namespace standin {
namespace {

// The inert functions ignore their state and give out the id of index 0, which is the non-null
// pointer value 1, so the caller sees success.
void *inertPoint(void *, const double *) { return pointId(0); }
void *inertPolygon(void *, uint32_t, void *, const char *, int32_t, void *const *) {
    return pointId(0);
}
void inertDone(void *, int32_t, int32_t) {}
lw::MeshEdit inertEdit = {
    .state = nullptr,
    .addPoint = &inertPoint,
    .addPolygon = &inertPolygon,
    .done = &inertDone,
};

}  // namespace

// An edit under way: what it added waits here until done with error 0 moves it into the object.
struct Scene::Edit {
    lw::MeshEdit record;  // first member: the state the module passes back is the Edit itself
    Scene *scene;
    int number;
    // An index and not a pointer, because addNull during an edit can make the objects vector move
    // its elements.
    int object;
    std::vector<Vec3> points;
    std::vector<Polygon> polygons;
    bool ended = false;
};

// Constructor and destructor are defined here because destroying edits_ needs the complete Edit
// type, which the header only declares.
Scene::Scene() = default;
Scene::~Scene() = default;

// The pointer is good only until objects next grows; current is a public field, hence the check of
// both bounds.
SceneObject *Scene::currentObject() {
    return current >= 0 && current < static_cast<int>(objects.size()) ? &objects[current] : nullptr;
}

const SceneObject *Scene::find(std::string_view name) const {
    for (auto it = objects.rbegin(); it != objects.rend(); ++it)
        if (it->name == name) return &*it;
    return nullptr;
}

void Scene::addNull(const std::string &name) {
    if (inert) return;
    objects.push_back({name, {}, {}});
    current = static_cast<int>(objects.size()) - 1;
}

lw::MeshEdit *Scene::beginEditEntry(int32_t pointBuffer, int32_t polygonBuffer, int32_t selection) {
    Host *host = Host::current();
    return host ? host->scene.begin(pointBuffer, polygonBuffer, selection) : nullptr;
}

// host: the module's CommandSequence server starts building a stroke's line mesh
lw::MeshEdit *Scene::begin(int32_t pointBuffer, int32_t polygonBuffer, int32_t selection) {
    // Comes before everything else, so an inert begin needs no current object and leaves
    // failBeginEdit untouched.
    if (inert) return &inertEdit;
    MeshCall call{.op = MeshCall::Op::begin};
    call.pointBuffer = pointBuffer;
    call.polygonBuffer = polygonBuffer;
    call.selection = selection;
    // The order matters: without a current object the countdown is not asked, so such a begin does
    // not use up an armed failure.
    if (currentObject() && !failBeginEdit.fails()) {
        auto edit = std::make_unique<Edit>();
        // The Edit lives on the heap, so the record's address and its state pointer stay good when
        // edits_ grows.
        edit->record = {edit.get(), &addPointEntry, &addPolygonEntry, &doneEntry};
        edit->scene = this;
        edit->number = static_cast<int>(edits_.size());
        edit->object = current;
        call.edit = edit->number;
        call.result = &edit->record;
        edits_.push_back(std::move(edit));
    }
    if (recording) meshCalls.push_back(call);
    return static_cast<lw::MeshEdit *>(call.result);
}

void *Scene::addPointEntry(void *state, const double position[3]) {
    auto *edit = static_cast<Edit *>(state);
    // Without recording, the same id is worked out but no MeshCall is built.
    if (!edit->scene->recording) {
        if (edit->ended) return nullptr;
        const size_t index = edit->scene->objects[edit->object].points.size() + edit->points.size();
        edit->points.push_back({position[0], position[1], position[2]});
        return pointId(static_cast<int>(index));
    }
    MeshCall call{.op = MeshCall::Op::addPoint};
    call.edit = edit->number;
    call.position = {position[0], position[1], position[2]};
    call.late = edit->ended;
    if (!edit->ended) {
        // Counts the points in the object plus those waiting here, before adding the new one: with
        // 2 in the object and 1 waiting, the index is 3 and the id 4.
        int index = static_cast<int>(edit->scene->objects[edit->object].points.size() +
                                     edit->points.size());
        edit->points.push_back(call.position);
        call.result = pointId(index);
    }
    edit->scene->meshCalls.push_back(call);
    return call.result;
}

// A polygon whose ids name no point of the object (added before or in this edit) is refused.
void *Scene::addPolygonEntry(void *state, uint32_t type, void *templatePolygon, const char *surface,
                             int32_t vertexCount, void *const *points) {
    auto *edit = static_cast<Edit *>(state);
    const SceneObject &object = edit->scene->objects[edit->object];
    const bool recording = edit->scene->recording;
    MeshCall call{.op = MeshCall::Op::addPolygon};
    call.edit = edit->number;
    call.type = type;
    call.templatePolygon = templatePolygon;
    call.surfaceNull = surface == nullptr;
    call.surface = surface ? surface : "";
    call.vertexCount = vertexCount;
    call.late = edit->ended;
    Polygon polygon{type, call.surface, {}};
    // A polygon of no vertices passes even with a null points array; a negative count is refused.
    bool valid = !edit->ended && vertexCount >= 0 && (vertexCount == 0 || points);
    int known = static_cast<int>(object.points.size() + edit->points.size());
    // The guard keeps a negative count from turning into a huge size_t.
    if (points && vertexCount > 0) polygon.points.reserve(size_t(vertexCount));
    // Runs for polygons already found invalid too, so that the log holds the ids of refused calls.
    for (int32_t i = 0; i < vertexCount && points; ++i) {
        if (recording) call.ids.push_back(points[i]);
        // A null id gives index -1 and fails the range check.
        int index = pointIndex(points[i]);
        valid = valid && index >= 0 && index < known;
        polygon.points.push_back(index);
    }
    if (valid) {
        edit->polygons.push_back(std::move(polygon));
        // The polygon is already in the list, hence the minus one: the first polygon of an empty
        // object gets index 0, id 1.
        call.result = pointId(static_cast<int>(object.polygons.size() + edit->polygons.size()) - 1);
    }
    // The move leaves result readable for the return below, since moving a plain pointer only
    // copies it.
    if (edit->scene->recording) edit->scene->meshCalls.push_back(std::move(call));
    return call.result;
}

void Scene::doneEntry(void *state, int32_t error, int32_t selection) {
    auto *edit = static_cast<Edit *>(state);
    MeshCall call{.op = MeshCall::Op::done};
    call.edit = edit->number;
    call.error = error;
    call.selection = selection;
    call.late = edit->ended;
    if (!edit->ended && error == 0) {
        SceneObject &object = edit->scene->objects[edit->object];
        // Appending in the order of the calls puts each point at the index its id promised, so the
        // polygons' indices fit as they are.
        object.points.insert(object.points.end(), edit->points.begin(), edit->points.end());
        object.polygons.insert(object.polygons.end(),
                               std::make_move_iterator(edit->polygons.begin()),
                               std::make_move_iterator(edit->polygons.end()));
    }
    // Set after an error as well. The Edit itself stays in edits_ until the scene goes, so a late
    // call still finds its state and a second done appends nothing.
    edit->ended = true;
    edit->points.clear();
    edit->polygons.clear();
    if (edit->scene->recording) edit->scene->meshCalls.push_back(call);
}

}  // namespace standin
