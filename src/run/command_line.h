// The command line: data_filename data_type nmin_sup nmin_size
// [output_filename]. Runs one mining job through the public API, prints
// what the program promises, and returns the exit status: the number of
// patterns reported (its low 8 bits reach the shell), or -1 after an
// argument error or a failed run.
#ifndef DAZIZER_RUN_COMMAND_LINE_H_
#define DAZIZER_RUN_COMMAND_LINE_H_

struct Cluster;

// With `cluster`, the process is one of several that run the job together
// (see run/cluster.h).
int RunCommandLine(int argc, char** argv, const Cluster* cluster = nullptr);

#endif  // DAZIZER_RUN_COMMAND_LINE_H_
