/*
 * Writes the message, or the message and description joined by ": ", to standard error, flushed by
 * endl before exiting with the start-up failure code.
 */
#include "shell/fatal.hpp"

#include <cstdlib>
#include <iostream>

#include "platform/application.hpp"

namespace duskhaven::shell {

void fatal(std::string_view message) {
  std::cerr << message << std::endl;
  std::exit(platform::STARTUP_FAILURE_EXIT);
}

void fatal(std::string_view message, std::string_view description) {
  std::cerr << message << ": " << description << std::endl;
  std::exit(platform::STARTUP_FAILURE_EXIT);
}

} // namespace duskhaven::shell
