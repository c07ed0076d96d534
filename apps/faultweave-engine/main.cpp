/*
 * Passes the command line to main_entry and exits with its result.
 */
#include "engine/server/main_entry.h"

int main(int argc, char** argv) { return engine::server::main_entry(argc, argv); }
