// The countdown that makes a host call fail on purpose. Tests use it through the knobs of
// standin::Host, standin::Panels and standin::Scene.
#pragma once

namespace standin {

// Makes a host call fail on a countdown, the way SQLite's test VFS fails its n-th call. arm(n, k)
// lets n calls through, then fails the k calls after them (k < 0: every call from then on).
// Disarmed by default; the module never knows.
class Countdown {
public:
    void arm(int callsBeforeFailure, int times = 1) {
        pass_ = callsBeforeFailure;
        times_ = times;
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
