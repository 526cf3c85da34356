// The random number generator of the native starts, specified to the bit:
// xoshiro256** seeded by SplitMix64, with its own mappings to doubles and to
// integers below a bound.  The standard library's distributions differ
// between library implementations; these do not, so a start built from a
// seed is the same on every platform, thread and process (R-free).
#ifndef VELLORIN_RANDOM_H
#define VELLORIN_RANDOM_H

#include <cstdint>

namespace vellorin {

// One SplitMix64 step: advances `state` by the golden-ratio increment and
// returns its mix.
inline std::uint64_t splitMix64(std::uint64_t& state) {
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// xoshiro256** (Blackman and Vigna, 2018).  The four state words are the
// first four SplitMix64 outputs from the seed, so every seed (0 included)
// gives a state that is not all zero.
class Random {
public:
    explicit Random(std::uint64_t seed) {
        std::uint64_t sm = seed;
        for (int w = 0; w < 4; ++w) s_[w] = splitMix64(sm);
    }

    // The next 64 random bits.
    std::uint64_t next() {
        const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }

    // A double in [0, 1): the top 53 bits of next() times 2^-53 (exact).
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

    // An integer in [0, n) for n >= 1, unbiased: draws below 2^64 mod n are
    // rejected, so the accepted range holds a whole number of copies of
    // 0 .. n - 1, and the result is the draw modulo n.
    std::uint64_t below(std::uint64_t n) {
        const std::uint64_t threshold = (0 - n) % n;  // 2^64 mod n
        for (;;) {
            const std::uint64_t x = next();
            if (x >= threshold) return x % n;
        }
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t s_[4];
};

}  // namespace vellorin

#endif
