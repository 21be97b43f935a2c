#pragma once
#include <string_view>

#include "talvex/expected.hpp"

namespace talvex::codec {

enum class DecodeError {
  InputTooShort,
  VarintOverlong,
  InvalidBool,
  InvalidUtf8,
  InvalidOptionTag,
  UnknownVariant,
};

// The display text of each kind; these appear in log lines and error chains.
std::string_view describe(DecodeError e);

template <class T>
using DecodeResult = Expected<T, DecodeError>;

}  // namespace talvex::codec
