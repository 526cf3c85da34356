# The settings of a call, one value built once from the user's words and
# passed down as one argument: callSettings() checks the words up front (a
# bad word is refused here, once, naming its argument); settingsFor() adds
# what the prepared network decides (the native diagonal) and, for one
# number of groups per mode, k and the bounds in their native form.
#
# diagonalWord: the diagonal option as the user wrote it (for print());
# diagonal: the option ("same", "ignore" or "seperate");
# bounds: the user's bounds as given (the fit shows them), boundSpec: the
#   same checked by blockBounds() (NULL for none);
# model: the block model word as the user gave it (checkModelWord()): for
#   one k the model the fit is searched under, for a range the model that
#   chooses k (the range's fits are searched under it, or by least squares
#   for real values: rangeFitSettings(), rangeRuns());
# nativeDiag: the diagonal the native routines take ("same" for a two-mode
#   network, whose cells hold no self-tie);
# k, bd: the groups per mode (integer) and the bounds as the native routines
#   take them (prepareBounds(), R/bounds.R);
# searchedModel: the block model the fit is searched under ("gaussian",
#   "poisson", "bernoulli" or "degree-corrected"; searchModel(), R/models.R,
#   checked before a search by checkSearchModel()), which the engines pass
#   to the search and the fit records.

callSettings <- function(diagonal = "ignore", bounds = NULL, model = "auto") {
  model <- checkModelWord(model)
  structure(list(diagonalWord = diagonal, diagonal = checkDiagonal(diagonal), bounds = bounds,
                 boundSpec = boundsSpec(bounds), model = model),
            class = "vellorin_settings")
}

# The settings for a prepared network and, given k, for one fit of it.
settingsFor <- function(settings, net, k = NULL) {
  settings$nativeDiag <- if (net$twoMode) "same" else settings$diagonal
  if (!is.null(k)) {
    settings$k <- as.integer(k)
    settings$bd <- prepareBounds(settings$boundSpec, k, net, settings$nativeDiag)
    settings$searchedModel <- searchModel(settings$model)
  }
  settings
}

# The settings of the fits of a range of k, searched under the model
# `searched` (rangeRuns(), R/krange.R).
rangeFitSettings <- function(settings, searched) {
  settings$model <- searched
  settings
}

# The settings of k groups per mode on the native diagonal, without bounds
# (the block statistics of the models and the path's splits), under the
# searched model.
nativeSettings <- function(k, nativeDiag, searchedModel = "gaussian") {
  structure(list(nativeDiag = nativeDiag, k = as.integer(k), bd = noBounds,
                 searchedModel = searchedModel),
            class = "vellorin_settings")
}

# The settings of one group per mode without bounds (the explained share's
# reference, the totals of the counted cells), under the searched model.
oneGroupSettings <- function(nModes, nativeDiag, searchedModel = "gaussian") {
  nativeSettings(rep(1L, nModes), nativeDiag, searchedModel)
}

# The bound arrays as the native routines take them: NULL without bounds.
boundList <- function(bd) {
  if (bd$type == "none") return(NULL)
  bd[c("lower", "upper", "diagLower", "diagUpper")]
}
