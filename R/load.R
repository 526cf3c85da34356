# At load: this build of the package must have been compiled against the
# kernel headers of the installed VellorinCore, whose routines it calls.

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
