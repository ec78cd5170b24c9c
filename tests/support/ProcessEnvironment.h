// The test process's own environment as a ProcessSpec takes it, for helper
// programs (stand-ins, peers, tools) that run with what the test runs with.
#pragma once

#include <map>
#include <string>

std::map<std::string, std::string> ProcessEnvironment();
