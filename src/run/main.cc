/*
 * Passes the arguments on; the result becomes the process's exit status.
 */
#include "run/entry.h"

int main(int argc, char** argv) { return RunCommandLine(argc, argv); }
