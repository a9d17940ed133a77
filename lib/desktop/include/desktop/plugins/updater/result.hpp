#pragma once
// The updater's failures are sentences for the page.
#include <string>

#include "runtime/result.hpp"

namespace desktop::plugins::updater {

template <class T>
using Result = rt::Result<T, std::string>;

}  // namespace desktop::plugins::updater
