#include "run.hpp"

int main(int argc, char** argv) { return brevane_meter::cmd::meter_main(argc, argv); }
