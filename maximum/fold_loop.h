// fold_loop.h: the loops of the folds, and the pass over ordinary arrays,
// one skeleton for every instruction set.  fold_sse2.cpp, fold_avx2.cpp
// and fold_avx512.cpp each include it after defining, for its own
// registers, a struct of what the loops ask:
//
//   Vector, kLanes             a register of doubles, and how many it holds
//   kRegisters, kChunk         the fold's registers, and its elements between looks
//   kParts, kPartRegisters,    the streamed fold's parts, each part's registers,
//   kPartChunk                 and its elements between looks
//   load(p)                    kLanes elements at p, at any address
//   max(x, a)                  lane by lane, x where x > a, else a: a when x is a NaN
//   broadcast(x)               x in every lane
//   below(m, t)                whether a lane of m is below t's
//   largest_lane(t)            t's largest lane, in every lane
//   low(m), max_low(x, a)      the low lane, and max of two low lanes
//   is_zero(m), is_inf(m)      whether the low lane is a zero, +infinity
//   head(fold, p, end)         folds in the first elements, at least one
//                              step of them or, with masked loads, fewer,
//                              and says where the next steps start
//   finish(fold, q, end, p)    folds in the last elements, [q, end), fewer
//                              than a step
//   streamed_start(p)          where the parts of a streamed fold start,
//                              the elements before them its head
//   kFewestInTail              the least that a streamed fold leaves to its tail
//   ordinary(a, b, c, d)       for the pass alone: whether the elements of
//                              four registers are all ordinary, asked of
//                              their windows
//
// and, before including this file, kChunkUnroll: the steps of a chunk
// that the fold's loop takes in one pass of its code.  It is the file's
// own constant, not the struct's, since GCC 12 takes no value that
// depends on a template's parameter in #pragma GCC unroll.
//
// Each file compiles its own copy of these loops with its own instruction
// set, in an unnamed namespace, as fold.h explains.
#ifndef KESTUM_FOLD_LOOP_H
#define KESTUM_FOLD_LOOP_H

#include "dispatch.h"

namespace kestum {
namespace {

// The largest of the elements folded in so far, in Registers registers,
// none of them a NaN: max(x, a) takes a when x is a NaN, and a lane starts
// at the floor.
template <class Isa, int Registers>
struct Fold {
    using Vector = typename Isa::Vector;
    static constexpr int kStep = Isa::kLanes * Registers;
    Vector a[Registers];

