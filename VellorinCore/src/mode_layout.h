// The mode layout of a dense call from its checked counts: the units and
// groups of each mode, with a partition whose groups lie in their modes.
#ifndef VELLORINCORE_MODE_LAYOUT_H
#define VELLORINCORE_MODE_LAYOUT_H

#include <Rcpp.h>

#include <cstddef>

#include <vellorin/layout.h>

namespace vellorincore {

inline vellorin::ModeLayout denseLayout(std::size_t N, std::size_t R, const int* unitCounts, std::size_t nModes,
                                        const int* groupCounts, int K, const int* clu) {
    vellorin::CallShape s;
    s.rows = s.cols = N;
    s.relations = R;
    s.clu = clu;
    s.cluLength = N;
    s.nClusters = K;
    s.unitCounts = unitCounts;
    s.nModes = nModes;
    s.groupCounts = groupCounts;
    s.nGroupCounts = nModes;
    vellorin::ModeLayout layout;
    if (!vellorin::regularLayout(s, layout)) Rcpp::stop("the modes and groups do not fit 'network'");
    return layout;
}

}  // namespace vellorincore

#endif
