#' Prior of a qrshrink fit
#'
#' The prior of the penalised coefficients (with the calibrated sampler every
#' coefficient but the intercept) and of the likelihood precision `sigma`. All
#' hyper-parameters act on the standardised scale (see `standardize` in
#' [qrshrink()]) and must be positive and finite.
#'
#' \describe{
#'   \item{`"auto"` (default)}{The Student-t prior below when the data alone
#'     identify every coefficient (more observations than coefficients and,
#'     for a binary response, outcomes that no combination of the covariates
#'     separates), the horseshoe otherwise. The fit's `prior` is the one used.}
#'   \item{`"student_t"`}{Weakly informative: independently
#'     `beta_j ~ t(t_df, 0, s_j)` with `s_j = t_scale` times the coefficient's
#'     unit-information sd, the square root of the j-th diagonal element of
#'     `(X'X / n)^-1` (the square root of its variance inflation factor for a
#'     standardised column, so a coefficient the design can hardly tell from
#'     others gets a wider prior; 1 when there are no more observations than
#'     coefficients), and for a binary response also times the sd of the
#'     latent asymmetric-Laplace error. Nothing is learned across
#'     coefficients, so the prior is as weak with 100 coefficients as with one;
#'     with the defaults it moves an estimate by about 2% of its value at
#'     most for 32 observations, less for more.}
#'   \item{`"horseshoe"`}{`beta_j ~ N(0, lambda_j^2 tau^2)` with local scales
#'     `lambda_j ~ C+(0, 1)` and global scale `tau ~ C+(0, global_scale)`: a
#'     sparse prior that shrinks most coefficients near 0 and leaves a few
#'     large. Its intervals miss coefficients that the data place only a few
#'     standard errors from 0.}
#'   \item{`"lasso_ridge"`}{Each coefficient's prior precision is a
#'     per-coefficient lasso-type term plus a common ridge-type term:
#'     `beta_j ~ N(0, 1/omega_j) N(0, 1/kappa)` (the product of the two normal
#'     densities), `1/omega_j ~ Exp(rate lambda2 / 2)`,
#'     `lambda2 ~ Gamma(lasso_shape, lasso_rate)` and
#'     `kappa ~ Gamma(ridge_shape, ridge_rate)` (shape and rate). Every step is
#'     an exact full conditional; no draw is exactly zero. The product's
#'     normalising constant tilts both weights towards large values, the more
#'     so the more coefficients there are: before any data,
#'     `P(|beta_j| > 0.5)` is 0.06 with one coefficient, 0.002 with ten and 0
#'     with a hundred, so this prior is strong and shrinks real effects.}
#'   \item{`"flat"`}{No shrinkage: a flat prior on every coefficient, the
#'     baseline to compare against. Needs more observations than coefficients
#'     and, for a binary response, outcomes that the covariates do not
#'     separate (otherwise its posterior is improper and the fit is refused).}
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
#' scale wherever it is drawn: a continuous response fitted with
#' `robust = FALSE`, or with fewer than twice as many observations as
#' coefficients (by default the precision is held at a robust estimate, see
#' [qrshrink()], and the binary family fixes sigma at 1). The defaults
#' (0.01, 0.01) add a hundredth of an observation and of a unit of check loss
#' to the precision's conditional, Gamma(n + shape, sum of check losses +
#' rate): weak at every n (on the 21 rows of `stackloss` the plain intervals
#' are 1.07 times as wide as rq's nid intervals at tau 0.5 with them, 1.33
#' times with Gamma(1, 1)). With `"routines"`, `hyper_a` and `hyper_b` are
#' also the shape and rate of that precision's prior, as in the routines.
#'
#' The repository's `docs/priors.md` writes out each joint density, derives
#' every step, simulates what each prior implies for one coefficient and for
#' the sum of their squares, and reports the measurements behind the default.
#'
#' The shrinkage priors are not scale invariant: with `standardize = FALSE` a
#' covariate measured in large units gets a tiny coefficient that the
#' horseshoe or lasso-plus-ridge prior shrinks (the Student-t prior's
#' unit-information scales follow the units of the covariates).
#'
#' @param kind `"auto"`, `"student_t"`, `"horseshoe"`, `"lasso_ridge"`,
#'   `"flat"` or `"routines"`.
#' @param lasso_shape,lasso_rate Shape and rate of the gamma prior of the
#'   lasso weight `lambda2` (lasso_ridge).
#' @param ridge_shape,ridge_rate Shape and rate of the gamma prior of the
#'   ridge weight `kappa` (lasso_ridge).
#' @param global_scale Scale of the half-Cauchy prior of the global scale
#'   (horseshoe, auto).
#' @param t_df,t_scale Degrees of freedom and scale, in unit-information sds,
#'   of the Student-t prior (student_t, auto).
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
#' qrshrink_prior("student_t", t_scale = 1)
#' qrshrink_prior("horseshoe", global_scale = 0.5)
#' qrshrink_prior("routines", hyper_a = 2, hyper_b = 0.5)
#' @export
qrshrink_prior <- function(kind = c("auto", "student_t", "horseshoe", "lasso_ridge", "flat",
                                    "routines"),
                           lasso_shape = 1, lasso_rate = 0.1, ridge_shape = 1, ridge_rate = 0.1,
                           global_scale = 1, t_df = 3, t_scale = 2.5, sigma_shape = 0.01,
                           sigma_rate = 0.01, hyper_a = 1, hyper_b = 1, mh_sd = 0.1) {
  kind <- check_choice(kind, "kind", prior_kinds)
  takes <- prior_parameters[[kind]]
  given <- names(match.call())[-1L]
  stray <- setdiff(intersect(given, unlist(prior_parameters)), takes)
  if (length(stray)) {
    concrete <- prior_parameters[names(prior_parameters) != "auto"]
    owner <- names(concrete)[vapply(concrete, function(p) stray[1L] %in% p, logical(1))][1L]
    arg_error(stray[1L], "is not a hyper-parameter of the ", kind, " prior (it belongs to ",
              "qrshrink_prior(\"", owner, "\"); the ", kind, " prior takes ",
              if (length(takes)) paste(takes, collapse = ", ") else "only sigma_shape, sigma_rate",
              ")")
  }
  values <- mget(takes, environment())
  for (nm in takes) values[[nm]] <- check_number(values[[nm]], nm, positive = TRUE)
  structure(c(list(kind = kind), values), class = "qrshrink_prior")
}

