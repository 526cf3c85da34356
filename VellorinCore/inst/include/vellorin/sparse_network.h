// A valued network held by its ties alone: for every relation, each unit's
// outgoing ties (rows, compressed) and incoming ties (columns, compressed),
// the self-ties apart, and one weight for the cells that hold no tie.
//
// R-free: plain vectors and sizes.  Units are numbered from 0 and ordered
// mode by mode; a cell that holds no tie has the value 0.
#ifndef VELLORIN_SPARSE_NETWORK_H
#define VELLORIN_SPARSE_NETWORK_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vellorin {

// One side (outgoing or incoming) of the ties of every relation: the ties of
// unit i in relation l are start[l * (N + 1) + i] .. start[l * (N + 1) + i + 1] - 1,
// each with the other unit, its value and (when the network has tie weights)
// its weight.
struct TieLists {
    std::vector<std::size_t> start;
    std::vector<int> unit;
    std::vector<double> value;
    std::vector<double> weight;
};

struct SparseNetwork {
    std::size_t N = 0;
    std::size_t R = 0;
    std::size_t nModes = 0;
    std::vector<std::size_t> unitStart;  // units of mode m: unitStart[m] .. unitStart[m + 1] - 1
    std::vector<int> unitMode;
    TieLists out;                        // by row unit
    TieLists in;                         // by column unit
    bool tieWeights = false;             // false: a tie weighs as an absent cell of its modes
    // Weight of a cell without a tie, by relation and the modes of its row
    // and column unit: absent[(l * nModes + rowMode) * nModes + colMode].
    std::vector<double> absent;
    // Self-ties, R x N (relation-major): value (0 without a tie) and weight.
    std::vector<double> selfValue;
    std::vector<double> selfWeight;
    // Missing (unobserved) cells: by row and by column unit as TieLists
    // without values or weights, and R x N flags of missing self-ties (empty
    // when no self-tie is missing).  A missing cell is no tie and no cell
    // without a tie: it counts in no block.
    std::size_t nMissing = 0;
    TieLists missingOut, missingIn;
    std::vector<char> selfMissingFlags;
    // The mean of a block that has cells but no observed cell, by mode and
    // relation (m + nModes * l); empty: the relation mean of the row group's mode
    // over its observed cells.
    std::vector<double> missingDefaults;

    bool hasMissing() const { return nMissing > 0; }
    bool hasIncoming() const { return !in.start.empty(); }
    bool selfMissing(std::size_t l, std::size_t i) const {
        return !selfMissingFlags.empty() && selfMissingFlags[l * N + i];
    }

    double absentWeight(std::size_t l, int rowMode, int colMode) const {
        return absent[(l * nModes + rowMode) * nModes + colMode];
    }
};

// Ties given as triplets (row unit, column unit, relation, value, optional
// weight), all indices from 0.  Each cell may be given at most once.  With
// allowMissing, a tie whose value is NaN marks a missing cell (its weight
// is not read).
struct TieTriplets {
    std::size_t n = 0;
    const int* row = nullptr;
    const int* col = nullptr;
    const int* relation = nullptr;  // nullptr: all in relation 0
    const double* value = nullptr;
    const double* weight = nullptr;  // nullptr: no tie weights
    bool allowMissing = false;
    bool incoming = true;  // false: the network keeps no incoming ties (it can be scored, not searched)
    bool isMissing(std::size_t e) const { return allowMissing && std::isnan(value[e]); }
};

namespace detail {

// Counting sort of the off-diagonal ties by (relation, key unit) into one
// side: the observed ties, or (missing) the missing cells without values.
inline void fillSide(const TieTriplets& t, std::size_t N, std::size_t R, bool byRow,
                     bool withWeights, TieLists& side, bool missing = false) {
    const std::size_t stride = N + 1;
    side.start.assign(R * stride + 1, 0);
    for (std::size_t e = 0; e < t.n; ++e) {
        if (t.row[e] == t.col[e] || t.isMissing(e) != missing) continue;
        const std::size_t l = t.relation ? t.relation[e] : 0;
        const std::size_t key = byRow ? t.row[e] : t.col[e];
        side.start[l * stride + key + 1] += 1;
    }
    // Running sums over the whole array: relation l's row N (its end) equals
    // relation l + 1's row 0 (its start) once the extra entry is skipped.
    std::size_t total = 0;
    for (std::size_t l = 0; l < R; ++l) {
        side.start[l * stride] = total;
        for (std::size_t i = 0; i < N; ++i) {
            total += side.start[l * stride + i + 1];
            side.start[l * stride + i + 1] = total;
        }
    }
    side.start.resize(R * stride);
    side.unit.resize(total);
    side.value.resize(missing ? 0 : total);
    side.weight.resize(withWeights && !missing ? total : 0);
    std::vector<std::size_t> next(R * stride);
    for (std::size_t p = 0; p < R * stride; ++p) next[p] = side.start[p];
    for (std::size_t e = 0; e < t.n; ++e) {
        if (t.row[e] == t.col[e] || t.isMissing(e) != missing) continue;
        const std::size_t l = t.relation ? t.relation[e] : 0;
        const std::size_t key = byRow ? t.row[e] : t.col[e];
        const std::size_t at = next[l * stride + key]++;
        side.unit[at] = byRow ? t.col[e] : t.row[e];
        if (missing) continue;
        side.value[at] = t.value[e];
        if (withWeights) side.weight[at] = t.weight[e];
    }
}

}  // namespace detail

