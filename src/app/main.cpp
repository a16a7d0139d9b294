/*
 * Hands the process arguments to RunProgram and returns its status.
 */
#include "app/program.h"

int main(int argc, char** argv) { return cvpos::RunProgram(argc, argv); }
