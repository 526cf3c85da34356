// Operations: the reassignment sweep with its repair of empty groups, the
// optimisation loop, and the two evaluation operations.
#include "vellorin.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <vector>

namespace {

// Start of the best cost and of the best criterion: the largest finite double.
const double largestCost = DBL_MAX;

// The first index of mode m in a vector of running bounds without the
// leading zero.
int firstOf(R_xlen_t m, const Rcpp::IntegerVector& bounds) {
    return m == 0 ? 0 : bounds(m - 1);
}

// Cost of putting unit i into group g: the part of the criterion in which
// unit i's row and column take part, with the block means held fixed.
double unitCost(const arma::cube& M, const Rcpp::IntegerVector& clu,
                const arma::cube& weights, const arma::cube& IM,
                const arma::mat& diagonalMeans, Diagonale diagonal,
                arma::uword i, int g) {
    const arma::uword N = clu.size();
    double cost = 0.0;
    for (arma::uword j = 0; j < N; ++j) {
        const int cj = clu(j);
        for (arma::uword l = 0; l < M.n_slices; ++l) {
            if (j != i) {
                const double out = M(i, j, l) - IM(g, cj, l);
                cost += weights(i, j, l) * (out * out);
                const double in = M(j, i, l) - IM(cj, g, l);
                cost += weights(j, i, l) * (in * in);
            } else if (diagonal == 0) {
                const double d = M(i, i, l) - IM(g, g, l);
                cost += weights(i, i, l) * (d * d);
            } else if (diagonal == 2) {
                const double d = M(i, i, l) - diagonalMeans(g, l);
                cost += weights(i, i, l) * (d * d);
            }
        }
    }
    return cost;
}

// Fills each group that the sweep left empty with the unit of its mode that
// fitted worst, never emptying another group.  A unit that cannot give up
// its place is marked with cost -1 and passed over for that group; when no
// unit of the mode can move, the group cannot be filled and the call fails
// instead of searching for ever.
void repairEmptyGroups(Rcpp::IntegerVector& clu,
                       const Rcpp::IntegerVector& nUnitsInModes,
                       const Rcpp::IntegerVector& groupBounds,
                       Rcpp::NumericVector& unitCosts,
                       Rcpp::IntegerVector& groupSizes) {
    const Rcpp::IntegerVector unitBounds = cumulativeCounts(nUnitsInModes);
    std::vector<char> passedOver(unitCosts.size(), 0);
    for (R_xlen_t m = 0; m < nUnitsInModes.size(); ++m) {
        const std::int64_t firstUnit = firstOf(m, unitBounds);
        const std::int64_t endUnit = unitBounds(m);
        const int firstGroup = firstOf(m, groupBounds);
        const int endGroup = groupBounds(m);
        if (endGroup <= firstGroup) continue;
        for (int g = firstGroup; g < endGroup; ++g) {
            std::fill(passedOver.begin(), passedOver.end(), 0);
            while (groupSizes(g) == 0) {
                std::int64_t pick = -1;
                for (std::int64_t u = firstUnit; u < endUnit; ++u) {
                    const double cost = unitCosts(u);  // checked: u lies in the costs
                    if (passedOver[u]) continue;
                    if (pick < 0 || cost > unitCosts(pick)) pick = u;
                }
                if (pick < 0) {
                    Rcpp::stop("Cannot fill empty group %i of mode %i (both counted "
                               "from 0): no unit of the mode can leave its group "
                               "without emptying it; a mode needs at least as many "
                               "units as groups",
                               g, static_cast<int>(m));
                }
                const int from = clu(pick);
                if (groupSizes(from) > 1) {
                    groupSizes(from) -= 1;
                    groupSizes(g) += 1;
                    clu(pick) = g;
                    unitCosts(pick) = 0.0;
                } else {
                    unitCosts(pick) = -1.0;
                    passedOver[pick] = 1;
                }
            }
        }
    }
}

}  // namespace

int belongsTo(const int& value, const Rcpp::IntegerVector& bounds) {
    for (R_xlen_t j = 0; j < bounds.size(); ++j) {
        if (value < bounds(j)) return static_cast<int>(j);
    }
    return sumCounts(bounds);
}

void setGroups(const arma::cube& M, Rcpp::IntegerVector& clu,
               const arma::cube& weights, const arma::cube& IM,
               const Rcpp::IntegerVector& nClustersInModes,
               const Rcpp::IntegerVector& nUnitsInModes,
               const arma::mat& diagonalMeans, Diagonale diagonal) {
    const Rcpp::IntegerVector groupBounds = cumulativeCounts(nClustersInModes);
    const int nClusters = sumCounts(nClustersInModes);
    const R_xlen_t N = clu.size();
    Rcpp::NumericVector unitCosts(N, 0.0);
    Rcpp::IntegerVector groupSizes(nClusters > 0 ? nClusters : 0, 0);

    for (R_xlen_t i = 0; i < N; ++i) {
        const R_xlen_t m = belongsTo(clu(i), groupBounds);
        const int endGroup = groupBounds(m);
        const int firstGroup = firstOf(m, groupBounds);
        // A unit for which no candidate has a usable cost (every cost NaN or
        // infinite) stays where it is.
        int choice = clu(i);
        double best = largestCost;
        for (int g = firstGroup; g < endGroup; ++g) {
            const double cost = unitCost(M, clu, weights, IM, diagonalMeans, diagonal, i, g);
            if (cost < best) {
                best = cost;
                choice = g;
            }
        }
        clu(i) = choice;
        unitCosts(i) = best;
        groupSizes(choice) += 1;
    }

    repairEmptyGroups(clu, nUnitsInModes, groupBounds, unitCosts, groupSizes);
}

