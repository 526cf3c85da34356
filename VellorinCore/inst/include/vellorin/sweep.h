// The cost kernels of the reassignment sweep over a dense network.  A unit's
// cost for a candidate group is its own sequential sum over the other units
// j, then the relations l, outgoing tie before incoming tie, with the block
// means held fixed; the kernels evaluate four candidates side by side in the
// lanes of a vector, so each lane does exactly the scalar arithmetic.
#ifndef VELLORIN_SWEEP_H
#define VELLORIN_SWEEP_H

#include <cstddef>
#include <cstring>
#include <vector>

#include "options.h"

namespace vellorin {

// Four doubles; the unaligned variant is for loads from the tables.
typedef double Lanes __attribute__((vector_size(32)));
typedef double LanesU __attribute__((vector_size(32), aligned(8)));

// Block means of one mode's candidate groups, laid out for the sweep: for
// each column group h and relation l, IM(g, h, l) of the candidates g side
// by side (out) and IM(h, g, l) (in); diagonal holds, per relation, the
// candidates' own diagonal block mean (Same) or diagonal mean (Seperate).
// Rows are padded with zeros to whole vectors.
struct CandidateTable {
    int first = 0;
    int count = 0;
    std::size_t width = 0;
    std::vector<double> out, in, diagonal;

    // IM is K x K x R and diagonalMeans K x R, both column-major; the
    // candidates are groups first .. end - 1.
    void build(const double* IM, const double* diagonalMeans, std::size_t K, std::size_t R,
               Diagonale diagonale, int firstGroup, int endGroup) {
        first = firstGroup;
        count = endGroup - firstGroup;
        width = (static_cast<std::size_t>(count) + 3) / 4 * 4;
        out.assign(K * R * width, 0.0);
        in.assign(K * R * width, 0.0);
        diagonal.assign(R * width, 0.0);
        const std::size_t KK = K * K;
        for (std::size_t h = 0; h < K; ++h) {
            for (std::size_t l = 0; l < R; ++l) {
                double* o = &out[(h * R + l) * width];
                double* n = &in[(h * R + l) * width];
                for (int k = 0; k < count; ++k) {
                    const std::size_t g = first + k;
                    o[k] = IM[g + h * K + l * KK];
                    n[k] = IM[h + g * K + l * KK];
                }
            }
        }
        for (std::size_t l = 0; l < R; ++l) {
            for (int k = 0; k < count; ++k) {
                const std::size_t g = first + k;
                diagonal[l * width + k] =
                    diagonale == Seperate ? diagonalMeans[g + l * K] : IM[g + g * K + l * KK];
            }
        }
    }
};

// What a kernel needs for one unit i and up to sixteen candidates.
struct UnitTerms {
    const double* rowM;  // row copies of unit i: M and W by j, then l
    const double* rowW;
    const double* colM;  // M(0, i, 0): column i, relations nn apart
    const double* colW;
    std::size_t N, R, nn, i, width;
    const int* clu;
    const double* out;   // the candidate table, offset to the first lane
    const double* in;
    const double* diagonal;
    Diagonale diagonale;
};

namespace detail {

// Costs of 4 * C candidates of unit i, written to costs.  UnitWeights: one
// relation and every weight 1, so the products by the weights (exact) and
// the relation loop are left out.
template <int C, bool UnitWeights>
inline __attribute__((always_inline)) void laneCostsBody(const UnitTerms& a, double* costs) {
    // The lane loops are unrolled so that the accumulators stay in registers.
    Lanes acc[C];
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) acc[c] = Lanes{0.0, 0.0, 0.0, 0.0};
    const std::size_t R = a.R, W = a.width;
    for (std::size_t j = 0; j < a.N; ++j) {
        if (UnitWeights) {
            if (j == a.i) {
                if (a.diagonale == Ignore) continue;
                const double x = a.rowM[j];
#pragma GCC unroll 4
                for (int c = 0; c < C; ++c) {
                    const Lanes d = x - *reinterpret_cast<const LanesU*>(a.diagonal + 4 * c);
                    acc[c] += d * d;
                }
                continue;
            }
            const std::size_t h = a.clu[j];
            const double* out = a.out + h * W;
            const double* in = a.in + h * W;
            const double x = a.rowM[j], y = a.colM[j];
#pragma GCC unroll 4
            for (int c = 0; c < C; ++c) {
                const Lanes d = x - *reinterpret_cast<const LanesU*>(out + 4 * c);
                acc[c] += d * d;
                const Lanes e = y - *reinterpret_cast<const LanesU*>(in + 4 * c);
                acc[c] += e * e;
            }
            continue;
        }
        const double* cellM = a.rowM + j * R;
        const double* cellW = a.rowW + j * R;
        if (j == a.i) {
            if (a.diagonale == Ignore) continue;
            for (std::size_t l = 0; l < R; ++l) {
                const double x = cellM[l], w = cellW[l];
                const double* mean = a.diagonal + l * W;
#pragma GCC unroll 4
                for (int c = 0; c < C; ++c) {
                    const Lanes d = x - *reinterpret_cast<const LanesU*>(mean + 4 * c);
                    acc[c] += w * (d * d);
                }
            }
            continue;
        }
        const std::size_t h = a.clu[j];
        const double* out = a.out + h * R * W;
        const double* in = a.in + h * R * W;
        for (std::size_t l = 0; l < R; ++l) {
            const double x = cellM[l], w = cellW[l];
            const double y = a.colM[l * a.nn + j], u = a.colW[l * a.nn + j];
#pragma GCC unroll 4
            for (int c = 0; c < C; ++c) {
                const Lanes d = x - *reinterpret_cast<const LanesU*>(out + l * W + 4 * c);
                acc[c] += w * (d * d);
                const Lanes e = y - *reinterpret_cast<const LanesU*>(in + l * W + 4 * c);
                acc[c] += u * (e * e);
            }
        }
    }
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) std::memcpy(costs + 4 * c, &acc[c], sizeof(Lanes));
}

