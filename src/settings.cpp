// Model settings: the diagonal and border options, and the bounds on block
// means that every operation builds before it computes any mean.
#include "vellorin.h"

#include <algorithm>

namespace {

// Largest K x K x R block-means array (128 MB) allowed when K exceeds the
// units: such a call fails in the mode walk anyway once K passes N + 1, so
// it should not first allocate several of these arrays.
const double maxSpareElements = 16777216.0;

// Refuses a bound array whose shape differs from the one the block means
// read it with, so that no unchecked read leaves the array.
void checkBoundShape(const char* name, arma::uword rows, arma::uword cols,
                     arma::uword slices, arma::uword wantRows,
                     arma::uword wantCols, arma::uword wantSlices) {
    if (rows != wantRows || cols != wantCols || slices != wantSlices) {
        Rcpp::stop("Invalid argument: %s is %u x %u x %u but must be "
                   "nClusters x nClusters x relations (%u x %u x %u)",
                   name, rows, cols, slices, wantRows, wantCols, wantSlices);
    }
}

void checkBoundShape(const char* name, arma::uword rows, arma::uword cols,
                     arma::uword wantRows, arma::uword wantCols) {
    if (rows != wantRows || cols != wantCols) {
        Rcpp::stop("Invalid argument: %s is %u x %u but must be "
                   "nClusters x relations (%u x %u)",
                   name, rows, cols, wantRows, wantCols);
    }
}

}  // namespace

Diagonale getDiagonale(const std::string& text) {
    Diagonale diagonale;
    if (vellorin::diagonaleFromWord(text, diagonale)) return diagonale;
    Rcpp::stop("Unknow diagonal parameter\nOptions are: [ same, ignore, seperate ]\n");
}

BorderType getBorderType(const std::string& text) {
    BorderType borderType;
    if (vellorin::borderTypeFromWord(text, borderType)) return borderType;
    Rcpp::stop("Unknown border type\nOptions are: [ none, inside, outside ]\n");
}

void checkClusterCount(int nClusters, arma::uword nUnits, arma::uword nRelations) {
    // A negative total (an NA count included) would size every array of the
    // call as some four billion groups.
    if (nClusters == NA_INTEGER) {
        Rcpp::stop("Invalid argument: the number of clusters is NA");
    }
    if (nClusters < 0) {
        Rcpp::stop("Invalid argument: the number of clusters must not be "
                   "negative (got %i)",
                   nClusters);
    }
    // Groups beyond the number of units are necessarily empty; a count far
    // beyond it is a mistake whose K x K x R arrays could exhaust memory.
    // Without relations the network has no cells and any number of units,
    // but the optimisation still keeps a size per group and tries every
    // group for every unit, so the count is bounded as for one relation.
    const double K = nClusters;
    if ((static_cast<arma::uword>(nClusters) > nUnits || nRelations == 0) &&
        K * K * double(std::max<arma::uword>(nRelations, 1)) > maxSpareElements) {
        Rcpp::stop("Invalid argument: %i clusters for %u units; the block "
                   "means of so many empty groups would not fit in memory",
                   nClusters, nUnits);
    }
}

void checkInputBorders(const Diagonale& diagonale,
                       const Rcpp::Nullable<arma::cube>& bordersMatLower,
                       const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                       const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                       const Rcpp::Nullable<arma::mat>& bordersSeperateUpper) {
    if (bordersMatLower.isNull()) Rcpp::stop("Invalid argument: bordersMatLower is null");
    if (bordersMatUpper.isNull()) Rcpp::stop("Invalid argument: bordersMatUpper is null");
    if (diagonale != Seperate) return;
    if (bordersSeperateLower.isNull()) Rcpp::stop("Invalid argument: bordersSeperateLower is null");
    if (bordersSeperateUpper.isNull()) Rcpp::stop("Invalid argument: bordersSeperateUpper is null");
}

MatBorders seperateBorders(const arma::mat& lower, const arma::mat& upper, int nClusters,
                           arma::uword nRelations) {
    const arma::uword K = static_cast<arma::uword>(nClusters);
    checkBoundShape("bordersSeperateLower", lower.n_rows, lower.n_cols, K, nRelations);
    checkBoundShape("bordersSeperateUpper", upper.n_rows, upper.n_cols, K, nRelations);
    return MatBorders(lower, upper);
}

CubeBorders blockBorders(const arma::cube& lower, const arma::cube& upper, int nClusters,
                         arma::uword nRelations) {
    const arma::uword K = static_cast<arma::uword>(nClusters);
    checkBoundShape("bordersMatLower", lower.n_rows, lower.n_cols, lower.n_slices, K, K,
                    nRelations);
    checkBoundShape("bordersMatUpper", upper.n_rows, upper.n_cols, upper.n_slices, K, K,
                    nRelations);
    return CubeBorders(lower, upper);
}

void freeBorders(CallSettings& settings, arma::uword nRelations) {
    const arma::uword K = static_cast<arma::uword>(settings.nClusters);
    if (settings.diagonale == Seperate) settings.bordersSeperate = MatBorders(K, nRelations);
    settings.bordersMat = CubeBorders(K, K, nRelations);
}
