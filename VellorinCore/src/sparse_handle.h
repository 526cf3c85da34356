// The R handle of a sparse network: an external pointer tagged so, so that
// no other external pointer is ever read as a network.
#ifndef VELLORINCORE_SPARSE_HANDLE_H
#define VELLORINCORE_SPARSE_HANDLE_H

#include <Rcpp.h>

namespace vellorin {

inline SEXP sparseHandleTag() { return Rf_install("vellorin_sparse_network"); }

inline bool isSparseHandle(SEXP x) {
    return TYPEOF(x) == EXTPTRSXP && R_ExternalPtrTag(x) == sparseHandleTag();
}

}  // namespace vellorin

#endif
