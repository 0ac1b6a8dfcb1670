// tq7-virtual: sends one command to the virtual units of a running program and prints the answer.

#include "ControlClient.h"

#include <iostream>

int main (int argc, char** argv)
{
    const std::vector<std::string> arguments (argv + 1, argv + argc);
    return virtualunit::runCli (arguments, std::cout, std::cerr);
}
