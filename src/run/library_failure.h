// The last resort for an exception of a library (oneTBB, the standard
// library) that nothing catches: a thread the scheduler could not make on
// a thread of its own, a failed allocation in a container. The process
// ends as on any fatal error: the temporary result files removed, an
// `Error:` line, exit status -1, so an earlier result stays as it was.
#ifndef DAZIZER_RUN_LIBRARY_FAILURE_H_
#define DAZIZER_RUN_LIBRARY_FAILURE_H_

void EndUncaughtFailuresAsErrors();

#endif  // DAZIZER_RUN_LIBRARY_FAILURE_H_
