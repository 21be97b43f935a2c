/*
 * Each error kind maps to a fixed English text through one switch; the views point at string
 * literals, so they stay valid for the whole run.
 */
#include "talvex/codec/decode_error.hpp"

namespace talvex::codec {

std::string_view describe(DecodeError e) {
  switch (e) {
    case DecodeError::InputTooShort: return "Hit the end of buffer, expected more data";
    case DecodeError::VarintOverlong: return "A varint did not terminate within its width";
    case DecodeError::InvalidBool: return "Found a bool that wasn't 0 or 1";
    case DecodeError::InvalidUtf8: return "Tried to parse invalid utf-8";
    case DecodeError::InvalidOptionTag: return "Found an Option discriminant that wasn't 0 or 1";
    case DecodeError::UnknownVariant: return "Could not deserialize the value";
  }
  // Reached when e holds a value that no case above names.
  return "Could not deserialize the value";
}

}  // namespace talvex::codec
