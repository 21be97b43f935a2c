#pragma once
// An error is a chain of messages: the outermost context phrase first, then its causes.
// Logs show the whole chain joined by ": "; the UI shows only the outermost message.
// Where a caller must tell failures apart, the chain also carries a kind, kept through
// every context added around it.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "talvex/expected.hpp"

namespace talvex {

// Only the kinds some caller branches on.
enum class ErrorKind {
  Unreachable,  // the other side could not be reached or did not answer in time
  Closed,       // the other side ended the connection
  Reset,        // the connection was reset
  Protocol,     // the other side broke the wire rules
  Refused,      // the request was turned down, and the other side told why
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }
  Error(ErrorKind kind, std::string message) : kind_(kind) { chain_.push_back(std::move(message)); }

  // Wraps this error in an outer context phrase.
  Error context(std::string outer) const& {
    Error e;
    e.kind_ = kind_;
    e.chain_.reserve(chain_.size() + 1);
    e.chain_.push_back(std::move(outer));
    e.chain_.insert(e.chain_.end(), chain_.begin(), chain_.end());
    return e;
  }
  Error context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
  }
  // Marks what this failure was, for the callers that branch on it.
  Error with_kind(ErrorKind kind) && {
    kind_ = kind;
    return std::move(*this);
  }
  std::optional<ErrorKind> kind() const { return kind_; }

  // The outermost message, for the UI.
  const std::string& message() const {
    static const std::string empty;
    return chain_.empty() ? empty : chain_.front();
  }
  // The whole chain, for logs.
  std::string full() const {
    std::string out;
    for (const auto& part : chain_) {
      if (!out.empty()) out += ": ";
      out += part;
    }
    return out;
  }
  const std::vector<std::string>& chain() const { return chain_; }

 private:
  std::vector<std::string> chain_;
  std::optional<ErrorKind> kind_;
};

template <class T = void>
using Result = Expected<T, Error>;

inline Unexpected<Error> fail(std::string message) { return {Error(std::move(message))}; }
inline Unexpected<Error> fail(Error e) { return {std::move(e)}; }

}  // namespace talvex