// Builds the network of N units in modes of unitCounts[0 .. nModes - 1]
// units and R relations.  absent holds R * nModes * nModes weights (see
// SparseNetwork::absent).  Throws std::invalid_argument for indices outside
// the units or relations, values or weights that are not finite, negative
// weights and a cell given twice.
inline SparseNetwork buildSparseNetwork(std::size_t N, std::size_t R, const int* unitCounts,
                                        std::size_t nModes, const std::vector<double>& absent,
                                        const TieTriplets& t) {
    SparseNetwork net;
    net.N = N;
    net.R = R;
    net.nModes = nModes;
    if (nModes == 0) throw std::invalid_argument("the network needs at least one mode");
    net.unitStart.assign(nModes + 1, 0);
    for (std::size_t m = 0; m < nModes; ++m) {
        if (unitCounts[m] <= 0) throw std::invalid_argument("every mode needs at least one unit");
        net.unitStart[m + 1] = net.unitStart[m] + static_cast<std::size_t>(unitCounts[m]);
    }
    if (net.unitStart[nModes] != N) {
        throw std::invalid_argument("the units of the modes do not add up to the units of the network");
    }
    net.unitMode.resize(N);
    for (std::size_t m = 0; m < nModes; ++m) {
        for (std::size_t i = net.unitStart[m]; i < net.unitStart[m + 1]; ++i) net.unitMode[i] = static_cast<int>(m);
    }
    if (absent.size() != R * nModes * nModes) throw std::invalid_argument("one absent-cell weight per relation and pair of modes");
    for (double a : absent) {
        if (!std::isfinite(a) || a < 0) throw std::invalid_argument("weights must be finite and not negative");
    }
    net.absent = absent;
    for (std::size_t e = 0; e < t.n; ++e) {
        if (t.row[e] < 0 || static_cast<std::size_t>(t.row[e]) >= N || t.col[e] < 0 ||
            static_cast<std::size_t>(t.col[e]) >= N) {
            throw std::invalid_argument("tie " + std::to_string(e + 1) + " names a unit outside the network");
        }
        if (t.relation && (t.relation[e] < 0 || static_cast<std::size_t>(t.relation[e]) >= R)) {
            throw std::invalid_argument("tie " + std::to_string(e + 1) + " names a relation outside the network");
        }
        if (t.isMissing(e)) {
            net.nMissing += 1;
            continue;
        }
        if (!std::isfinite(t.value[e])) throw std::invalid_argument("tie values must be finite");
        if (t.weight && (!std::isfinite(t.weight[e]) || t.weight[e] < 0)) {
            throw std::invalid_argument("weights must be finite and not negative");
        }
    }
    net.tieWeights = t.weight != nullptr;
    detail::fillSide(t, N, R, true, net.tieWeights, net.out);
    if (t.incoming) detail::fillSide(t, N, R, false, net.tieWeights, net.in);
    if (net.hasMissing()) {
        detail::fillSide(t, N, R, true, false, net.missingOut, true);
        if (t.incoming) detail::fillSide(t, N, R, false, false, net.missingIn, true);
    }

    net.selfValue.assign(R * N, 0.0);
    net.selfWeight.resize(R * N);
    for (std::size_t l = 0; l < R; ++l) {
        for (std::size_t i = 0; i < N; ++i) {
            const int m = net.unitMode[i];
            net.selfWeight[l * N + i] = net.absentWeight(l, m, m);
        }
    }
    std::vector<char> seen(R * N, 0);
    for (std::size_t e = 0; e < t.n; ++e) {
        if (t.row[e] != t.col[e]) continue;
        const std::size_t l = t.relation ? t.relation[e] : 0;
        const std::size_t at = l * N + t.row[e];
        if (seen[at]) throw std::invalid_argument("a cell is given more than once");
        seen[at] = 1;
        if (t.isMissing(e)) {
            if (net.selfMissingFlags.empty()) net.selfMissingFlags.assign(R * N, 0);
            net.selfMissingFlags[at] = 1;
            net.selfWeight[at] = 0.0;
            continue;
        }
        net.selfValue[at] = t.value[e];
        if (t.weight) net.selfWeight[at] = t.weight[e];
    }
    // A cell given twice shows as a repeated unit within one unit's ties.
    std::vector<std::size_t> last(N, static_cast<std::size_t>(-1));
    for (std::size_t l = 0; l < R; ++l) {
        for (std::size_t i = 0; i < N; ++i) {
            const std::size_t key = l * N + i + 1;  // distinct per (relation, unit)
            for (const TieLists* side : {&net.out, &net.missingOut}) {
                if (side->start.empty()) continue;
                for (std::size_t p = side->start[l * (N + 1) + i]; p < side->start[l * (N + 1) + i + 1]; ++p) {
                    const int j = side->unit[p];
                    if (last[j] == key) throw std::invalid_argument("a cell is given more than once");
                    last[j] = key;
                }
            }
        }
    }
    return net;
}

}  // namespace vellorin

#endif
