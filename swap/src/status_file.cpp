#include "talvex/swap/status_file.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace talvex::swap {
namespace {

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::string status_file_text(std::string_view stage, std::string_view message) {
  const std::string escaped = replace_all(replace_all(message, "\\", "\\\\"), "\"", "\\\"");
  std::string out = "{\"stage\":\"";
  out.append(stage);
  out.append("\",\"message\":\"");
  out.append(escaped);
  out.append("\"}");
  return out;
}

std::optional<std::string> json_string_field(std::string_view text, std::string_view key) {
  std::string needle = "\"";
  needle.append(key);
  needle.append("\":\"");
  const std::size_t hit = text.find(needle);
  if (hit == std::string_view::npos) return std::nullopt;
  const std::size_t start = hit + needle.size();
  std::size_t i = start;
  while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
  if (i >= text.size()) return std::string();
  const std::string_view raw = text.substr(start, i - start);
  return replace_all(replace_all(raw, "\\\"", "\""), "\\\\", "\\");
}

std::string describe_swap_status(std::string_view text) {
  const std::string stage = json_string_field(text, "stage").value_or("?");
  const std::string message = json_string_field(text, "message").value_or(std::string(text));
  return "last update swap failed at '" + stage + "': " + message;
}

void write_status(const std::filesystem::path& status_path, std::string_view stage,
                  std::string_view message) {
  const std::string text = status_file_text(stage, message);
  const int fd = ::open(status_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace talvex::swap
