/*
 * The process's exit code is whatever run() returns.
 */
#include "app/run.hpp"

int main() { return pellomar::run(); }