template <int C, bool UnitWeights>
inline void laneCostsBase(const UnitTerms& a, double* costs) {
    laneCostsBody<C, UnitWeights>(a, costs);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// The same kernel with 256-bit AVX registers, chosen at run time; no FMA,
// so each lane still rounds every product and every sum on its own.
template <int C, bool UnitWeights>
__attribute__((target("avx"))) inline void laneCostsAvx(const UnitTerms& a, double* costs) {
    laneCostsBody<C, UnitWeights>(a, costs);
}
inline bool haveAvx() {
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
}
#endif

}  // namespace detail

typedef void (*LaneKernel)(const UnitTerms&, double*);

namespace detail {

template <int C, bool UnitWeights>
inline LaneKernel pickLanes() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    if (haveAvx()) return laneCostsAvx<C, UnitWeights>;
#endif
    return laneCostsBase<C, UnitWeights>;
}

template <bool UnitWeights>
inline LaneKernel pickLanes(int c) {
    switch (c) {
    case 1: return pickLanes<1, UnitWeights>();
    case 2: return pickLanes<2, UnitWeights>();
    case 3: return pickLanes<3, UnitWeights>();
    default: return pickLanes<4, UnitWeights>();
    }
}

}  // namespace detail

// The kernel for 4 * c candidates, c from 1 to 4 (sixteen at most per call).
inline LaneKernel laneKernel(int c, bool unitWeights) {
    return unitWeights ? detail::pickLanes<true>(c) : detail::pickLanes<false>(c);
}

// True when the unit-weight kernel applies: one relation, every weight 1.
inline bool unitWeightsOneRelation(const double* W, std::size_t N, std::size_t R) {
    if (R != 1) return false;
    for (std::size_t k = 0; k < N * N; ++k) {
        if (W[k] != 1.0) return false;
    }
    return true;
}

}  // namespace vellorin

#endif
