// The stand-in host's scene: named objects with points and polygons, the current object, and the
// mesh edits that a CommandSequence server makes through its CommandRecord. Part of
// standin::Host (host.scene); tests read the mesh that Freeze Frame built from it, dravel-host
// writes it out as OBJ.
//
// A point's id, as addPoint returns it, is its index in the object plus one, cast to a pointer
// (never null): pointIndex(id) gives the index back. Ids stay right as long as the edits of one
// object end in the order they began, which is all the module ever does.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/interface.h"
#include "standin/countdown.h"
#include "standin/points.h"

namespace standin {

struct Polygon {
    uint32_t type;
    std::string surface;
    std::vector<int> points;  // indices into the object's points
    bool operator==(const Polygon &) const = default;
};

struct SceneObject {
    std::string name;
    std::vector<Vec3> points;
    std::vector<Polygon> polygons;
    bool operator==(const SceneObject &) const = default;
};

// One call of the module into a mesh edit, in order. edit numbers the edits from 0 in the order
// they began; a refused begin has edit -1.
struct MeshCall {
    enum class Op { begin, addPoint, addPolygon, done };
    Op op;
    int edit = -1;
    int32_t pointBuffer = 0, polygonBuffer = 0, selection = 0;  // begin; selection also done
    Vec3 position{};                                            // addPoint
    uint32_t type = 0;                                          // addPolygon
    void *templatePolygon = nullptr;
    std::string surface{};
    bool surfaceNull = false;
    int32_t vertexCount = 0;
    std::vector<void *> ids{};  // the point ids of addPolygon
    int32_t error = 0;          // done
    void *result = nullptr;     // begin: the MeshEdit; addPoint, addPolygon: the id
    bool late = false;          // a call on an edit that had already ended: ignored
};

inline void *pointId(int index) {
    return reinterpret_cast<void *>(static_cast<intptr_t>(index) + 1);
}
inline int pointIndex(void *id) { return static_cast<int>(reinterpret_cast<intptr_t>(id) - 1); }

class Scene {
public:
    Scene();
    ~Scene();
    Scene(const Scene &) = delete;
    Scene &operator=(const Scene &) = delete;

    std::vector<SceneObject> objects;
    int current = -1;  // index into objects, -1: none

    SceneObject *currentObject();
    const SceneObject *find(std::string_view name) const;  // the last object with that name
    void addNull(const std::string &name);                 // and makes it current

    // The CommandRecord's beginEdit: an edit of the current object, or null.
    static lw::MeshEdit *beginEditEntry(int32_t pointBuffer, int32_t polygonBuffer,
                                        int32_t selection);

    std::vector<MeshCall> meshCalls;
    // Off: the mesh calls are served but not kept in meshCalls (a live session's Freeze Frame
    // makes two million; nothing reads them back).
    bool recording = true;
    Countdown failBeginEdit;  // beginEdit returns null although there is a current object
    // Benchmarks: every begin returns an edit whose calls do nothing but give out ids; nothing is
    // recorded and AddNull adds no object.
    bool inert = false;

private:
    struct Edit;
    static void *addPointEntry(void *state, const double position[3]);
    static void *addPolygonEntry(void *state, uint32_t type, void *templatePolygon,
                                 const char *surface, int32_t vertexCount, void *const *points);
    static void doneEntry(void *state, int32_t error, int32_t selection);
    lw::MeshEdit *begin(int32_t pointBuffer, int32_t polygonBuffer, int32_t selection);

    std::vector<std::unique_ptr<Edit>> edits_;
};

}  // namespace standin
