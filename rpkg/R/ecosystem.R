# The accessors and interval generics a brms or rstanarm user reaches for, on the generics
# their packages own (posterior, rstantools, bayesplot), so that loading those packages after
# this one masks nothing.

#' Draw counts, variable names, convergence and intervals as for brms and rstanarm fits
#'
#' `ndraws`, `nchains`, `niterations` and `variables` are the \pkg{posterior}
#' generics (`nsamples`, the older \pkg{rstantools} name, is `ndraws`): the
#' kept draws in all, the chains, the kept draws per chain and the names of
#' the variables of [as_draws_array()][qrshrink-draws]. `rhat` and
#' `neff_ratio` are the \pkg{bayesplot} generics that `mcmc_rhat()` and
#' `mcmc_neff()` plot: the rank-normalised split Rhat and the bulk effective
#' sample size over the number of draws of every variable, from the sampler's
#' own draws.
#'
#' `posterior_interval` gives the equal-tailed intervals of every variable
#' (the coefficients from the adjusted draws for a continuous response, as
#' everywhere in the package; `sigma` from its draws), one row per variable.
#' `predictive_interval` gives intervals of a new response at each observation
#' from the working model's predictive law (see
#' [predict()][predict.qrshrink] with `interval = "prediction"` for what they
#' are and are not). `bayes_R2` is the quantile form of R-squared, the
#' goodness of fit of Koenker and Machado (1999), per draw:
#' `R1 = 1 - sum_i rho_tau(y_i - x_i'beta) / sum_i rho_tau(y_i - q_tau)`, the
#' check loss of the model over that of the unconditional tau-th sample
#' quantile `q_tau`; it is at most 1, and 0 for a model no better than the
#' quantile of the response alone. A binary response has no such form, and
#' `bayes_R2` stops there, naming [loo::loo()] for comparing binary fits.
#'
#' @param x,object A `qrshrink` fit.
#' @param prob Probability mass of the intervals.
#' @param tau The quantile level (one of the fitted levels); `predictive_interval`
#'   needs it for a fit of several levels, `bayes_R2` then gives every level
#'   unless it is given.
#' @param newdata,draws,seed As for [posterior_predict()][qrshrink-predictive].
#' @param summary `bayes_R2`: the summary (estimate, sd and interval) or the
#'   draws?
#' @param adjusted Coefficients from the adjusted draws (default for a
#'   continuous response) or the plain posterior?
#' @param prior `variables`: include the prior's series?
#' @param pars Names of variables to keep (default all).
#' @param ... Unused; an unknown argument is an error that names it.
#' @return `ndraws`, `nchains`, `niterations`, `nsamples`: a whole number.
#'   `variables`: a character vector. `rhat`, `neff_ratio`: named vectors.
#'   `posterior_interval`, `predictive_interval`: two-column matrices.
#'   `bayes_R2`: with `summary = TRUE` a matrix with one row per level and the
#'   columns `Estimate`, `Est.Error` and the interval's quantiles, otherwise
#'   the draws (a matrix with one column per level).
#' @examples
#' data(engel, package = "quantreg")
#' fit <- qrshrink(foodexp ~ income, data = engel, tau = c(0.25, 0.75), iter = 600,
#'                 chains = 2, seed = 12)
#' c(ndraws(fit), nchains(fit), niterations(fit))
#' variables(fit)
#' posterior_interval(fit, prob = 0.9)
#' bayes_R2(fit)
#' head(predictive_interval(fit, tau = 0.75, seed = 1))
#' @name qrshrink-ecosystem
NULL

kept_per_chain <- function(x) dim(x$draws[[1L]])[1L]

#' @rdname qrshrink-ecosystem
#' @export
ndraws.qrshrink <- function(x) kept_per_chain(x) * x$chains

#' @rdname qrshrink-ecosystem
#' @export
nchains.qrshrink <- function(x) as.integer(x$chains)

#' @rdname qrshrink-ecosystem
#' @export
niterations.qrshrink <- function(x) kept_per_chain(x)

#' @rdname qrshrink-ecosystem
#' @export
nsamples.qrshrink <- function(object, ...) {
  allowed_dots(character(), ...)
  ndraws.qrshrink(object)
}

#' @rdname qrshrink-ecosystem
#' @export
variables.qrshrink <- function(x, prior = FALSE, ...) {
  allowed_dots(character(), ...)
  dimnames(draws_array(x, prior = prior, adjusted = FALSE))[[3L]]
}

