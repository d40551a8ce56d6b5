/*
 * Hands the whole program, its arguments included, to run and returns run's result.
 */
#include "HuevaneConfig/app.h"

int main(int argc, char** argv) { return zem::config_app::run(argc, argv); }
