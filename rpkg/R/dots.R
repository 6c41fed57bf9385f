# Arguments that reach a method's `...` without being used would otherwise pass silently
# (a misspelt `probs` or `new_data`): name them in an argument error.

`%||%` <- function(a, b) if (is.null(a)) b else a

# Stops unless every argument in `...` is named and its name is in `allowed`. `formals` are the
# method's own arguments (`known_args`), offered as the likely intended ones.
allowed_dots <- function(allowed = character(), ...,
                         known_args = names(formals(sys.function(sys.parent()))),
                         method = sys.call(sys.parent())[[1L]]) {
  n <- ...length()
  if (n == 0L) return(invisible(TRUE))
  nm <- ...names()
  if (is.null(nm)) nm <- rep("", n)
  nm[is.na(nm)] <- ""
  if (any(nm == "")) {
    arg_error("...", "has ", sum(nm == ""), " unnamed argument(s) that nothing uses")
  }
  bad <- setdiff(nm, allowed)
  where <- if (is.name(method) || is.character(method)) {
    paste0(sub("\\.qrshrink$", "", as.character(method)), "()")
  } else {
    "this method"
  }
  if (length(bad)) {
    known <- setdiff(c(known_args, allowed), "...")
    hint <- unlist(lapply(bad, function(b) {
      close <- known[adist(b, known, ignore.case = TRUE) <= 2]
      if (length(close)) paste0(" (did you mean `", close[1L], "`?)") else ""
    }))
    stop(structure(
      class = c("qrshrink_argument_error", "error", "condition"),
      list(message = paste0("`", bad[1L], "` is not an argument of ", where, hint[1L],
                            if (length(bad) > 1L) paste0("; nor are ", paste0("`", bad[-1L], "`", collapse = ", ")) else ""),
           call = NULL, argument = bad[1L])
    ))
  }
  invisible(TRUE)
}
