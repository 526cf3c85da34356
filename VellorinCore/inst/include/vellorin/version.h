// Version of the kernel headers.  A package that links them and also calls
// this package's routines checks that both were built from the same headers.
#ifndef VELLORIN_VERSION_H
#define VELLORIN_VERSION_H

#define VELLORIN_HEADERS_VERSION 1

#endif
