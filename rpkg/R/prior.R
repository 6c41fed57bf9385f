#' Prior of a qrshrink fit
#'
#' The prior of the penalised coefficients (with the calibrated sampler every
#' coefficient but the intercept) and of the likelihood precision `sigma`. All
#' hyper-parameters act on the standardised scale (see `standardize` in
#' [qrshrink()]) and must be positive and finite.
#'
#' \describe{
#'   \item{`"lasso_ridge"` (default)}{Each coefficient's prior precision is a
#'     per-coefficient lasso-type term plus a common ridge-type term:
#'     `beta_j ~ N(0, 1/omega_j) N(0, 1/kappa)` (the product of the two normal
#'     densities), `1/omega_j ~ Exp(rate lambda2 / 2)`,
#'     `lambda2 ~ Gamma(lasso_shape, lasso_rate)` and
#'     `kappa ~ Gamma(ridge_shape, ridge_rate)` (shape and rate). Every step is
#'     an exact full conditional; no draw is exactly zero.}
#'   \item{`"horseshoe"`}{`beta_j ~ N(0, lambda_j^2 tau^2)` with local scales
#'     `lambda_j ~ C+(0, 1)` and global scale `tau ~ C+(0, global_scale)`.}
#'   \item{`"flat"`}{No shrinkage: a flat prior on every coefficient, the
#'     baseline to compare against. Needs fewer coefficients than observations
#'     (the other priors also fit more coefficients than observations).}
#'   \item{`"routines"`}{The prior steps of the exported routines `vantrel_`
#'     and `qrbal_`, with their hyper-parameters `hyper_a`, `hyper_b` and the
#'     random-walk proposal sd `mh_sd` of their two Metropolis-Hastings steps.
#'     These steps are not the conditionals of one written prior and set
#'     coefficients to exactly zero; the fit's `zero_share` reports how often.}
#' }
#'
#' For every prior but `"routines"` the working likelihood's precision, the
#' reciprocal of the asymmetric-Laplace scale `sigma` the fit reports, has the
#' prior `1 / sigma ~ Gamma(sigma_shape, sigma_rate)` on the standardised
#' scale (continuous family; the binary family fixes sigma at 1). With
#' `"routines"`, `hyper_a` and `hyper_b` are also the shape and rate of that
#' precision's prior, as in the routines.
#'
#' The lasso-plus-ridge defaults (shapes 1, rates 0.1) make both hyper-priors
#' exponential with their mode at no shrinkage; a rate of 0.1 weighs as one
#' extra coefficient of about 0.45 standard deviations, so with a handful of
#' penalised coefficients or more the data set both weights. The repository's
#' `docs/priors.md` writes out each joint density, derives every step and
#' reports the measurements behind the defaults.
#'
#' The prior is not scale invariant: with `standardize = FALSE` a covariate
#' measured in large units gets a tiny coefficient that the prior shrinks.
#'
#' @param kind `"lasso_ridge"`, `"horseshoe"`, `"flat"` or `"routines"`.
#' @param lasso_shape,lasso_rate Shape and rate of the gamma prior of the
#'   lasso weight `lambda2` (lasso_ridge).
#' @param ridge_shape,ridge_rate Shape and rate of the gamma prior of the
#'   ridge weight `kappa` (lasso_ridge).
#' @param global_scale Scale of the half-Cauchy prior of the global scale
#'   (horseshoe).
#' @param sigma_shape,sigma_rate Shape and rate of the gamma prior of the
#'   likelihood precision `1 / sigma` (every kind but routines).
#' @param hyper_a,hyper_b Shape and rate of the routines' gamma hyper-priors
#'   (routines).
#' @param mh_sd Standard deviation of the routines' random-walk proposals
#'   (routines).
#' @return An object of class `qrshrink_prior`: a list with `kind` and the
#'   kind's hyper-parameters.
#' @examples
#' qrshrink_prior()
#' qrshrink_prior("horseshoe", global_scale = 0.5)
#' qrshrink_prior("routines", hyper_a = 2, hyper_b = 0.5)
#' @export
qrshrink_prior <- function(kind = c("lasso_ridge", "horseshoe", "flat", "routines"),
                           lasso_shape = 1, lasso_rate = 0.1, ridge_shape = 1, ridge_rate = 0.1,
                           global_scale = 1, sigma_shape = 1, sigma_rate = 1,
                           hyper_a = 1, hyper_b = 1, mh_sd = 0.1) {
  kind <- check_choice(kind, "kind", c("lasso_ridge", "horseshoe", "flat", "routines"))
  takes <- prior_parameters[[kind]]
  given <- names(match.call())[-1L]
  stray <- setdiff(intersect(given, unlist(prior_parameters)), takes)
  if (length(stray)) {
    owner <- names(prior_parameters)[vapply(prior_parameters, function(p) stray[1L] %in% p,
                                            logical(1))][1L]
    arg_error(stray[1L], "is not a hyper-parameter of the ", kind, " prior (it belongs to ",
              "qrshrink_prior(\"", owner, "\"); the ", kind, " prior takes ",
              if (length(takes)) paste(takes, collapse = ", ") else "only sigma_shape, sigma_rate",
              ")")
  }
  values <- mget(takes, environment())
  for (nm in takes) values[[nm]] <- check_number(values[[nm]], nm, positive = TRUE)
  structure(c(list(kind = kind), values), class = "qrshrink_prior")
}

