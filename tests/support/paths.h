// The counts at which FindMax changes the way it reads an array, from the
// library's own constants (maximum/fold_sizes.h), so that a retuned
// threshold moves the tests with it.
#pragma once

#include <algorithm>
#include <vector>

#include "fold_sizes.h"

// A count on each side of every edge: the short ways of each kind, the
// longest arrays taken as ordinary, the first count each fold takes, a
// chunk and a step past it, and the streamed reads of each fold.
inline std::vector<int> every_path() {
    using namespace kestum;
    std::vector<int> counts = {1, 2, 3, 4, 5, 8, 9, kFewestFolded - 1, kFewestFolded, 13, 16, 17, kAvx2From - 1, kAvx2From,
                               kLongestShort, kLongestShort + 1, kOrdinaryToSse2, kOrdinaryToSse2 + 1, kOrdinaryToAvx2,
                               kOrdinaryToAvx2 + 1, kAlignedFromAvx512 - 1, kAlignedFromAvx512, kFewAvx512, kFewAvx512 + 1, kChunkSse2 + kStepSse2 + 1,
                               kChunkAvx2 + kStepAvx2 + 3, 3 * kChunkAvx2 - 1, kChunkAvx512 + 9, 3 * kChunkAvx512 - 1};
    for (long streamed : {kStreamedSse2, kStreamedAvx2, kStreamedAvx512})
        counts.insert(counts.end(), {static_cast<int>(streamed) - 1, static_cast<int>(streamed) + 77});
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    return counts;
}

// Longer than every fold's streamed threshold by a few of its parts.
constexpr int kBeyondEveryPath = static_cast<int>(3 * std::max({kestum::kStreamedSse2, kestum::kStreamedAvx2, kestum::kStreamedAvx512}));
