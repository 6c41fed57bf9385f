# The draws of a fit as posterior, coda and bayesplot objects.

# Variable names of one level's series; with several levels every name carries its level, so
# the levels can share one draws object.
level_names <- function(names, tau, several) {
  if (!several) return(names)
  lvl <- tau_labels(tau)
  indexed <- grepl("\\]$", names)
  ifelse(indexed, sub("\\]$", paste0(",", lvl, "]"), names), paste0(names, "[", lvl, "]"))
}

# One level's draws as an iterations x chains x variables array: the coefficients (adjusted or
# the sampler's own), sigma when it was drawn, and on request the prior's own series (on the
# working scale).
level_array <- function(x, t, prior, adjusted) {
  parts <- list(coefficient_array(x, t, adjusted))
  s <- x$sigma[[t]]
  if (!is.null(s)) {
    parts[[2L]] <- array(s, c(dim(s), 1L), dimnames = list(NULL, NULL, "sigma"))
  }
  pd <- x$prior_draws[[t]]
  if (prior && !is.null(pd) && dim(pd)[3L] > 0L) parts[[length(parts) + 1L]] <- pd
  names_all <- unlist(lapply(parts, function(a) dimnames(a)[[3L]]), use.names = FALSE)
  d <- dim(parts[[1L]])
  array(unlist(parts, use.names = FALSE), c(d[1L], d[2L], length(names_all)),
        dimnames = list(NULL, NULL, names_all))
}

draws_array <- function(x, prior = FALSE, adjusted = NULL) {
  adjusted <- resolve_adjusted(x, adjusted)
  several <- length(x$tau) > 1L
  parts <- lapply(seq_along(x$tau), function(t) {
    a <- level_array(x, t, check_flag(prior, "prior"), adjusted)
    dimnames(a)[[3L]] <- level_names(dimnames(a)[[3L]], x$tau[t], several)
    a
  })
  if (!several) {
    out <- parts[[1L]]
  } else {
    d <- dim(parts[[1L]])
    vars <- unlist(lapply(parts, function(a) dimnames(a)[[3L]]), use.names = FALSE)
    out <- array(unlist(parts, use.names = FALSE), c(d[1L], d[2L], length(vars)),
                 dimnames = list(NULL, NULL, vars))
  }
  dimnames(out)[1:2] <- list(as.character(seq_len(dim(out)[1L])),
                             as.character(seq_len(dim(out)[2L])))
  names(dimnames(out)) <- c("iteration", "chain", "variable")
  out
}

#' Posterior draws as matrices, data frames, posterior, coda and bayesplot objects
#'
#' The draws kept after the warm-up, in the data's units: every coefficient
#' and, when the sampler drew it, `sigma`, the scale of the asymmetric-Laplace
#' working likelihood in the response's units (the `sigma` of brms's
#' `asym_laplace` family; the sampler works with its reciprocal, a precision).
#' For a continuous response the coefficients are the **adjusted draws** by
#' default, the ones every summary of the package reads (see "Which draws" in
#' [summary.qrshrink()]); `adjusted = FALSE` gives the sampler's own draws,
#' which are also in `fit$draws`. With `prior = TRUE` the prior's own series
#' are added (`lambda2`, `kappa`, `global_scale2`, `local_scale2[name]`,
#' `omega[name]`, ...); these are on the working scale the sampler sees
#' (standardised design and response), not in the data's units. With several
#' quantile levels every variable is named `name[tau=level]`
#' (`local_scale2[income,tau=0.5]` for an indexed one), so
#' [posterior::as_draws_rvars()] groups each coefficient's levels into one
#' `rvar`.
#'
#' `as.matrix()` gives a draws x variables matrix (chains stacked in order)
#' and `as.data.frame()` the same as a data frame, as for a brms or rstanarm
#' fit. Every `as_draws_*` generic of \pkg{posterior} has a method, so
#' [posterior::summarise_draws()] and the other \pkg{posterior} tools accept a
#' fit directly, and `as.array()` makes [bayesplot::mcmc_trace()] and the other
#' `mcmc_*` plots accept it. [coda::as.mcmc.list()] gives one `mcmc` object per
#' chain; [coda::as.mcmc()] is defined only for a one-chain fit (one `mcmc`
#' matrix cannot hold several chains) and otherwise stops, pointing to
#' `as.mcmc.list()`.
#'
#' @param x A `qrshrink` fit.
#' @param variable Names of the variables to keep (default all), as for
#'   [posterior::subset_draws()].
#' @param prior Add the prior's recorded series?
#' @param adjusted Coefficients as adjusted draws (default for a continuous
#'   response) or the sampler's own?
#' @param row.names,optional Ignored (for the generic).
#' @param ... For the `as_draws_*` methods passed to
#'   [posterior::subset_draws()] (for example `regex = TRUE`); for `as.array`,
#'   `as.matrix`, `as.data.frame` and `as.mcmc.list` only `prior` and
#'   `adjusted`; anything else is an error.
#' @return A `draws_array`, `draws_matrix`, `draws_df`, `draws_list` or
#'   `draws_rvars` object; a plain iterations x chains x variables array
#'   (`as.array`); a draws x variables matrix (`as.matrix`) or data frame
#'   (`as.data.frame`); a [coda::mcmc.list] or [coda::mcmc] object.
#' @examples
#' data(engel, package = "quantreg")
#' fit <- qrshrink(foodexp ~ income, data = engel, iter = 600, chains = 2, seed = 7)
#' posterior::summarise_draws(fit)
#' head(as.matrix(fit))
#' head(posterior::as_draws_df(fit, adjusted = FALSE))
#' coda::effectiveSize(as.mcmc.list(fit))
#' if (requireNamespace("bayesplot", quietly = TRUE)) bayesplot::mcmc_trace(fit)
#' @name qrshrink-draws
NULL

