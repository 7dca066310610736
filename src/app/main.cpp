/*
 * The process's exit status is whatever run_process returns.
 */
#include "app/entry.h"

int main(int argc, char** argv) { return zorv::run_process(argc, argv); }
