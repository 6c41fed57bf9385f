# Covariance, intervals and the tidy layout of the coefficients.

#' Posterior covariance and intervals of the coefficients
#'
#' `vcov` is the posterior covariance of the coefficients at one level;
#' `confint` the equal-tailed credible intervals, one row per coefficient
#' (per coefficient and level, named `name[tau=level]`, for a fit of several
#' levels). With `adjusted = TRUE` both use the sandwich-adjusted covariance of
#' the continuous family (see [summary.qrshrink()]) instead, and `confint`
#' gives the normal interval around the posterior median that the summary
#' reports as `adj_lower`, `adj_upper`.
#'
#' @param object A `qrshrink` fit.
#' @param parm Names or indices of the coefficients (default all).
#' @param level Probability mass of the intervals.
#' @param tau The level (one of the fitted ones); `vcov` needs it for a fit of
#'   several levels, `confint` then gives every level unless it is given.
#' @param adjusted Use the sandwich-adjusted covariance (continuous family)?
#' @param ... Unused; an unknown argument is an error that names it.
#' @return `vcov`: a p x p matrix. `confint`: a matrix with two columns
#'   labelled by their probabilities, as [stats::confint()].
#' @examples
#' data(engel, package = "quantreg")
#' fit <- qrshrink(foodexp ~ income, data = engel, iter = 1000, chains = 2, seed = 10)
#' vcov(fit)
#' confint(fit)
#' confint(fit, adjusted = TRUE)
#' @export
vcov.qrshrink <- function(object, tau = NULL, adjusted = FALSE, ...) {
  allowed_dots(character(), ...)
  t <- pick_level(object, tau)
  b <- pooled(object$draws[[t]])
  if (!check_flag(adjusted, "adjusted")) return(cov(b))
  adjusted_cov_of(object, t, b)
}

adjusted_cov_of <- function(object, t, b) {
  if (object$family != "continuous") {
    arg_error("adjusted", "needs a fit of the continuous family: the sandwich corrects the ",
              "asymmetric-Laplace likelihood of a continuous response")
  }
  sigma <- object$sigma[[t]]
  v <- native_adjusted_cov(b, object$x, object$y, object$tau[t],
                           sigma = if (is.null(sigma)) NULL else as.vector(sigma))
  dimnames(v) <- list(colnames(b), colnames(b))
  v
}

#' @rdname vcov.qrshrink
#' @export
confint.qrshrink <- function(object, parm, level = 0.95, tau = NULL, adjusted = FALSE, ...) {
  allowed_dots(character(), ...)
  level <- check_probability(level, "level")
  adjusted <- check_flag(adjusted, "adjusted")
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
    b <- pooled(object$draws[[t]])
    if (adjusted) {
      sd <- sqrt(pmax(diag(adjusted_cov_of(object, t, b)), 0))
      med <- apply(b, 2L, median)
      ci <- cbind(med + qnorm(alpha) * sd, med + qnorm(1 - alpha) * sd)
    } else {
      ci <- t(apply(b, 2L, quantile, probs, names = FALSE))
    }
    rownames(ci) <- names_p
    ci <- ci[parm, , drop = FALSE]
    rownames(ci) <- level_names(parm, object$tau[t], length(levels_t) > 1L)
    ci
  })
  out <- do.call(rbind, rows)
  colnames(out) <- paste0(format(100 * probs, trim = TRUE, scientific = FALSE, digits = 3), " %")
  out
}

#' Tidy the coefficients of a qrshrink fit
#'
#' One row per coefficient and quantile level, in the layout of the
#' \pkg{broom} family: `term`, `tau`, `estimate` (the posterior median),
#' `std.error` (the posterior sd), `conf.low`, `conf.high` (the credible
#' interval, or the adjusted one with `adjusted = TRUE`), then `p_sign` and
#' the diagnostics `rhat`, `ess_bulk`, `ess_tail` (see
#' [summary.qrshrink()]).
#'
#' @param x A `qrshrink` fit.
#' @param conf.level Probability mass of the intervals.
#' @param adjusted Report the sandwich-adjusted interval (continuous family)?
#' @param ... Unused; an unknown argument is an error that names it.
#' @return A data frame.
#' @examples
#' data(engel, package = "quantreg")
#' fit <- qrshrink(foodexp ~ income, data = engel, tau = c(0.25, 0.75), iter = 1000,
#'                 chains = 2, seed = 11)
#' tidy(fit)
#' @export
tidy.qrshrink <- function(x, conf.level = 0.95, adjusted = FALSE, ...) {
  allowed_dots(character(), ...)
  adjusted <- check_flag(adjusted, "adjusted")
  if (adjusted && x$family != "continuous") {
    arg_error("adjusted", "needs a fit of the continuous family")
  }
  s <- suppressWarnings(summary.qrshrink(x, prob = check_probability(conf.level, "conf.level")))
  tb <- as.data.frame(s)
  out <- data.frame(term = tb$term, tau = tb$tau, estimate = tb$median, std.error = tb$sd,
                    conf.low = if (adjusted) tb$adj_lower else tb$lower,
                    conf.high = if (adjusted) tb$adj_upper else tb$upper,
                    p_sign = tb$p_sign, rhat = tb$rhat, ess_bulk = tb$ess_bulk,
                    ess_tail = tb$ess_tail, stringsAsFactors = FALSE)
  out
}
