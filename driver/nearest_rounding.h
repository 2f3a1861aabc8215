// Figures printed on a thread that runs, or ran, the guest. The guest's
// rounding mode (toward zero after a reset) is the thread's, and printf rounds
// by it: inside this guard the figures round to nearest whatever the guest
// left, and the guest's mode comes back after.
#pragma once

#include <cfenv>

class NearestRounding {
public:
    NearestRounding() : saved_(std::fegetround()) { std::fesetround(FE_TONEAREST); }
    ~NearestRounding() { std::fesetround(saved_); }
    NearestRounding(const NearestRounding&) = delete;
    NearestRounding& operator=(const NearestRounding&) = delete;

private:
    int saved_;
};
