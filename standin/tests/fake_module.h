// A module that lives in the test program itself, for the checks of the host's command function
// and of its loading ladder.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "host/interface.h"
#include "standin/host.h"

namespace standin {

// A module that lives in this process, with one CommandSequence server that builds a segment and
// notes what the host handed it.
struct FakeRun {
    int32_t version = 0;
    lw::HostLookup *lookup = nullptr;
    void *serverData = reinterpret_cast<void *>(1);
    std::string argument;
    size_t pointsWhenDone = 0;
};
inline FakeRun fakeRun;

inline int32_t FakeSegment(int32_t version, lw::HostLookup *lookup, void *local, void *serverData) {
    auto *record = static_cast<lw::CommandRecord *>(local);
    fakeRun = {version, lookup, serverData, record->argument};
    lw::MeshEdit *edit = record->beginEdit(0, 0, 0);
    if (!edit) return lw::kActivated;
    const double a[3] = {0, 0, 0}, b[3] = {1, 1, 0};
    void *ids[2] = {edit->addPoint(edit->state, a), edit->addPoint(edit->state, b)};
    edit->addPolygon(edit->state, 0, nullptr, nullptr, 2, ids);
    edit->done(edit->state, 0, 0);
    fakeRun.pointsWhenDone = Host::current()->scene.currentObject()->points.size();
    return lw::kActivated;
}

inline void *FakeStartup() { return reinterpret_cast<void *>(4); }
inline void FakeShutdown(void *) {}

inline const lw::ServerEntry kFakeServers[] = {
    {.className = lw::kCommandClass,
     .name = "segment",
     .activate = &FakeSegment,
     .reserved = nullptr},
    {},
};
inline const lw::Descriptor kFakeDescriptor =
    lw::MakeDescriptor(&FakeStartup, &FakeShutdown, kFakeServers);

}  // namespace standin