prior_kinds <- c("auto", "student_t", "horseshoe", "lasso_ridge", "flat", "routines")

# The hyper-parameters each prior takes, in the order they are printed.
prior_parameters <- list(
  auto = c("t_df", "t_scale", "global_scale", "sigma_shape", "sigma_rate"),
  lasso_ridge = c("lasso_shape", "lasso_rate", "ridge_shape", "ridge_rate", "sigma_shape",
                  "sigma_rate"),
  horseshoe = c("global_scale", "sigma_shape", "sigma_rate"),
  student_t = c("t_df", "t_scale", "sigma_shape", "sigma_rate"),
  flat = c("sigma_shape", "sigma_rate"),
  routines = c("hyper_a", "hyper_b", "mh_sd")
)

prior_titles <- c(auto = paste("Default prior (Student-t when the data identify every coefficient,",
                               "horseshoe otherwise)"),
                  lasso_ridge = "Lasso-plus-ridge shrinkage prior",
                  horseshoe = "Horseshoe prior",
                  student_t = "Weakly informative Student-t prior", flat = "Flat prior (no shrinkage)",
                  routines = "The exported routines' prior steps")

#' @export
print.qrshrink_prior <- function(x, ...) {
  values <- unlist(unclass(x)[setdiff(names(x), "kind")])
  cat(prior_titles[[x$kind]],
      if (length(values)) paste0(": ", paste(names(values), "=", format(values), collapse = ", ")),
      if (isTRUE(attr(x, "auto"))) " (the default prior for this design)", "\n", sep = "")
  invisible(x)
}

# The prior a fit runs with: kind "auto" becomes the Student-t prior when the data alone
# identify every coefficient (see data_identify(); the weak prior then leaves them to the
# data), the horseshoe otherwise (where only a prior that expects most coefficients to be near
# 0 makes the few others estimable).
resolve_prior <- function(prior, identified) {
  if (prior$kind != "auto") return(prior)
  values <- unclass(prior)
  kind <- if (identified) "student_t" else "horseshoe"
  out <- structure(c(list(kind = kind), values[prior_parameters[[kind]]]), class = "qrshrink_prior")
  attr(out, "auto") <- TRUE
  out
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
  if (p > n && prior$kind == "lasso_ridge") {
    message("qrshrink: ", p, " coefficients for ", n, " observations; the ",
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
