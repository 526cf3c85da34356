// Block means of a partition over a plain dense network, with the kernels
// of the headers: a routine of its own, so that the kernels can be called
// and tested from R without the Vellorin package.
#include <Rcpp.h>

#include <vellorin/blockmeans.h>
#include <vellorin/layout.h>
#include <vellorin/memory.h>
#include <vellorin/options.h>
#include <vellorin/rows.h>

#include <climits>
#include <string>

#include "arguments.h"

namespace {

Rcpp::List blockMeansOf(const Rcpp::NumericVector& M, const Rcpp::IntegerVector& clu,
                        const Rcpp::IntegerVector& nUnitsInModes, int nClusters,
                        const std::string& diagonal) {
    vellorin::Diagonale diagonale;
    if (!vellorin::diagonaleFromWord(diagonal, diagonale)) {
        Rcpp::stop("denseBlockMeans: diagonal must be \"same\", \"ignore\" or \"seperate\", not \"%s\"",
                   diagonal);
    }
    const Rcpp::IntegerVector dims = M.attr("dim");
    if (dims.size() != 3) {
        Rcpp::stop("denseBlockMeans: M must be an array of units x units x relations");
    }
    vellorin::CallShape shape;
    shape.rows = dims[0];
    shape.cols = dims[1];
    shape.relations = dims[2];
    shape.clu = clu.begin();
    shape.cluLength = clu.size();
    shape.nClusters = nClusters;
    shape.unitCounts = nUnitsInModes.begin();
    shape.nModes = nUnitsInModes.size();
    vellorin::ModeLayout layout;
    if (!vellorin::regularLayout(shape, layout)) {
        Rcpp::stop("denseBlockMeans: the input does not fit: M must be square with at least one "
                   "unit and one relation, clu one group from 0 to nClusters - 1 per unit, "
                   "nUnitsInModes positive counts adding up to the units, and nClusters at "
                   "most the number of units");
    }
    const std::size_t K = layout.K, R = layout.R;
    Rcpp::NumericVector means(K * K * R);
    means.attr("dim") = Rcpp::IntegerVector::create(K, K, R);
    Rcpp::RObject diagonalMeans;
    Rcpp::NumericVector diagonalValues;
    if (diagonale == vellorin::Seperate) {
        diagonalValues = Rcpp::NumericVector(K * R);
        diagonalValues.attr("dim") = Rcpp::IntegerVector::create(K, R);
        diagonalMeans = diagonalValues;
    }
    const vellorin::NetworkView net{M.begin(), nullptr, nullptr, nullptr, layout.N, R};
    vellorin::BlockMeansWork work;
    vellorin::denseBlockMeans(net, clu.begin(), layout, diagonale, vellorin::BlockBounds(),
                              means.begin(),
                              diagonale == vellorin::Seperate ? diagonalValues.begin() : nullptr,
                              work);
    return Rcpp::List::create(Rcpp::Named("means") = means,
                              Rcpp::Named("diagonalMeans") = diagonalMeans);
}

}  // namespace

//' Block means of a partition
//'
//' The mean of every block (row group, column group, relation) of a dense
//' network under a partition, computed by the fast kernels that Vellorin's
//' optimisation uses; without bounds. Under `diagonal = "seperate"` the
//' diagonal cells are averaged per group instead; under `"ignore"` and
//' `"seperate"` an empty diagonal block takes the mean of the ties among
//' the units of its group's mode.
//'
//' @param M Numeric array, units x units x relations.
//' @param clu Integer vector: the group of each unit, from 0.
//' @param nUnitsInModes Integer vector: the number of units of each mode.
//' @param nClusters The number of groups, at most the number of units.
//' @param diagonal `"same"`, `"ignore"` or `"seperate"` (spelled so).
//' @return A list: `means`, an array nClusters x nClusters x relations, and
//'   `diagonalMeans`, a matrix nClusters x relations under `"seperate"` and
//'   `NULL` otherwise.
//' @examples
//' M <- array(c(1, 3, 2, 4), c(2, 2, 1))
//' VellorinCore:::denseBlockMeans(M, c(0L, 1L), 2L, 2L)$means
//' @keywords internal
// [[Rcpp::export]]
Rcpp::List denseBlockMeans(SEXP M, Rcpp::IntegerVector clu,
                      Rcpp::IntegerVector nUnitsInModes, SEXP nClusters,
                      std::string diagonal = "same") {
    const Rcpp::NumericVector network = vellorincore::numericValues(M, "M");
    const int K = vellorincore::oneWholeNumber(nClusters, "nClusters", 1, INT_MAX);
    return vellorin::reportOutOfMemory("denseBlockMeans", "computing the block means",
                                       [&] { return blockMeansOf(network, clu, nUnitsInModes, K, diagonal); });
}
