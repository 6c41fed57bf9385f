#' qrshrink: Bayesian quantile regression with shrinkage priors
#'
#' Fits linear quantile regression for a continuous or a binary response by
#' Markov chain Monte Carlo. The likelihood is the asymmetric-Laplace working
#' likelihood written as a normal scale mixture; the default prior is weakly
#' informative when the data identify every coefficient and the horseshoe
#' otherwise ([qrshrink_prior()]). The main function is [qrshrink()]; see
#' `vignette("qrshrink")` for a walk-through.
#'
#' @docType package
#' @name qrshrink-package
#' @aliases qrshrink-package
#' @keywords internal
#' @useDynLib qrshrink, .registration = TRUE
#' @importFrom stats coef fitted residuals predict model.frame model.matrix
#'   model.response delete.response terms median quantile sd var cov qnorm
#'   na.pass nobs formula setNames .getXlevels density vcov confint deviance
#'   df.residual sigma anova
#' @importFrom utils adist
#' @importFrom graphics plot lines polygon abline par matplot legend title
#'   axis box
#' @importFrom grDevices adjustcolor
NULL

#' @importFrom coda as.mcmc.list as.mcmc
#' @export
coda::as.mcmc.list

#' @importFrom posterior as_draws_array as_draws as_draws_df as_draws_matrix
#'   as_draws_list as_draws_rvars
#' @export
posterior::as_draws_array

#' @export
posterior::as_draws

#' @export
posterior::as_draws_df

#' @export
posterior::as_draws_matrix

#' @export
posterior::as_draws_list

#' @export
posterior::as_draws_rvars

#' @importFrom posterior ndraws nchains niterations variables
#' @export
posterior::ndraws

#' @export
posterior::nchains

#' @export
posterior::niterations

#' @export
posterior::variables

#' @importFrom rstantools log_lik posterior_predict posterior_epred posterior_linpred
#'   prior_summary posterior_interval predictive_interval bayes_R2 nsamples
#' @export
rstantools::log_lik

#' @export
rstantools::prior_summary

#' @export
rstantools::posterior_interval

#' @export
rstantools::predictive_interval

#' @export
rstantools::bayes_R2

#' @export
rstantools::nsamples

#' @export
rstantools::posterior_predict

#' @export
rstantools::posterior_epred

#' @export
rstantools::posterior_linpred

#' @importFrom generics tidy
#' @export
generics::tidy
