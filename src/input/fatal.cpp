#include "input/input.hpp"

namespace stepco {

void fatal_error(const std::string& message) { throw FatalError(message); }

}  // namespace stepco
