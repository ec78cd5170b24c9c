/*
 * Copies environ into a map, splitting at the first '=' so that values may contain more; of
 * duplicate names the first is kept.
 */
#include "ProcessEnvironment.h"

#include <unistd.h>

extern char** environ;

std::map<std::string, std::string> ProcessEnvironment()
{
    std::map<std::string, std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string entry = *e;
        const size_t eq = entry.find('=');
        if (eq != std::string::npos && eq > 0)
            env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return env;
}
