// Pausing the interpreter's cyclic garbage collector while native code makes
// a large number of container objects in one go (a million list records,
// say). Each collection the allocations would trigger walks every young
// object, and with a big heap the full collections walk all of them, so a
// bulk build spends most of its time in the collector. The pause is only for
// stretches in which no Python code runs: nothing can observe it, and the
// collector's state is put back however the stretch ends.
#pragma once

#include <Python.h>

namespace morvane {

class CollectorPause {
public:
    CollectorPause() { pause(); }
    ~CollectorPause() { resume(); }
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;

    // Stops the collector if it runs; a no-op while paused.
    void pause();
    // Lets it run again if pause() stopped it. Call before running Python code.
    void resume() noexcept;

private:
    bool paused_ = false;
};

}  // namespace morvane
