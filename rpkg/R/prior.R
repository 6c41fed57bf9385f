#' Prior of a qrshrink fit
#'
#' The lasso-plus-ridge shrinkage prior: each coefficient's prior precision is
#' a per-coefficient (lasso-type) term plus a common (ridge-type) term, with
#' gamma hyper-priors whose shape and rate are `hyper_a` and `hyper_b`.
#'
#' The prior acts on the coefficients in the units the sampler sees, so it is
#' not scale invariant: with `standardize = FALSE` a covariate measured in
#' large units gets a tiny coefficient that the prior shrinks to zero. The
#' defaults `hyper_a = hyper_b = 1` come from a simulation study (see the
#' vignette); smaller values such as 0.1 inflated the posterior standard
#' deviations.
#'
#' @param hyper_a,hyper_b Positive shape and rate of the gamma hyper-priors.
#' @return An object of class `qrshrink_prior`.
#' @examples
#' qrshrink_prior()
#' qrshrink_prior(hyper_a = 2, hyper_b = 0.5)
#' @export
qrshrink_prior <- function(hyper_a = 1, hyper_b = 1) {
  structure(
    list(hyper_a = check_number(hyper_a, "hyper_a", positive = TRUE),
         hyper_b = check_number(hyper_b, "hyper_b", positive = TRUE)),
    class = "qrshrink_prior"
  )
}

#' @export
print.qrshrink_prior <- function(x, ...) {
  cat("Lasso-plus-ridge shrinkage prior: hyper_a = ", format(x$hyper_a),
      ", hyper_b = ", format(x$hyper_b), "\n", sep = "")
  invisible(x)
}
