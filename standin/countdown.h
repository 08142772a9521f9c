// The countdown that makes a host call fail on purpose. Tests use it through the knobs of
// standin::Host, standin::Panels and standin::Scene.
#pragma once

namespace standin {

// Makes a host call fail on a countdown, the way SQLite's test VFS fails its n-th call: arm(n)
// fails the nth call from now, counted as every fault knob counts (docs/testing.md); arm(n, k)
// that call and the k - 1 after it (k < 0: every call from then on). Disarmed by default; the
// module never knows.
class Countdown {
public:
    void arm(int nth, int times = 1) {
        pass_ = nth - 1;
        times_ = nth > 0 ? times : 0;
    }
    void disarm() { times_ = 0; }

    // Asked once by the host call it guards; true means this call fails.
    bool fails() {
        if (times_ == 0) return false;
        if (pass_ > 0) {
            --pass_;
            return false;
        }
        if (times_ > 0) --times_;
        return true;
    }

private:
    int pass_ = 0;
    int times_ = 0;
};

}  // namespace standin
