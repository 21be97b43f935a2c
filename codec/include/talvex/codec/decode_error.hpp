#pragma once
#include <string>
#include <string_view>

#include "talvex/error.hpp"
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

// A decode failure as an error chain, where the caller reports in chains.
inline Error as_error(DecodeError e) { return Error(std::string(describe(e))); }

}  // namespace talvex::codec