# One diagnostic of every variable of the sampler's draws, optionally of `pars` only.
variable_diagnostic <- function(object, pars, f) {
  d <- draws_array(object, adjusted = FALSE)
  names_all <- dimnames(d)[[3L]]
  if (!is.null(pars)) {
    if (!is.character(pars) || !all(pars %in% names_all)) {
      arg_error("pars", "must name variables of the fit (", paste(names_all, collapse = ", "), ")")
    }
  } else {
    pars <- names_all
  }
  out <- vapply(pars, function(v) {
    m <- matrix(d[, , v], nrow = dim(d)[1L])
    if (all(m == m[1L])) NA_real_ else f(m)
  }, numeric(1))
  stats::setNames(out, pars)
}

#' @rdname qrshrink-ecosystem
#' @exportS3Method bayesplot::rhat
rhat.qrshrink <- function(object, pars = NULL, ...) {
  allowed_dots(character(), ...)
  variable_diagnostic(object, pars, posterior::rhat)
}

#' @rdname qrshrink-ecosystem
#' @exportS3Method bayesplot::neff_ratio
neff_ratio.qrshrink <- function(object, pars = NULL, ...) {
  allowed_dots(character(), ...)
  variable_diagnostic(object, pars, function(m) posterior::ess_bulk(m) / length(m))
}

#' @rdname qrshrink-ecosystem
#' @export
posterior_interval.qrshrink <- function(object, prob = 0.95, adjusted = NULL, pars = NULL, ...) {
  prob <- interval_prob(prob, !missing(prob), ...)
  allowed_dots(interval_aliases, ...)
  m <- as.matrix.qrshrink(object, adjusted = adjusted)
  if (!is.null(pars)) {
    if (!is.character(pars) || !all(pars %in% colnames(m))) {
      arg_error("pars", "must name variables of the fit (", paste(colnames(m), collapse = ", "), ")")
    }
    m <- m[, pars, drop = FALSE]
  }
  probs <- c((1 - prob) / 2, (1 + prob) / 2)
  out <- t(apply(m, 2L, quantile, probs, names = FALSE))
  dimnames(out) <- list(colnames(m), paste0(format(100 * probs, trim = TRUE, digits = 3), "%"))
  out
}

#' @rdname qrshrink-ecosystem
#' @export
predictive_interval.qrshrink <- function(object, prob = 0.95, newdata = NULL, tau = NULL,
                                         draws = NULL, seed = NULL, ...) {
  prob <- interval_prob(prob, !missing(prob), ...)
  allowed_dots(interval_aliases, ...)
  t <- pick_level(object, tau)
  if (object$family != "continuous") {
    arg_error("object", "is a binary fit: a 0/1 response has no predictive interval; ",
              "predict(fit, type = \"response\") gives the event probability")
  }
  needs_sigma(object, "predictive_interval()")
  if (!is.null(seed)) set.seed(check_seed(seed))
  des <- design_of(object, newdata)
  probs <- c((1 - prob) / 2, (1 + prob) / 2)
  out <- predictive_quantiles(object, t, des$x, des$ok, probs, draws)
  colnames(out) <- paste0(format(100 * probs, trim = TRUE, digits = 3), "%")
  out
}

#' @rdname qrshrink-ecosystem
#' @export
bayes_R2.qrshrink <- function(object, summary = TRUE, prob = 0.95, tau = NULL, adjusted = NULL,
                              ...) {
  prob <- interval_prob(prob, !missing(prob), ...)
  allowed_dots(interval_aliases, ...)
  if (object$family != "continuous") {
    stop("bayes_R2() has no quantile form for a binary response (its check loss is that of a ",
         "latent quantile); compare binary fits with loo::loo(fit)", call. = FALSE)
  }
  adjusted <- resolve_adjusted(object, adjusted)
  levels_t <- if (is.null(tau)) seq_along(object$tau) else pick_level(object, tau)
  y <- object$y
  draws <- vapply(levels_t, function(t) {
    tau_t <- object$tau[t]
    b <- coefficient_draws(object, t, adjusted)
    loss <- numeric(nrow(b))
    for (rows in row_blocks(length(y), nrow(b))) {
      r <- y[rows] - tcrossprod(object$x[rows, , drop = FALSE], b)
      loss <- loss + colSums(check_loss(r, tau_t))
    }
    baseline <- sum(check_loss(y - stats::quantile(y, tau_t, type = 1, names = FALSE), tau_t))
    1 - loss / baseline
  }, numeric(ndraws.qrshrink(object)))
  draws <- matrix(draws, ncol = length(levels_t),
                  dimnames = list(NULL, paste0("R1[", tau_labels(object$tau[levels_t]), "]")))
  if (!check_flag(summary, "summary")) return(draws)
  probs <- c((1 - prob) / 2, (1 + prob) / 2)
  out <- cbind(Estimate = colMeans(draws), Est.Error = apply(draws, 2L, stats::sd),
               t(apply(draws, 2L, quantile, probs, names = FALSE)))
  colnames(out)[3:4] <- paste0("Q", format(100 * probs, trim = TRUE, digits = 3))
  out
}
