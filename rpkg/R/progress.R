# One updating progress line for a run, and the default number of threads.

progress_state <- new.env(parent = baseenv())

# Called before a run with progress on: every job runs `iter` sweeps of which `warmup` are
# discarded.
progress_begin <- function(iter, warmup, jobs) {
  progress_end()
  progress_state$iter <- iter
  progress_state$warmup <- warmup
  progress_state$jobs <- jobs
  progress_state$phase <- if (warmup > 0) "warm-up" else "sampling"
  progress_state$id <- cli::cli_progress_bar(
    total = as.double(iter) * jobs, clear = FALSE, .auto_close = FALSE, .envir = progress_state,
    format = paste0("{phase} {cli::pb_bar} {cli::pb_current}/{cli::pb_total} sweeps ",
                    "of {jobs} chain{if (jobs > 1) 's' else ''} | ETA {cli::pb_eta}"),
    format_done = "sampled {cli::pb_total} sweeps in {cli::pb_elapsed}"
  )
  invisible(progress_state$id)
}

# Called by the native observer, on R's thread, with the sweeps each job has done.
progress_update <- function(done) {
  id <- progress_state$id
  if (is.null(id)) return(invisible(FALSE))
  # The phase of the jobs running now (one thread runs the jobs one after another).
  running <- done > 0 & done < progress_state$iter
  if (any(running)) {
    progress_state$phase <- if (any(done[running] <= progress_state$warmup)) "warm-up" else "sampling"
  }
  cli::cli_progress_update(set = sum(as.double(done)), id = id, .envir = progress_state)
  invisible(TRUE)
}

progress_end <- function() {
  id <- progress_state$id
  if (!is.null(id)) {
    progress_state$id <- NULL
    cli::cli_progress_done(id = id, .envir = progress_state)
  }
  invisible(NULL)
}

#' Default number of threads
#'
#' `qrshrink()` runs its chains and levels on `cores` threads. The default
#' follows R's conventions: the option `mc.cores` when it is set (as for
#' [parallel::mclapply()]), otherwise every core [parallel::detectCores()]
#' finds; at most 2 when `_R_CHECK_LIMIT_CORES_` is set, as `R CMD check
#' --as-cran` does. Results do not depend on the number of threads.
#'
#' @return A whole number of at least 1.
#' @examples
#' qrshrink_cores()
#' @export
qrshrink_cores <- function() {
  n <- getOption("mc.cores")
  if (is.null(n)) n <- parallel::detectCores()
  n <- suppressWarnings(as.integer(n)[1L])
  if (is.na(n) || n < 1L) n <- 1L
  limit <- Sys.getenv("_R_CHECK_LIMIT_CORES_", "")
  if (nzchar(limit) && !identical(tolower(limit), "false")) n <- min(n, 2L)
  n
}
