// Version of the kernel headers, raised whenever they change.  A package
// that links them and also calls this package's routines records it when it
// is built and compares it with headersVersion() when it loads (Vellorin:
// configure and R/load.R), so that both come from the same headers.
#ifndef VELLORIN_VERSION_H
#define VELLORIN_VERSION_H

#define VELLORIN_HEADERS_VERSION 3

#endif
