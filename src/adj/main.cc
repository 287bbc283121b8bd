/*
 * Hands the arguments to RunAdjCommand and returns its result as exit status.
 */
#include "adj/adj_command.h"

int main(int argc, char** argv) { return RunAdjCommand(argc, argv); }
