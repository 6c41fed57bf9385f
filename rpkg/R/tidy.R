# Covariance, intervals and the tidy layout of the coefficients.

#' Covariance and intervals of the coefficients
#'
#' `vcov` is the covariance of the coefficients at one level; `confint` their
#' equal-tailed intervals, one row per coefficient (per coefficient and level,
#' named `name[tau=level]`, for a fit of several levels). For a continuous
#' response both come from the adjusted draws by default: `vcov` is then the
#' sandwich-adjusted covariance itself and `confint` the quantiles of the
#' adjusted draws, the interval [print()][print.qrshrink] and
#' [summary()][summary.qrshrink] show (see "Which draws" there). With
#' `adjusted = FALSE` they are the plain posterior's.
#'
#' @param object A `qrshrink` fit.
#' @param parm Names or indices of the coefficients (default all).
#' @param level,prob Probability mass of the intervals: `level` is the name
#'   [stats::confint()] gives it, `prob` the name every other method of the
#'   package uses; give one.
#' @param tau The level (one of the fitted ones); `vcov` needs it for a fit of
#'   several levels, `confint` then gives every level unless it is given.
#' @param adjusted Use the adjusted draws (default for a continuous response)
#'   or the plain posterior?
#' @param ... Unused; an unknown argument is an error that names it.
#' @return `vcov`: a p x p matrix. `confint`: a matrix with two columns
#'   labelled by their probabilities, as [stats::confint()].
#' @examples
#' data(engel, package = "quantreg")
#' fit <- qrshrink(foodexp ~ income, data = engel, iter = 1000, chains = 2, seed = 10)
#' vcov(fit)
#' confint(fit)
#' confint(fit, adjusted = FALSE)
#' @export
vcov.qrshrink <- function(object, tau = NULL, adjusted = NULL, ...) {
  allowed_dots(character(), ...)
  t <- pick_level(object, tau)
  if (resolve_adjusted(object, adjusted)) return(adjusted_cov_of(object, t))
  cov(pooled(object$draws[[t]]))
}

#' @rdname vcov.qrshrink
#' @export
confint.qrshrink <- function(object, parm, level = 0.95, tau = NULL, adjusted = NULL, ...,
                             prob) {
  allowed_dots(character(), ...)
  if (!missing(prob)) {
    if (!missing(level)) arg_error("prob", "and `level` name the same thing; give one")
    level <- check_probability(prob, "prob")
  } else {
    level <- check_probability(level, "level")
  }
  adjusted <- resolve_adjusted(object, adjusted)
  names_p <- colnames(object$x)
  if (missing(parm)) parm <- names_p
  if (is.numeric(parm)) parm <- names_p[parm]
  if (!is.character(parm) || anyNA(parm) || !all(parm %in% names_p)) {
    arg_error("parm", "must name coefficients of the fit (", paste(names_p, collapse = ", "), ")")
  }
  levels_t <- if (is.null(tau)) seq_along(object$tau) else pick_level(object, tau)
  alpha <- (1 - level) / 2
  probs <- c(alpha, 1 - alpha)
  rows <- lapply(levels_t, function(t) {
    b <- coefficient_draws(object, t, adjusted)[, parm, drop = FALSE]
    ci <- t(apply(b, 2L, quantile, probs, names = FALSE))
    rownames(ci) <- level_names(parm, object$tau[t], length(levels_t) > 1L)
    ci
  })
  out <- do.call(rbind, rows)
  colnames(out) <- percent_labels(probs)
  out
}

# "2.5 %"-style column labels, as stats::confint() gives them.
percent_labels <- function(probs) {
  paste0(format(100 * probs, trim = TRUE, scientific = FALSE, digits = 3), " %")
}

#' Tidy the coefficients of a qrshrink fit
#'
#' One row per coefficient and quantile level, in the layout of the
#' \pkg{broom} family: `term`, `tau` (the level as a number), `estimate` (the
#' median), `std.error` (the sd), `conf.low`, `conf.high` (the equal-tailed
#' interval), then `p_sign` and the diagnostics `rhat`, `ess_bulk`,
#' `ess_tail`: the columns of [summary.qrshrink()], from the adjusted draws by
#' default for a continuous response.
#'
#' @param x A `qrshrink` fit.
#' @param prob Probability mass of the intervals (`conf.level` is accepted
#'   with a deprecation message).
#' @param adjusted Use the adjusted draws (default for a continuous response)
#'   or the plain posterior?
#' @param ... Unused; an unknown argument is an error that names it.
#' @return A data frame.
#' @examples
#' data(engel, package = "quantreg")
#' fit <- qrshrink(foodexp ~ income, data = engel, tau = c(0.25, 0.75), iter = 1000,
#'                 chains = 2, seed = 11)
#' tidy(fit)
#' @export
tidy.qrshrink <- function(x, prob = 0.95, adjusted = NULL, ...) {
  prob <- interval_prob(prob, !missing(prob), ...)
  allowed_dots(interval_aliases, ...)
  s <- suppressWarnings(summary.qrshrink(x, prob = prob, adjusted = adjusted))
  tb <- as.data.frame(s)
  data.frame(term = tb$term, tau = tb$tau, estimate = tb$median, std.error = tb$sd,
             conf.low = tb$lower, conf.high = tb$upper, p_sign = tb$p_sign, rhat = tb$rhat,
             ess_bulk = tb$ess_bulk, ess_tail = tb$ess_tail, stringsAsFactors = FALSE)
}
