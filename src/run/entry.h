// The command line: data_filename data_type nmin_sup nmin_size
// [output_filename]. Runs one mining job and returns the exit status: the
// number of patterns reported, 0 after an argument error.
#ifndef DAZIZER_RUN_ENTRY_H_
#define DAZIZER_RUN_ENTRY_H_

int RunCommandLine(int argc, char** argv);

#endif  // DAZIZER_RUN_ENTRY_H_