# Every posterior conversion goes through the draws_array, then posterior's own conversion.
as_draws_via <- function(x, variable, prior, adjusted, convert, ...) {
  allowed_dots("regex", ..., known_args = c("x", "variable", "prior", "adjusted"),
               method = sys.call(-1L)[[1L]])
  a <- posterior::as_draws_array(draws_array(x, prior, adjusted))
  if (!is.null(variable)) {
    a <- tryCatch(posterior::subset_draws(a, variable = variable, ...),
                  error = function(e) arg_error("variable", "does not name variables of the fit: ",
                                                conditionMessage(e)))
  }
  convert(a)
}

#' @rdname qrshrink-draws
#' @export
as_draws_array.qrshrink <- function(x, variable = NULL, prior = FALSE, adjusted = NULL, ...) {
  as_draws_via(x, variable, prior, adjusted, identity, ...)
}

#' @rdname qrshrink-draws
#' @export
as_draws.qrshrink <- function(x, variable = NULL, prior = FALSE, adjusted = NULL, ...) {
  as_draws_via(x, variable, prior, adjusted, identity, ...)
}

#' @rdname qrshrink-draws
#' @export
as_draws_matrix.qrshrink <- function(x, variable = NULL, prior = FALSE, adjusted = NULL, ...) {
  as_draws_via(x, variable, prior, adjusted, posterior::as_draws_matrix, ...)
}

#' @rdname qrshrink-draws
#' @export
as_draws_df.qrshrink <- function(x, variable = NULL, prior = FALSE, adjusted = NULL, ...) {
  as_draws_via(x, variable, prior, adjusted, posterior::as_draws_df, ...)
}

#' @rdname qrshrink-draws
#' @export
as_draws_list.qrshrink <- function(x, variable = NULL, prior = FALSE, adjusted = NULL, ...) {
  as_draws_via(x, variable, prior, adjusted, posterior::as_draws_list, ...)
}

#' @rdname qrshrink-draws
#' @export
as_draws_rvars.qrshrink <- function(x, variable = NULL, prior = FALSE, adjusted = NULL, ...) {
  as_draws_via(x, variable, prior, adjusted, posterior::as_draws_rvars, ...)
}

#' @rdname qrshrink-draws
#' @export
as.array.qrshrink <- function(x, ...) {
  allowed_dots(c("prior", "adjusted"), ...)
  draws_array(x, ...)
}

#' @rdname qrshrink-draws
#' @export
as.matrix.qrshrink <- function(x, ...) {
  allowed_dots(c("prior", "adjusted"), ...)
  d <- draws_array(x, ...)
  matrix(d, ncol = dim(d)[3L], dimnames = list(NULL, dimnames(d)[[3L]]))
}

#' @rdname qrshrink-draws
#' @export
as.data.frame.qrshrink <- function(x, row.names = NULL, optional = FALSE, ...) {
  allowed_dots(c("prior", "adjusted"), ...)
  as.data.frame(as.matrix.qrshrink(x, ...), optional = TRUE)
}

#' @rdname qrshrink-draws
#' @method as.mcmc.list qrshrink
#' @export
as.mcmc.list.qrshrink <- function(x, ...) {
  allowed_dots(c("prior", "adjusted"), ...)
  d <- draws_array(x, ...)
  coda::mcmc.list(lapply(seq_len(dim(d)[2L]), function(k) {
    coda::mcmc(matrix(d[, k, ], nrow = dim(d)[1L], dimnames = list(NULL, dimnames(d)[[3L]])),
               start = (x$warmup %/% x$thin + 1L) * x$thin, thin = x$thin)
  }))
}

#' @rdname qrshrink-draws
#' @method as.mcmc qrshrink
#' @export
as.mcmc.qrshrink <- function(x, ...) {
  if (x$chains > 1L) {
    stop("a fit of ", x$chains, " chains is not one mcmc object: use as.mcmc.list(fit), ",
         "which keeps the chains apart for coda's diagnostics", call. = FALSE)
  }
  as.mcmc.list.qrshrink(x, ...)[[1L]]
}
