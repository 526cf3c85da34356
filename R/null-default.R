# a %||% b: b where a is NULL, used across the package.

`%||%` <- function(a, b) if (is.null(a)) b else a
