#include "rolvista/rv_main.h"

int main() { rv_main::run(); }
