# At load: this build of the package must have been compiled against the
# kernel headers of the installed VellorinCore, whose routines it calls.
# At attach: a note when package mclust masks adjustedRandIndex().

.onLoad <- function(libname, pkgname) {
  checkHeadersVersion(system.file("headers-version", package = pkgname, lib.loc = libname),
                      VellorinCore::headersVersion())
}

checkHeadersVersion <- function(path, installed) {
  built <- if (nzchar(path) && file.exists(path)) suppressWarnings(as.integer(readLines(path, n = 1L)))
  if (!length(built) || is.na(built)) return(invisible(TRUE))  # not recorded (a source load)
  if (built != installed) {
    stop("Vellorin was built against the kernel headers of VellorinCore version ", built,
         ", but the installed VellorinCore has version ", installed,
         "; reinstall Vellorin after VellorinCore", call. = FALSE)
  }
  invisible(TRUE)
}

# Package mclust has an adjustedRandIndex() that matches units by position
# only; attached after Vellorin it masks Vellorin's: say so, and what to call.
.onAttach <- function(libname, pkgname) {
  setHook(packageEvent("mclust", "attach"), maskedARINote)
}

maskedARINote <- function(...) {
  if (!"package:Vellorin" %in% search()) return(invisible())
  packageStartupMessage("mclust's adjustedRandIndex() now masks Vellorin's, which matches units by ",
                        "name: call partitionARI() (or Vellorin::adjustedRandIndex()) to compare ",
                        "partitions by unit name")
}
