// Shared types and declarations of the Vellorin native library.
//
// Layout: a network M is an N x N x R cube (row unit, column unit, relation);
// units and groups are numbered from 0, mode by mode.  IM is the K x K x R
// cube of block means, diagonalMeans the K x R matrix of diagonal means.
#ifndef VELLORIN_H
#define VELLORIN_H

#include <RcppArmadillo.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// How a unit's tie with itself (a diagonal cell) is treated.
enum Diagonale : int { Same = 0, Ignore = 1, Seperate = 2 };

// How lower and upper bounds act on block means.
enum BorderType : int { None = 0, Inside = 1, Outside = 2 };

Diagonale getDiagonale(const std::string& text);
BorderType getBorderType(const std::string& text);
std::ostream& operator<<(std::ostream& stream, const Diagonale& diagonale);

// A pair of bound arrays of one shape: a cube (K x K x R, bounds on block
// means) or a matrix (K x R, bounds on diagonal means).
template <typename Array>
class Borders {
public:
    Array lower;
    Array upper;

    Borders() {}
    Borders(const Array& lowerBounds, const Array& upperBounds)
        : lower(lowerBounds), upper(upperBounds) {}

    // Free bounds (minus and plus infinity) of the given cube shape.
    Borders(std::uint64_t nRows, std::uint64_t nCols, std::uint64_t nSlices)
        : lower(nRows, nCols, nSlices), upper(nRows, nCols, nSlices) {
        lower.fill(R_NegInf);
        upper.fill(R_PosInf);
    }

    // Free bounds of the given matrix shape.
    Borders(std::uint64_t nRows, std::uint64_t nCols)
        : lower(nRows, nCols), upper(nRows, nCols) {
        lower.fill(R_NegInf);
        upper.fill(R_PosInf);
    }

    // Unchecked reads; the bounds set-up guarantees the shapes.
    double getLowerAt(std::uint64_t i, std::uint64_t j, std::uint64_t l) const {
        return lower.at(i, j, l);
    }
    double getUpperAt(std::uint64_t i, std::uint64_t j, std::uint64_t l) const {
        return upper.at(i, j, l);
    }
};

typedef Borders<arma::cube> CubeBorders;
typedef Borders<arma::mat> MatBorders;

// R's coercion of a numeric argument to another type (int to double, double
// to int, ...).  It may warn, and under options(warn = 2) or a tryCatch() on
// warnings R then leaves by a long jump that would skip the destructors of
// the values converted so far, leaking them and Rcpp's protection of them.
// Run under R's unwind protection, the jump becomes a C++ exception that
// releases everything before R carries on.  Objects of the wanted type and
// objects that cannot be coerced are returned as they are.
SEXP coerceArgument(SEXP x, SEXPTYPE type);

// A cube that views the storage of an R numeric array (rule of the R
// interface: logical, integer, complex and raw arrays are coerced to double
// first).  The R vector stays protected for as long as this object lives, so
// the view never dangles.  Arrays over 2^32 - 1 elements are refused before
// any cube is built on them.
class CubeView {
public:
    explicit CubeView(SEXP x);
    const arma::cube& get() const { return cube; }
    operator const arma::cube&() const { return cube; }

private:
    Rcpp::NumericVector data;
    arma::cube cube;
};

// Model settings.
void checkInputBorders(const Diagonale& diagonal,
                       const Rcpp::Nullable<arma::cube>& bordersMatLower,
                       const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                       const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                       const Rcpp::Nullable<arma::mat>& bordersSeperateUpper);

void setupBorders(Diagonale diagonal, BorderType borderType, int nClusters,
                  const arma::cube& M,
                  const Rcpp::Nullable<arma::cube>& bordersMatLower,
                  const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                  const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                  const Rcpp::Nullable<arma::mat>& bordersSeperateUpper,
                  CubeBorders& bordersMat, MatBorders& bordersSeperate);

// Integer helpers with R's NA semantics: a sum or a running sum that meets an
// NA, or leaves the range of int, is NA.
int sumCounts(const Rcpp::IntegerVector& counts);
Rcpp::IntegerVector cumulativeCounts(const Rcpp::IntegerVector& counts);

// Block statistics.
double meanMatrix(const arma::mat& x);
arma::mat relationsMeans(const arma::cube& M,
                         const Rcpp::IntegerVector& nUnitsInModes);

// The mode of each group's first unit (units placed in modes by position,
// by the counts of units per mode); -1 for a group without units within the
// modes.
std::vector<int> groupModesFromUnits(const Rcpp::IntegerVector& clu, arma::uword nUnits,
                                     arma::uword nClusters,
                                     const Rcpp::IntegerVector& modeCounts);

void meansByBlocks(const arma::cube& M, arma::cube& IM,
                   const Rcpp::IntegerVector& clu, int nClusters,
                   arma::mat& diagonalMeans, const arma::mat& relMeans,
                   const Rcpp::IntegerVector& modeCounts, BorderType borderType,
                   const CubeBorders& bordersMat,
                   const MatBorders& bordersSeperate, Diagonale diagonale);

double criterialFunction(const arma::cube& M, const Rcpp::IntegerVector& clu,
                         const arma::cube& weights, const arma::cube& IM,
                         const arma::mat& diagonalMeans, Diagonale diagonale);

// Operations.
int belongsTo(const int& value, const Rcpp::IntegerVector& bounds);

void setGroups(const arma::cube& M, Rcpp::IntegerVector& clu,
               const arma::cube& weights, const arma::cube& IM,
               const Rcpp::IntegerVector& nClustersInModes,
               const Rcpp::IntegerVector& nUnitsInModes,
               const arma::mat& diagonalMeans, Diagonale diagonal);

Rcpp::List tarvex(const arma::cube& M, const Rcpp::IntegerVector& clu,
                  const arma::cube& weights,
                  const Rcpp::IntegerVector& nUnitsInModes,
                  const Rcpp::IntegerVector& nClustersInModes,
                  const std::string& diagonal, const std::string& borderType,
                  const Rcpp::Nullable<arma::cube>& bordersMatLower,
                  const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                  const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                  const Rcpp::Nullable<arma::mat>& bordersSeperateUpper);

Rcpp::List meanByBlocks(const arma::cube& M, const Rcpp::IntegerVector& clu,
                        int nClusters, const Rcpp::IntegerVector& nUnitsInModes,
                        std::string diagonal, const std::string& borderType,
                        const Rcpp::Nullable<arma::cube>& bordersMatLower,
                        const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                        const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                        const Rcpp::Nullable<arma::mat>& bordersSeperateUpper);

double critFunction(const arma::cube& M, const Rcpp::IntegerVector& clu,
                    const arma::cube& weights, int nClusters,
                    const Rcpp::IntegerVector& nUnitsInModes,
                    const std::string& diagonal, const std::string& borderType,
                    const Rcpp::Nullable<arma::cube>& bordersMatLower,
                    const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                    const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                    const Rcpp::Nullable<arma::mat>& bordersSeperateUpper);

#endif
