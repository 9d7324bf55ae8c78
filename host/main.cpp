/*
 * Entry point; the exit code is whatever run() returns.
 */
#include "host/run.hpp"

int main() { return pellomar::run(); }
