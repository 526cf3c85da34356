// The network behind a sparse network handle (sparse_handle.h), for the
// routines of the starts and the projection.
#ifndef VELLORINCORE_NETWORK_HANDLE_H
#define VELLORINCORE_NETWORK_HANDLE_H

#include <Rcpp.h>

#include <vellorin/sparse_network.h>

#include "sparse_handle.h"

namespace vellorincore {

inline bool isNetworkHandle(SEXP handle) {
    return vellorin::isSparseHandle(handle) && R_ExternalPtrAddr(handle) != nullptr;
}

// The network of a handle; `argument` names it in the error.
inline const vellorin::SparseNetwork& networkOfHandle(SEXP handle, const char* argument = "network") {
    if (!isNetworkHandle(handle)) Rcpp::stop("'%s' must be a live handle from sparseNetworkHandle()", argument);
    return *static_cast<const vellorin::SparseNetwork*>(R_ExternalPtrAddr(handle));
}

}  // namespace vellorincore

#endif
