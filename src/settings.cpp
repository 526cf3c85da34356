// Model settings: the diagonal and border options, and the bounds on block
// means that every operation builds before it computes any mean.
#include "vellorin.h"

#include <algorithm>
#include <cctype>
#include <climits>

namespace {

// Largest K x K x R block-means array (128 MB) allowed when K exceeds the
// units: such a call fails in the mode walk anyway once K passes N + 1, so
// it should not first allocate several of these arrays.
const double maxSpareElements = 16777216.0;

std::string lowerCase(const std::string& text) {
    std::string copy(text);
    for (char& c : copy) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return copy;
}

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

arma::mat asBoundMatrix(const Rcpp::Nullable<arma::mat>& bound) {
    SEXP x = bound.get();
    // Only a two-dimensional array is coerced first; anything else keeps
    // Rcpp's "Not a matrix." error.
    SEXP dims = Rf_getAttrib(x, R_DimSymbol);
    if (Rf_isNull(dims) || Rf_xlength(dims) != 2) return Rcpp::as<arma::mat>(x);
    Rcpp::Shield<SEXP> y(coerceArgument(x, REALSXP));
    return Rcpp::as<arma::mat>(y);
}

}  // namespace

Diagonale getDiagonale(const std::string& text) {
    const std::string word = lowerCase(text);
    if (word == "ignore") return Ignore;
    if (word == "same") return Same;
    if (word == "seperate") return Seperate;
    Rcpp::stop("Unknow diagonal parameter\nOptions are: [ same, ignore, seperate ]\n");
}

BorderType getBorderType(const std::string& text) {
    const std::string word = lowerCase(text);
    if (word == "none") return None;
    if (word == "inside") return Inside;
    if (word == "outside") return Outside;
    Rcpp::stop("Unknown border type\nOptions are: [ none, inside, outside ]\n");
}

std::ostream& operator<<(std::ostream& stream, const Diagonale& diagonale) {
    switch (diagonale) {
    case Same: stream << "Same"; break;
    case Ignore: stream << "Ignore"; break;
    case Seperate: stream << "Seperate"; break;
    default: break;
    }
    return stream;
}

int sumCounts(const Rcpp::IntegerVector& counts) {
    long long total = 0;
    for (R_xlen_t i = 0; i < counts.size(); ++i) {
        if (counts[i] == NA_INTEGER) return NA_INTEGER;
        total += counts[i];
        if (total > INT_MAX || total <= INT_MIN) return NA_INTEGER;
    }
    return static_cast<int>(total);
}

Rcpp::IntegerVector cumulativeCounts(const Rcpp::IntegerVector& counts) {
    const R_xlen_t n = counts.size();
    Rcpp::IntegerVector result(n, NA_INTEGER);
    long long running = 0;
    for (R_xlen_t i = 0; i < n; ++i) {
        if (counts[i] == NA_INTEGER) break;
        running += counts[i];
        if (running > INT_MAX || running <= INT_MIN) break;
        result[i] = static_cast<int>(running);
    }
    return result;
}

void checkInputBorders(const Diagonale& diagonal,
                       const Rcpp::Nullable<arma::cube>& bordersMatLower,
                       const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                       const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                       const Rcpp::Nullable<arma::mat>& bordersSeperateUpper) {
    if (bordersMatLower.isNull()) Rcpp::stop("Invalid argument: bordersMatLower is null");
    if (bordersMatUpper.isNull()) Rcpp::stop("Invalid argument: bordersMatUpper is null");
    if (diagonal != 2) return;
    if (bordersSeperateLower.isNull()) Rcpp::stop("Invalid argument: bordersSeperateLower is null");
    if (bordersSeperateUpper.isNull()) Rcpp::stop("Invalid argument: bordersSeperateUpper is null");
}

void setupBorders(Diagonale diagonal, BorderType borderType, int nClusters,
                  const arma::cube& M,
                  const Rcpp::Nullable<arma::cube>& bordersMatLower,
                  const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                  const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                  const Rcpp::Nullable<arma::mat>& bordersSeperateUpper,
                  CubeBorders& bordersMat, MatBorders& bordersSeperate) {
    // A negative total (an NA count included) would size every array below
    // as some four billion groups.
    if (nClusters == NA_INTEGER) {
        Rcpp::stop("Invalid argument: the number of clusters is NA");
    }
    if (nClusters < 0) {
        Rcpp::stop("Invalid argument: the number of clusters must not be "
                   "negative (got %i)",
                   nClusters);
    }
    const arma::uword K = static_cast<arma::uword>(nClusters);
    const arma::uword R = M.n_slices;
    // Groups beyond the number of units are necessarily empty; a count far
    // beyond it is a mistake whose K x K x R arrays could exhaust memory.
    // Without relations the network has no cells and any number of units,
    // but the optimisation still keeps a size per group and tries every
    // group for every unit, so the count is bounded as for one relation.
    if ((K > M.n_rows || R == 0) &&
        double(K) * double(K) * double(std::max<arma::uword>(R, 1)) > maxSpareElements) {
        Rcpp::stop("Invalid argument: %i clusters for %u units; the block "
                   "means of so many empty groups would not fit in memory",
                   nClusters, M.n_rows);
    }
    bordersMat = CubeBorders();
    bordersSeperate = MatBorders();
    if (borderType != None) {
        checkInputBorders(diagonal, bordersMatLower, bordersMatUpper,
                          bordersSeperateLower, bordersSeperateUpper);
        if (diagonal == 2) {
            const arma::mat upper = asBoundMatrix(bordersSeperateUpper);
            const arma::mat lower = asBoundMatrix(bordersSeperateLower);
            checkBoundShape("bordersSeperateLower", lower.n_rows, lower.n_cols, K, R);
            checkBoundShape("bordersSeperateUpper", upper.n_rows, upper.n_cols, K, R);
            bordersSeperate = MatBorders(lower, upper);
        }
        const CubeView upper(bordersMatUpper.get());
        const CubeView lower(bordersMatLower.get());
        const arma::cube& lo = lower.get();
        const arma::cube& up = upper.get();
        checkBoundShape("bordersMatLower", lo.n_rows, lo.n_cols, lo.n_slices, K, K, R);
        checkBoundShape("bordersMatUpper", up.n_rows, up.n_cols, up.n_slices, K, K, R);
        bordersMat = CubeBorders(lo, up);
    } else {
        if (diagonal == 2) bordersSeperate = MatBorders(K, R);
        bordersMat = CubeBorders(K, K, R);
    }
}
