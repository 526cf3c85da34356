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

#ifndef VELLORIN_CHECKED_ONLY
// Fast path.  Inputs that pass the checks below are read through raw
// pointers with no per-element checks; the kernels keep every sum in the
// order of the checked code, so results are bit for bit the same.  Inputs
// that fail the checks go to the checked code, which raises its own errors.

// Raw view of a network and its weights (N x N x R, column-major) and, when
// present, of their row copies, which store M(i, j, l) and W(i, j, l) by i,
// then j, then l.
struct NetworkView {
    const double* M;
    const double* W;
    const double* rowsM;
    const double* rowsW;
    std::size_t N;
    std::size_t R;
};

// A large working array of doubles, left uninitialised.  Where the system
// offers transparent huge pages it asks for them, which saves most page
// faults on first touch and most TLB misses afterwards.
class WorkArray {
public:
    explicit WorkArray(std::size_t n);
    ~WorkArray();
    WorkArray(const WorkArray&) = delete;
    WorkArray& operator=(const WorkArray&) = delete;
    double* get() const { return data; }

private:
    double* data;
};

// Copies rows first .. end - 1 of the cube x (N x N x R) into out by row,
// then column, then relation.  Tiled so that the column-major cube is read
// a cache line at a time without thrashing the TLB.
void copyRows(const double* x, std::size_t N, std::size_t R, std::size_t first,
              std::size_t end, double* out);

// The mode layout of a validated call: units of mode m are
// unitStart[m] .. unitStart[m + 1] - 1, and rowMode[g] is the mode that the
// block means' mode walk gives group row g.
struct ModeLayout {
    std::vector<std::size_t> unitStart;
    std::vector<int> unitMode;
    std::vector<int> rowMode;
};

// True when M is square with at least one unit and one relation, clu has
// one entry per unit, each in 0 .. K - 1, the unit counts are positive and
// add up to N, and K <= N (so the mode walk stays within the modes).  Fills
// the layout when true.
bool blockInputsFit(const arma::cube& M, const Rcpp::IntegerVector& clu,
                    int nClusters, const Rcpp::IntegerVector& nUnitsInModes,
                    ModeLayout& layout);
bool sameShape(const arma::cube& a, const arma::cube& b);

// Block means and diagonal means of a validated partition, as
// meansByBlocks gives them.  When relMeans is empty on entry the relation
// means are computed in the same pass and stored there.
void meansByBlocksFast(const NetworkView& net, const int* clu, int nClusters,
                       const ModeLayout& layout, arma::cube& IM,
                       arma::mat& diagonalMeans, arma::mat& relMeans,
                       BorderType borderType, const CubeBorders& bordersMat,
                       const MatBorders& bordersSeperate, Diagonale diagonale);

// The criterion of a validated partition, as criterialFunction gives it.
double criterialFunctionFast(const NetworkView& net, const int* clu,
                             const arma::cube& IM, const arma::mat& diagonalMeans,
                             Diagonale diagonale);
#endif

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
