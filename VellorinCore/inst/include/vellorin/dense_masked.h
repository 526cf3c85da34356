// The kernel set of the optimisation loop (optimise.h) for a dense network
// with missing cells: a mask of one byte per cell says which cells are
// missing, and the network and weights hold 0 there.  Block means are the
// means of the observed cells; a block with cells but no observed cell, and
// an empty diagonal block under Ignore and Seperate, takes the default mean
// of its row group's mode.  A weight of 0 keeps a missing cell out of the
// criterion and of the sweep's costs, so those are the dense kernels'
// (DenseKernels) unchanged; only the block means differ.  Networks without
// missing cells never use this set, so their fits stay the dense kernels'
// bit for bit.
#ifndef VELLORIN_DENSE_MASKED_H
#define VELLORIN_DENSE_MASKED_H

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "dense.h"

namespace vellorin {

// The missing cells of a dense network: flags (N x N x R, column-major, 1
// for a missing cell) and the default means, one per mode and relation
// (defaults[m + nModes * l]).
struct CellMask {
    const unsigned char* missing = nullptr;
    const double* defaults = nullptr;
    std::size_t nModes = 0;
    double defaultMean(std::size_t m, std::size_t l) const { return defaults[m + nModes * l]; }
};

template <class Host>
class MaskedDenseKernels : public DenseKernels<Host> {
    typedef DenseKernels<Host> Base;

public:
    typedef typename Base::Groups Groups;

    // M and W with 0 in the missing cells.
    MaskedDenseKernels(const double* M, const double* W, const ModeLayout& layout, Diagonale diagonale,
                       const BlockBounds& bounds, const CellMask& mask)
        : Base(M, W, layout, diagonale, bounds), mask_(mask), maskedBounds_(bounds) {}

    MaskedDenseKernels(const DenseRows& rows, const ModeLayout& layout, Diagonale diagonale,
                       const BlockBounds& bounds, const CellMask& mask)
        : Base(rows, layout, diagonale, bounds), mask_(mask), maskedBounds_(bounds) {}

    // The block sums of the dense kernels, divided by the observed cells.
    void blockMeans(const Groups& clu) {
        const ModeLayout& layout = this->layout_;
        const std::size_t N = layout.N, R = layout.R, K = layout.K, KK = K * K;
        const Diagonale diagonale = this->diagonale_;
        const bool seperate = diagonale == Seperate, skipDiagonal = diagonale != Same;
        BlockBounds none;
        denseBlockMeans(this->net_, clu.data(), layout, diagonale, none, this->IM_.data(),
                        this->diagonalMeans_.data(), this->work_, [] { Host::checkInterrupt(); });
        missing_.assign(KK * R, 0.0);
        missingSelf_.assign(seperate ? K * R : 0, 0.0);
        for (std::size_t l = 0; l < R; ++l) {
            for (std::size_t j = 0; j < N; ++j) {
                if (j > 0 && j % rowsPerCheck == 0) Host::checkInterrupt();
                const unsigned char* column = mask_.missing + (l * N + j) * N;
                const std::size_t h = clu(j);
                for (std::size_t i = 0; i < N; ++i) {
                    if (!column[i]) continue;
                    if (i == j) {
                        if (diagonale == Same) missing_[l * KK + h * K + h] += 1.0;
                        else if (seperate) missingSelf_[h * R + l] += 1.0;
                    } else {
                        missing_[(l * K + clu(i)) * K + h] += 1.0;
                    }
                }
            }
        }
        const BlockMeansWork& work = this->work_;
        const std::vector<double>& sizes = work.sizes;
        const std::vector<int> groupMode = diagonalModes(layout, clu.data());
        const BlockBounds& bounds = maskedBounds_;
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (std::size_t l = 0; l < R; ++l) {
            for (std::size_t g = 0; g < K; ++g) {
                const double fill = mask_.defaultMean(groupMode[g], l);
                if (seperate) {
                    const double observed = sizes[g] - missingSelf_[g * R + l];
                    double v = sizes[g] == 0.0 ? nan
                               : observed == 0.0 ? fill : work.diagonalSums[g * R + l] / observed;
                    if (bounds.type != None) {
                        v = applyBounds(v, bounds.diagonalLower[g + l * K], bounds.diagonalUpper[g + l * K],
                                        bounds.type);
                    }
                    this->diagonalMeans_[g + l * K] = v;
                }
                const double* rowSums = work.sums.data() + (l * K + g) * K;
                for (std::size_t h = 0; h < K; ++h) {
                    double count = sizes[g] * sizes[h];
                    if (h == g && skipDiagonal) count -= sizes[g];
                    const double observed = count - missing_[(l * K + g) * K + h];
                    double v;
                    if ((h == g && count == 0.0 && skipDiagonal) || (count > 0.0 && observed == 0.0)) {
                        v = fill;
                    } else {
                        v = rowSums[h] / observed;
                    }
                    const std::size_t at = g + h * K + l * KK;
                    if (bounds.type != None) v = applyBounds(v, bounds.lower[at], bounds.upper[at], bounds.type);
                    this->IM_[at] = v;
                }
            }
        }
    }

private:
    CellMask mask_;
    BlockBounds maskedBounds_;
    std::vector<double> missing_;      // [l][g][h], missing cells of each block
    std::vector<double> missingSelf_;  // [g][l], missing self-ties under Seperate
};

}  // namespace vellorin

#endif
