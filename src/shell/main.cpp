/*
 * Hands control to run(); when that returns, the exit status is 0.
 */
#include "shell/app.h"

int main() { velmoxia::shell::run(); }
