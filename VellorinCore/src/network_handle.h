// The handle of a sparse engine network in R: an external pointer tagged as
// this package's, so that any other external pointer is refused instead of
// being read as a network.
#ifndef VELLORINCORE_NETWORK_HANDLE_H
#define VELLORINCORE_NETWORK_HANDLE_H

#include <Rcpp.h>

#include <vellorin/sparse_network.h>

#include <cstring>

namespace vellorincore {

typedef Rcpp::XPtr<vellorin::SparseNetwork> NetworkHandle;

inline SEXP networkHandleTag() { return Rf_install("vellorin_sparse_network"); }

inline SEXP makeNetworkHandle(vellorin::SparseNetwork* net) {
    return NetworkHandle(net, true, networkHandleTag(), R_NilValue);
}

inline bool isNetworkHandle(SEXP handle) {
    return TYPEOF(handle) == EXTPTRSXP && R_ExternalPtrAddr(handle) != nullptr &&
           R_ExternalPtrTag(handle) == networkHandleTag();
}

// The network of a handle; `argument` names it in the error.
inline const vellorin::SparseNetwork& networkOfHandle(SEXP handle, const char* argument = "network") {
    if (!isNetworkHandle(handle)) Rcpp::stop("'%s' must be a live handle from sparseNetworkHandle()", argument);
    return *NetworkHandle(handle);
}

}  // namespace vellorincore

#endif
