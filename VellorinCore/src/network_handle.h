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

// The same for the routines that read each unit's incoming ties too (the
// projection's products, the profiles of k-means++ starts).
inline const vellorin::SparseNetwork& networkWithIncoming(SEXP handle, const char* argument = "network") {
    const vellorin::SparseNetwork& net = networkOfHandle(handle, argument);
    if (!net.hasIncoming()) {
        Rcpp::stop("'%s' was built without incoming ties (incoming = FALSE); build it with incoming = TRUE",
                   argument);
    }
    return net;
}

}  // namespace vellorincore

#endif