    Fold() {
        for (Vector &x : a) x = Isa::broadcast(kFloor);
    }
    // Folds in the kStep elements at q.
    [[gnu::always_inline]] void step(const double *q) {
#pragma GCC unroll 8
        for (int k = 0; k < Registers; ++k) a[k] = Isa::max(Isa::load(q + Isa::kLanes * k), a[k]);
    }
    [[gnu::always_inline]] void fold_in(Vector x) { a[0] = Isa::max(x, a[0]); }
    [[gnu::always_inline]] Vector top() const {
        Vector t = a[0];
#pragma GCC unroll 8
        for (int k = 1; k < Registers; ++k) t = Isa::max(a[k], t);
        return t;
    }
};

// Brings the running maximum m, in every lane, up to date after the chunk
// [from, to) has been folded in, where t holds everything folded so far.
// When t is above m, the chunk raised it and m becomes t's largest lane.
// Equal doubles have equal bits except zeros, so only when m rises to zero
// is the chunk searched, for its first zero: the first zero folded in,
// since any earlier would have raised m to zero before.  True when m has
// risen to +infinity, above which nothing is: only a rise can bring it
// there, so the common case, no rise, costs one compare.
template <class Isa>
[[gnu::always_inline]] inline bool after_chunk(typename Isa::Vector &m, typename Isa::Vector t, const double *from,
                                               const double *to) {
    if (!Isa::below(m, t)) return false;
    m = Isa::largest_lane(t);
    if (Isa::is_zero(m)) m = Isa::broadcast(*first_zero(from, to));
    return Isa::is_inf(m);
}

// The largest of [p, end), a chunk at a time, each chunk looked at after;
// the first chunk's look also covers the head.  Every element is folded in
// at least once, and some twice where a first or last step overlaps
// others: a maximum is the same either way.  It stops at +infinity.
template <class Isa>
[[gnu::always_inline]] inline __m128d folded(const double *p, const double *end) {
    using F = Fold<Isa, Isa::kRegisters>;
    constexpr int Chunk = Isa::kChunk;
    static_assert(Chunk % F::kStep == 0 && Chunk / F::kStep % kChunkUnroll == 0);
    typename Isa::Vector m = Isa::broadcast(kFloor);
    F fold;
    const double *q = Isa::head(fold, p, end);
    const double *from = p;  // the elements folded in since the last look are [from, q)
    for (; end - q >= Chunk; q += Chunk) {
#pragma GCC unroll kChunkUnroll
        for (int i = 0; i < Chunk; i += F::kStep) fold.step(q + i);
        if (after_chunk<Isa>(m, fold.top(), from, q + Chunk)) return Isa::low(m);
        from = q + Chunk;
    }
    for (; end - q >= F::kStep; q += F::kStep) fold.step(q);
    Isa::finish(fold, q, end, p);
    after_chunk<Isa>(m, fold.top(), from, end);
    return Isa::low(m);
}

// From memory, the processor brings several streams in faster than one.
// The array is read as kParts streams at once, from parts far apart, each a
// multiple of kPartChunk and folded in kPartRegisters registers into a
// maximum of its own, kept on the stack as a double; then the maxima of the
// head, the parts and the tail, each folded as above, are taken in their
// order, the first of equals winning as it does in the plain loop over
// their elements.  The head is folded first, so that +infinity there ends
// the read as it does in a part.
template <class Isa>
[[gnu::always_inline]] inline __m128d streamed(const double *p, const double *end) {
    using F = Fold<Isa, Isa::kPartRegisters>;
    constexpr int Parts = Isa::kParts, Chunk = Isa::kPartChunk;
    static_assert(Chunk % F::kStep == 0);
    const double *const q = Isa::streamed_start(p);
    const long part = (end - q - Isa::kFewestInTail) / Parts / Chunk * Chunk;
    const double *const tail = q + Parts * part;
    const __m128d head = folded<Isa>(p, q);
    if (Isa::is_inf(Isa::broadcast(_mm_cvtsd_f64(head)))) return head;
    double first;  // the head's maximum, on the stack beside the parts'
    _mm_store_sd(&first, head);
    double top[Parts];
    for (double &t : top) t = kFloor;
    F folds[Parts];
    for (long i = 0; i < part; i += Chunk) {
#pragma GCC unroll 64
        for (int j = 0; j < Chunk; j += F::kStep)
#pragma GCC unroll 8
            for (int k = 0; k < Parts; ++k) folds[k].step(q + k * part + i + j);
#pragma GCC unroll 8
        for (int k = 0; k < Parts; ++k) {
            const double *const chunk = q + k * part + i;
            typename Isa::Vector m = Isa::broadcast(top[k]);
            if (after_chunk<Isa>(m, folds[k].top(), chunk, chunk + Chunk)) return Isa::low(m);
            _mm_store_sd(&top[k], Isa::low(m));
        }
    }
    __m128d m = _mm_load_sd(&first);
#pragma GCC unroll 8
    for (int k = 0; k < Parts; ++k) m = Isa::max_low(_mm_load_sd(&top[k]), m);
    return Isa::max_low(folded<Isa>(tail, end), m);
}

// The largest of an array of more than kBlock elements that are all
// ordinary, kBlock at a time in one pass: each block is asked for its
// windows, then compared into one register of running maxima, the last
// block, taken first, overlapping the others.  One register leaves room
// on 32-bit x86 for a block and its windows.  An array that is not all
// ordinary goes to exactly() as soon as the block of such an element is
// asked, with only ordinary elements compared.  The array is [p, last +
// kBlock), and its count is derived from p and last, so that 32-bit x86
// keeps no more in registers.
template <class Isa>
[[gnu::always_inline]] inline Result ordinary_pass(const double *p, const double *last) {
    constexpr int kBlock = 4 * Isa::kLanes;
    // Whether the block at q is ordinary, and if so its maximum in top.
    const auto block = [](const double *q, typename Isa::Vector &top) {
        const auto x0 = Isa::load(q), x1 = Isa::load(q + Isa::kLanes), x2 = Isa::load(q + 2 * Isa::kLanes),
                   x3 = Isa::load(q + 3 * Isa::kLanes);
        if (!Isa::ordinary(x0, x1, x2, x3)) return false;
        top = Isa::max(Isa::max(x0, x1), Isa::max(x2, x3));
        return true;
    };
    typename Isa::Vector m, t;
    if (!block(last, m)) return exactly(static_cast<int>(last - p) + kBlock, p);
    for (const double *q = p; q < last; q += kBlock) {
        if (!block(q, t)) return exactly(static_cast<int>(last - p) + kBlock, p);
        m = Isa::max(m, t);
    }
    return low_lane(Isa::low(Isa::largest_lane(m)));
}

}  // namespace
}  // namespace kestum

#endif
