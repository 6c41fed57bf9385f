#' Plot a qrshrink fit
#'
#' `type = "coef"` (the default for several quantile levels) draws each
#' coefficient's posterior median against tau with its credible band, and the
#' zero line; `"trace"` and `"density"` draw, for one level, every chain's
#' trace and the posterior density of each coefficient; `"both"` (the default
#' for one level) draws traces beside densities. Base graphics throughout.
#'
#' @param x A `qrshrink` fit.
#' @param type `"auto"`, `"coef"`, `"trace"`, `"density"` or `"both"`.
#' @param pars Names of the coefficients to show (default all).
#' @param tau For trace and density plots, the level to show (default the first).
#' @param prob Probability mass of the credible bands.
#' @param ... Passed to the plotting functions.
#' @return `x`, invisibly.
#' @examples
#' data(engel, package = "quantreg")
#' fit <- qrshrink(foodexp ~ income, data = engel, tau = c(0.1, 0.25, 0.5, 0.75, 0.9),
#'                 iter = 600, chains = 2, seed = 8)
#' plot(fit)
#' plot(fit, type = "both", tau = 0.5)
#' @export
plot.qrshrink <- function(x, type = c("auto", "coef", "trace", "density", "both"), pars = NULL,
                          tau = NULL, prob = 0.9, ...) {
  type <- tryCatch(match.arg(type),
                   error = function(e) arg_error("type", "must be one of auto, coef, trace, density, both"))
  prob <- check_probability(prob, "prob")
  names_p <- colnames(x$x)
  if (is.null(pars)) pars <- names_p
  if (!is.character(pars) || !all(pars %in% names_p)) {
    arg_error("pars", "must name coefficients of the fit (", paste(names_p, collapse = ", "), ")")
  }
  if (type == "auto") type <- if (length(x$tau) > 1L) "coef" else "both"
  if (type == "coef") {
    coef_panels(x, pars, prob, ...)
    return(invisible(x))
  }
  t <- 1L
  if (!is.null(tau)) {
    t <- match(tau, x$tau)
    if (length(tau) != 1L || is.na(t)) {
      arg_error("tau", "must be one of the fitted levels (", paste(format(x$tau), collapse = ", "), ")")
    }
  }
  d <- x$draws[[t]][, , pars, drop = FALSE]
  ncols <- if (type == "both") 2L else 1L
  op <- par(mfrow = c(length(pars), ncols), mar = c(4.5, 4, 2, 1))
  on.exit(par(op))
  for (j in seq_along(pars)) {
    if (type %in% c("trace", "both")) {
      matplot(d[, , j], type = "l", lty = 1, col = seq_len(dim(d)[2L]), xlab = "draw",
              ylab = pars[j], main = paste0(pars[j], ", tau = ", format(x$tau[t])), ...)
    }
    if (type %in% c("density", "both")) {
      v <- as.vector(d[, , j])
      if (all(v == v[1L])) {
        plot(v[1L], 0, xlab = pars[j], ylab = "density", main = "all draws equal", ...)
      } else {
        plot(density(v), xlab = pars[j], main = paste0("posterior of ", pars[j]), ...)
      }
    }
  }
  invisible(x)
}

coef_panels <- function(x, pars, prob, ...) {
  alpha <- (1 - prob) / 2
  k <- length(pars)
  ncols <- ceiling(sqrt(k))
  op <- par(mfrow = c(ceiling(k / ncols), ncols), mar = c(4, 4, 2, 1))
  on.exit(par(op))
  for (name in pars) {
    s <- t(vapply(x$draws, function(d) {
      v <- as.vector(d[, , name])
      c(median(v), quantile(v, c(alpha, 1 - alpha), names = FALSE))
    }, numeric(3)))
    plot(x$tau, s[, 1L], type = "n", ylim = range(s, 0), xlab = expression(tau),
         ylab = name, main = name, ...)
    polygon(c(x$tau, rev(x$tau)), c(s[, 2L], rev(s[, 3L])), border = NA,
            col = adjustcolor("grey60", 0.5))
    lines(x$tau, s[, 1L], type = "b", pch = 19)
    abline(h = 0, lty = 2)
  }
}
