/*
 * Hands the program's arguments to RunCommandLine, whose return value becomes the exit status.
 */
#include "run/command_line.h"

int main(int argc, char** argv) { return RunCommandLine(argc, argv); }
