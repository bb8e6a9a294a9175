// A seeded source of numbers for the generated tests (splitmix64): the same
// seed gives the same sequence on every machine and run, so a failing run
// can be started again with its seed.
#pragma once
#include <stdint.h>

class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next64() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t next() { return (uint32_t)(next64() >> 32); }
    uint32_t below(uint32_t n) { return n != 0 ? next() % n : 0; }
    bool chance(uint32_t percent) { return below(100) < percent; }
    int32_t range(int32_t low, int32_t high) { return low + (int32_t)below((uint32_t)(high - low + 1)); }

private:
    uint64_t state_;
};