Rcpp::List tarvex(const arma::cube& M, const Rcpp::IntegerVector& clu,
                  const arma::cube& weights,
                  const Rcpp::IntegerVector& nUnitsInModes,
                  const Rcpp::IntegerVector& nClustersInModes,
                  const std::string& diagonal, const std::string& borderType,
                  const Rcpp::Nullable<arma::cube>& bordersMatLower,
                  const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                  const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                  const Rcpp::Nullable<arma::mat>& bordersSeperateUpper) {
    const Diagonale diagonale = getDiagonale(diagonal);
    const BorderType border = getBorderType(borderType);
    const int nClusters = sumCounts(nClustersInModes);

    CubeBorders bordersMat;
    MatBorders bordersSeperate;
    setupBorders(diagonale, border, nClusters, M, bordersMatLower, bordersMatUpper,
                 bordersSeperateLower, bordersSeperateUpper, bordersMat, bordersSeperate);
    const arma::mat relMeans = relationsMeans(M, nUnitsInModes);

    arma::cube IM;
    arma::mat diagonalMeans;
    meansByBlocks(M, IM, clu, nClusters, diagonalMeans, relMeans, nUnitsInModes,
                  border, bordersMat, bordersSeperate, diagonale);

    Rcpp::IntegerVector work = Rcpp::clone(clu);
    setGroups(M, work, weights, IM, nClustersInModes, nUnitsInModes, diagonalMeans, diagonale);
    Rcpp::IntegerVector bestClu(0);
    meansByBlocks(M, IM, work, nClusters, diagonalMeans, relMeans, nUnitsInModes,
                  border, bordersMat, bordersSeperate, diagonale);
    double current = criterialFunction(M, work, weights, IM, diagonalMeans, diagonale);
    double best = largestCost;

    while (best > current) {
        bestClu = Rcpp::clone(work);
        setGroups(M, work, weights, IM, nClustersInModes, nUnitsInModes, diagonalMeans, diagonale);
        meansByBlocks(M, IM, work, nClusters, diagonalMeans, relMeans, nUnitsInModes,
                      border, bordersMat, bordersSeperate, diagonale);
        best = current;
        current = criterialFunction(M, work, weights, IM, diagonalMeans, diagonale);
    }

    return Rcpp::List::create(Rcpp::Named("bestCf") = best,
                              Rcpp::Named("bestClu") = bestClu,
                              Rcpp::Named("IM") = IM);
}

Rcpp::List meanByBlocks(const arma::cube& M, const Rcpp::IntegerVector& clu,
                        int nClusters, const Rcpp::IntegerVector& nUnitsInModes,
                        std::string diagonal, const std::string& borderType,
                        const Rcpp::Nullable<arma::cube>& bordersMatLower,
                        const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                        const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                        const Rcpp::Nullable<arma::mat>& bordersSeperateUpper) {
    const Diagonale diagonale = getDiagonale(diagonal);
    const BorderType border = getBorderType(borderType);
    CubeBorders bordersMat;
    MatBorders bordersSeperate;
    setupBorders(diagonale, border, nClusters, M, bordersMatLower, bordersMatUpper,
                 bordersSeperateLower, bordersSeperateUpper, bordersMat, bordersSeperate);

    arma::mat diagonalMeans;
    arma::cube IM;
    const arma::mat relMeans = relationsMeans(M, nUnitsInModes);
    meansByBlocks(M, IM, clu, nClusters, diagonalMeans, relMeans, nUnitsInModes,
                  border, bordersMat, bordersSeperate, diagonale);

    if (diagonalMeans.n_elem > 0) {
        return Rcpp::List::create(Rcpp::Named("meansByBlocs") = IM,
                                  Rcpp::Named("meansByCluDiag") = diagonalMeans);
    }
    return Rcpp::List::create(Rcpp::Named("meansByBlocs") = IM);
}

double critFunction(const arma::cube& M, const Rcpp::IntegerVector& clu,
                    const arma::cube& weights, int nClusters,
                    const Rcpp::IntegerVector& nUnitsInModes,
                    const std::string& diagonal, const std::string& borderType,
                    const Rcpp::Nullable<arma::cube>& bordersMatLower,
                    const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                    const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                    const Rcpp::Nullable<arma::mat>& bordersSeperateUpper) {
    const Diagonale diagonale = getDiagonale(diagonal);
    const BorderType border = getBorderType(borderType);
    CubeBorders bordersMat;
    MatBorders bordersSeperate;
    setupBorders(diagonale, border, nClusters, M, bordersMatLower, bordersMatUpper,
                 bordersSeperateLower, bordersSeperateUpper, bordersMat, bordersSeperate);

    arma::mat diagonalMeans;
    arma::cube IM;
    const arma::mat relMeans = relationsMeans(M, nUnitsInModes);
    meansByBlocks(M, IM, clu, nClusters, diagonalMeans, relMeans, nUnitsInModes,
                  border, bordersMat, bordersSeperate, diagonale);
    return criterialFunction(M, clu, weights, IM, diagonalMeans, diagonale);
}
