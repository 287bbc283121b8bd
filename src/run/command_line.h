// The command line: data_filename data_type nmin_sup nmin_size
// [output_filename]. Runs one mining job through the public API, prints
// what the program promises, and returns the exit status: the number of
// patterns reported (its low 8 bits reach the shell), or -1 after an
// argument error or a failed run.
#ifndef DAZIZER_RUN_COMMAND_LINE_H_
#define DAZIZER_RUN_COMMAND_LINE_H_

int RunCommandLine(int argc, char** argv);

#endif  // DAZIZER_RUN_COMMAND_LINE_H_
