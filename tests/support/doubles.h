// Adversarial doubles for FindMax: NaNs of every kind, signed zeros and
// infinities, the floor and its neighbours, subnormals, values far below the
// floor and ordinary values, drawn from a fixed-seed generator.
#pragma once

#include <xmmintrin.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bits.h"
#include "rng.h"

constexpr uint64_t kFloorBits = 0xD4B249AD2594C37Dull;  // -1e100

inline uint64_t adversarial_double(Rng &rng) {
    const uint64_t r = rng.next(), sign = r & 1ull << 63;
    switch (rng.below(8)) {
    case 0: return 0x7FF8000000000000ull | sign | (r & 0x0007FFFFFFFFFFFFull);  // quiet NaN
    case 1: return sign;                                                     // +-0
    case 2: return 0x7FF0000000000000ull | sign;                             // +-inf
    case 3: return kFloorBits - 1 + rng.below(3);                                // floor and neighbours
    case 4: return sign | (r & 0x000FFFFFFFFFFFFFull);                       // subnormal
    case 5: return 0xD4C0000000000000ull + (r & 0x002FFFFFFFFFFFFFull);      // far below the floor
    case 6: return to_bits(static_cast<double>(static_cast<int32_t>(r >> 40)) / 1024);  // ordinary
    default: return to_bits(-static_cast<double>(r >> 44));                  // ordinary, negative
    }
}

// An array drawn from a small palette, so that equal values and ties of
// signed zeros occur often.
inline std::vector<uint64_t> adversarial_array(Rng &rng, size_t count) {
    uint64_t palette[6];
    for (auto &p : palette) p = adversarial_double(rng);
    std::vector<uint64_t> v(count);
    for (auto &x : v) x = rng.below(4) ? palette[rng.below(6)] : adversarial_double(rng);
    return v;
}

// The plain loop: elements in index order, strictly greater, quiet.  The
// compare is an x87 one on 32-bit x86; on x64 it is an SSE one, which
// denormals-are-zero would change, so there it runs under Windows' default
// MXCSR, whatever the calling thread's.
inline uint64_t reference_max(const void *values, int count) {
#if defined(__x86_64__)
    const unsigned mxcsr = _mm_getcsr();
    _mm_setcsr(0x1F80);
#endif
    uint64_t m = kFloorBits;
    for (int i = 0; i < count; ++i) {
        uint64_t v;
        std::memcpy(&v, static_cast<const unsigned char *>(values) + 8 * i, 8);
        if (__builtin_isgreater(from_bits(v), from_bits(m))) m = v;
    }
#if defined(__x86_64__)
    _mm_setcsr(mxcsr);
#endif
    return m;
}
