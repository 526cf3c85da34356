// The layout of units, modes and groups: the mode walk that places group
// rows in modes, the mode of each group's first unit, and the one test that
// decides whether a call's inputs are regular enough for the fast kernels.
#ifndef VELLORIN_LAYOUT_H
#define VELLORIN_LAYOUT_H

#include <climits>
#include <cstddef>
#include <vector>

namespace vellorin {

// The mode walk of the block means: rows 0, 1, ... are counted into the
// current mode while it has room (a signed comparison with its count), then
// the walk moves on to the next mode.  With positive counts (a, b, ...) rows
// 0 .. a - 1 are in mode 0, the next b rows in mode 1, and so on.  countOf(m)
// reads the count of mode m (a checked read in the checked code, which then
// reports a walk that runs past the last mode).
struct ModeWalk {
    std::size_t mode = 0;
    long long rowsInMode = 0;

    template <class CountOf>
    std::size_t next(CountOf countOf) {
        if (rowsInMode < countOf(mode)) {
            ++rowsInMode;
        } else {
            ++mode;
            rowsInMode = 1;
        }
        return mode;
    }
};

// The value that stands for "no end" in a vector of running unit counts
// (R's integer NA: a count that is NA or overflows ends the sequence).
const int noEnd = INT_MIN;

// The mode of each group's first unit, units placed in modes by position:
// mode m holds the units below unitEnds[m].  -1 for a group without units
// within the modes.  Group numbers outside 0 .. K - 1 are passed over.
inline std::vector<int> firstUnitModes(const int* clu, std::size_t nUnits, std::size_t K,
                                       const int* unitEnds, std::size_t nModes) {
    std::vector<int> modes(K, -1);
    std::size_t m = 0;
    for (std::size_t i = 0; i < nUnits; ++i) {
        while (m < nModes && unitEnds[m] != noEnd && unitEnds[m] <= static_cast<long long>(i)) ++m;
        if (m >= nModes || unitEnds[m] == noEnd) break;
        const int g = clu[i];
        if (g >= 0 && static_cast<std::size_t>(g) < K && modes[g] < 0) modes[g] = static_cast<int>(m);
    }
    return modes;
}

// The shapes and counts of a call, as plain values.
struct CallShape {
    std::size_t rows = 0, cols = 0, relations = 0;      // of M
    bool withWeights = false;                            // weights must match M
    std::size_t weightRows = 0, weightCols = 0, weightRelations = 0;
    const int* clu = nullptr;
    std::size_t cluLength = 0;
    int nClusters = 0;
    const int* unitCounts = nullptr;                     // units per mode
    std::size_t nModes = 0;
    const int* groupCounts = nullptr;                    // groups per mode, or none
    std::size_t nGroupCounts = 0;
};

// The mode layout of a regular call: units of mode m are
// unitStart[m] .. unitStart[m + 1] - 1 (unitEnd[m] is the same end as an
// int), unitMode[i] is the mode of unit i, rowMode[g] the mode that the
// walk gives group row g and groupMode[g] the mode of a group's first unit
// (the walk's for a group without units).  With group counts, the groups
// of mode m are groupStart[m] .. groupStart[m + 1] - 1.
struct ModeLayout {
    std::size_t N = 0, R = 0, K = 0;
    std::vector<std::size_t> unitStart;
    std::vector<int> unitEnd, unitMode, rowMode, groupStart;
};

// The test that decides whether the fast kernels may run: M square with at
// least one unit and one relation; weights (when needed) of M's shape; one
// group number in 0 .. K - 1 per unit; unit counts positive and adding up to
// N; K <= N, so that the mode walk stays within the modes; group counts
// (when given) positive, one per mode.  Inputs that fail it go to the
// checked code, which reports them with its own errors.  Fills the layout
// when true.
inline bool regularLayout(const CallShape& s, ModeLayout& layout) {
    const std::size_t N = s.rows;
    if (N == 0 || s.cols != N || s.relations == 0) return false;
    if (s.withWeights &&
        (s.weightRows != N || s.weightCols != N || s.weightRelations != s.relations)) return false;
    if (s.cluLength != N) return false;
    if (s.nClusters <= 0 || static_cast<std::size_t>(s.nClusters) > N) return false;
    if (s.nModes == 0) return false;
    std::size_t total = 0;
    for (std::size_t m = 0; m < s.nModes; ++m) {
        if (s.unitCounts[m] <= 0) return false;   // R's NA is negative too
        total += static_cast<std::size_t>(s.unitCounts[m]);
        if (total > N) return false;
    }
    if (total != N) return false;
    for (std::size_t i = 0; i < N; ++i) {
        if (s.clu[i] < 0 || s.clu[i] >= s.nClusters) return false;
    }
    if (s.groupCounts) {
        if (s.nGroupCounts != s.nModes) return false;
        long long groups = 0;
        for (std::size_t m = 0; m < s.nModes; ++m) {
            if (s.groupCounts[m] <= 0) return false;
            groups += s.groupCounts[m];
        }
        if (groups != s.nClusters) return false;
    }

    layout.N = N;
    layout.R = s.relations;
    layout.K = static_cast<std::size_t>(s.nClusters);
    layout.unitStart.assign(s.nModes + 1, 0);
    layout.unitEnd.resize(s.nModes);
    layout.unitMode.resize(N);
    for (std::size_t m = 0; m < s.nModes; ++m) {
        layout.unitStart[m + 1] = layout.unitStart[m] + static_cast<std::size_t>(s.unitCounts[m]);
        layout.unitEnd[m] = static_cast<int>(layout.unitStart[m + 1]);
        for (std::size_t i = layout.unitStart[m]; i < layout.unitStart[m + 1]; ++i) {
            layout.unitMode[i] = static_cast<int>(m);
        }
    }
    layout.rowMode.resize(layout.K);
    ModeWalk walk;
    for (std::size_t g = 0; g < layout.K; ++g) {
        layout.rowMode[g] = static_cast<int>(walk.next([&](std::size_t m) { return s.unitCounts[m]; }));
    }
    layout.groupStart.clear();
    if (s.groupCounts) {
        layout.groupStart.assign(s.nModes + 1, 0);
        for (std::size_t m = 0; m < s.nModes; ++m) {
            layout.groupStart[m + 1] = layout.groupStart[m] + s.groupCounts[m];
        }
    }
    return true;
}

// The mode whose relation mean an empty diagonal block of each group takes:
// that of the group's first unit, or the walk's for a group without units.
inline std::vector<int> diagonalModes(const ModeLayout& layout, const int* clu) {
    std::vector<int> modes = firstUnitModes(clu, layout.N, layout.K, layout.unitEnd.data(),
                                            layout.unitEnd.size());
    for (std::size_t g = 0; g < layout.K; ++g) {
        if (modes[g] < 0) modes[g] = layout.rowMode[g];
    }
    return modes;
}

}  // namespace vellorin

#endif
