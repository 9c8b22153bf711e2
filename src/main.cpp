/*
 * Hands the process arguments to `zv::run` and exits with its result.
 */
#include "app/run.h"

int main(int argc, char** argv) { return zv::run(argc, argv); }
