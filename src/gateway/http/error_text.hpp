#pragma once
// The display text of an error: an operating-system error reads as the system's message
// followed by " (os error <code>)".
#include <boost/system/error_code.hpp>

#include <string>

namespace duskhaven::gateway {

inline std::string error_text(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category())
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
  return ec.message();
}

} // namespace duskhaven::gateway