# The hyper-parameters each prior takes, in the order they are printed.
prior_parameters <- list(
  lasso_ridge = c("lasso_shape", "lasso_rate", "ridge_shape", "ridge_rate", "sigma_shape",
                  "sigma_rate"),
  horseshoe = c("global_scale", "sigma_shape", "sigma_rate"),
  flat = c("sigma_shape", "sigma_rate"),
  routines = c("hyper_a", "hyper_b", "mh_sd")
)

prior_titles <- c(lasso_ridge = "Lasso-plus-ridge shrinkage prior",
                  horseshoe = "Horseshoe prior", flat = "Flat prior (no shrinkage)",
                  routines = "The exported routines' prior steps")

#' @export
print.qrshrink_prior <- function(x, ...) {
  values <- unlist(unclass(x)[setdiff(names(x), "kind")])
  cat(prior_titles[[x$kind]],
      if (length(values)) paste0(": ", paste(names(values), "=", format(values), collapse = ", ")),
      "\n", sep = "")
  invisible(x)
}

# The posterior must be proper for the prior and the design's size. `prior_chosen` is FALSE
# when the user left the prior at its default.
check_posterior_size <- function(n, p, prior, prior_chosen = TRUE) {
  if (prior$kind == "flat" && p >= n) {
    arg_error("data", "has ", n, " observations for ", p, " coefficients: with the flat prior ",
              "the posterior is improper unless there are more observations than coefficients; ",
              "use a shrinkage prior such as qrshrink_prior(\"lasso_ridge\")")
  }
  # With many null coefficients the lasso-plus-ridge weights grow until they shrink the strong
  # effects too (measured: effects 3, -2, 1.5 at n = 60, p = 100 come out near 0.4, -0.3, 0.3).
  if (p > n && !prior_chosen && prior$kind == "lasso_ridge") {
    message("qrshrink: ", p, " coefficients for ", n, " observations; the default ",
            "lasso-plus-ridge prior shrinks strong effects heavily when most coefficients are ",
            "null. For a sparse model use prior = qrshrink_prior(\"horseshoe\").")
  }
  invisible(TRUE)
}

#' Prior and posterior of its global parameters
#'
#' The prior used (its kind and hyper-parameters, which columns are left
#' unpenalised, whether the design was standardised) and, at every quantile
#' level, the posterior of the prior's global parameters on the standardised
#' scale: `lambda2` and `kappa` for the lasso-plus-ridge prior,
#' `global_scale2` (tau squared) for the horseshoe, `s_shape` and `s_rate` for
#' the routines' prior. A method of the \pkg{rstantools} generic that brms and
#' rstanarm extend too, so loading them after this package masks nothing.
#'
#' @param object A `qrshrink` fit.
#' @param ... Unused.
#' @return An object of class `prior_summary.qrshrink`.
#' @examples
#' data(engel, package = "quantreg")
#' fit <- qrshrink(foodexp ~ income, data = engel, iter = 600, chains = 2, seed = 6)
#' prior_summary(fit)
#' @export
prior_summary.qrshrink <- function(object, ...) {
  global <- lapply(object$prior_draws, function(d) {
    names_k <- dimnames(d)[[3L]]
    keep <- names_k[!grepl("[", names_k, fixed = TRUE)]
    if (!length(keep)) return(NULL)
    m <- matrix(d[, , keep, drop = FALSE], ncol = length(keep), dimnames = list(NULL, keep))
    out <- t(apply(m, 2L, function(v) c(mean(v), stats::median(v),
                                         stats::quantile(v, c(0.025, 0.975), names = FALSE))))
    colnames(out) <- c("mean", "median", "l-95%", "u-95%")
    out
  })
  structure(list(prior = object$prior, standardize = object$standardize,
                 unpenalised = object$unpenalised, sampler = object$sampler,
                 tau = object$tau, global = global),
            class = "prior_summary.qrshrink")
}

#' @export
print.prior_summary.qrshrink <- function(x, digits = 3, ...) {
  print(x$prior)
  cat("Design standardised:", x$standardize, "\n")
  cat("Unpenalised (flat prior):",
      if (length(x$unpenalised)) paste(x$unpenalised, collapse = ", ") else "none", "\n")
  cat("Sampler:", x$sampler, "\n")
  for (t in seq_along(x$tau)) {
    if (is.null(x$global[[t]])) next
    cat("\nPosterior of the prior's global parameters (standardised scale), ",
        tau_labels(x$tau[t]), "\n", sep = "")
    print(signif(x$global[[t]], digits))
  }
  invisible(x)
}
