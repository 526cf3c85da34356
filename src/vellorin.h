// Shared types and declarations of the Vellorin native library.
//
// Layout: a network M is an N x N x R cube (row unit, column unit, relation);
// units and groups are numbered from 0, mode by mode.  IM is the K x K x R
// cube of block means, diagonalMeans the K x R matrix of diagonal means.
#ifndef VELLORIN_H
#define VELLORIN_H

#include <RcppArmadillo.h>
#include <vellorin/options.h>

#include <cstdint>
#include <limits>
#include <string>

// The option enumerations are the kernels' own, so that every kernel set
// reads the same values.
using vellorin::BorderType;
using vellorin::Diagonale;
using vellorin::Ignore;
using vellorin::Inside;
using vellorin::None;
using vellorin::Outside;
using vellorin::Same;
using vellorin::Seperate;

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
        lower.fill(-std::numeric_limits<double>::infinity());
        upper.fill(std::numeric_limits<double>::infinity());
    }

    // Free bounds of the given matrix shape.
    Borders(std::uint64_t nRows, std::uint64_t nCols)
        : lower(nRows, nCols), upper(nRows, nCols) {
        lower.fill(-std::numeric_limits<double>::infinity());
        upper.fill(std::numeric_limits<double>::infinity());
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

// What every operation starts from: the parsed options, the total number of
// groups and the bounds (free bounds under border type None).
struct CallSettings {
    Diagonale diagonale = Same;
    BorderType borderType = None;
    int nClusters = 0;
    CubeBorders bordersMat;
    MatBorders bordersSeperate;
};

// Model settings.
Diagonale getDiagonale(const std::string& text);
BorderType getBorderType(const std::string& text);
void checkClusterCount(int nClusters, arma::uword nUnits, arma::uword nRelations);
void checkInputBorders(const Diagonale& diagonale,
                       const Rcpp::Nullable<arma::cube>& bordersMatLower,
                       const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                       const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                       const Rcpp::Nullable<arma::mat>& bordersSeperateUpper);
MatBorders seperateBorders(const arma::mat& lower, const arma::mat& upper, int nClusters,
                           arma::uword nRelations);
CubeBorders blockBorders(const arma::cube& lower, const arma::cube& upper, int nClusters,
                         arma::uword nRelations);
void freeBorders(CallSettings& settings, arma::uword nRelations);

// Network layout.  Integer helpers with R's NA semantics: a sum or a running
// sum that meets an NA, or leaves the range of int, is NA.
int sumCounts(const Rcpp::IntegerVector& counts);
Rcpp::IntegerVector cumulativeCounts(const Rcpp::IntegerVector& counts);

// Block statistics.
arma::mat relationsMeans(const arma::cube& M, const Rcpp::IntegerVector& nUnitsInModes);

void meansByBlocks(const arma::cube& M, arma::cube& IM, const Rcpp::IntegerVector& clu,
                   int nClusters, arma::mat& diagonalMeans, const arma::mat& relMeans,
                   const Rcpp::IntegerVector& modeCounts, BorderType borderType,
                   const CubeBorders& bordersMat, const MatBorders& bordersSeperate,
                   Diagonale diagonale);

double criterialFunction(const arma::cube& M, const Rcpp::IntegerVector& clu,
                         const arma::cube& weights, const arma::cube& IM,
                         const arma::mat& diagonalMeans, Diagonale diagonale);

// Operations, on converted values.
struct Fit {
    double bestCf;
    Rcpp::IntegerVector bestClu;
    arma::cube IM;
};

struct PartitionMeans {
    arma::cube IM;
    arma::mat diagonalMeans;
};

void setGroups(const arma::cube& M, Rcpp::IntegerVector& clu, const arma::cube& weights,
               const arma::cube& IM, const Rcpp::IntegerVector& nClustersInModes,
               const Rcpp::IntegerVector& nUnitsInModes, const arma::mat& diagonalMeans,
               Diagonale diagonale);

Fit optimisePartition(const arma::cube& M, const Rcpp::IntegerVector& clu,
                      const arma::cube& weights, const Rcpp::IntegerVector& nUnitsInModes,
                      const Rcpp::IntegerVector& nClustersInModes, const CallSettings& settings);

PartitionMeans partitionMeans(const arma::cube& M, const Rcpp::IntegerVector& clu,
                              const Rcpp::IntegerVector& nUnitsInModes,
                              const CallSettings& settings);

double partitionCriterion(const arma::cube& M, const Rcpp::IntegerVector& clu,
                          const arma::cube& weights, const Rcpp::IntegerVector& nUnitsInModes,
                          const CallSettings& settings);

// The three routines as R calls them (defined with their wrappers).
Rcpp::List tarvex(const arma::cube& M, const Rcpp::IntegerVector& clu,
                  const arma::cube& weights, const Rcpp::IntegerVector& nUnitsInModes,
                  const Rcpp::IntegerVector& nClustersInModes, const std::string& diagonal,
                  const std::string& borderType,
                  const Rcpp::Nullable<arma::cube>& bordersMatLower,
                  const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                  const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                  const Rcpp::Nullable<arma::mat>& bordersSeperateUpper);

Rcpp::List meanByBlocks(const arma::cube& M, const Rcpp::IntegerVector& clu, int nClusters,
                        const Rcpp::IntegerVector& nUnitsInModes, std::string diagonal,
                        const std::string& borderType,
                        const Rcpp::Nullable<arma::cube>& bordersMatLower,
                        const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                        const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                        const Rcpp::Nullable<arma::mat>& bordersSeperateUpper);

double critFunction(const arma::cube& M, const Rcpp::IntegerVector& clu,
                    const arma::cube& weights, int nClusters,
                    const Rcpp::IntegerVector& nUnitsInModes, const std::string& diagonal,
                    const std::string& borderType,
                    const Rcpp::Nullable<arma::cube>& bordersMatLower,
                    const Rcpp::Nullable<arma::cube>& bordersMatUpper,
                    const Rcpp::Nullable<arma::mat>& bordersSeperateLower,
                    const Rcpp::Nullable<arma::mat>& bordersSeperateUpper);

#endif
