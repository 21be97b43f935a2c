#pragma once
// The store's UTF-8 text as Qt's strings.
#include <QString>

#include <string_view>

namespace talvex::app {

inline QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace talvex::app
