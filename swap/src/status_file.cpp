/*
 * Writes and reads the one-line status record by plain text search and replacement. write_status
 * builds the line, writes it to a temporary file and renames that into place; describe_swap_status
 * takes the fields out again for a readable sentence. Escaping and unescaping must stay exact
 * mirrors of each other.
 */
#include "talvex/swap/status_file.hpp"

#include <unistd.h>

#include <cstdint>
#include <span>

#include "talvex/swap/file_steps.hpp"

namespace talvex::swap {
namespace {

// Scans left to right and does not look again at replaced text. An empty search text would match
// at the same position forever, so it must not be passed.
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
  // Backslashes go first: with quotes first, the backslash added before a quote would itself be
  // doubled.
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
  // A backslash skips two characters, so an escaped quote does not end the value; the index can
  // therefore pass the end.
  std::size_t i = start;
  while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
  // An unterminated value yields an empty string, not an absent one, so the fallbacks in
  // describe_swap_status do not apply.
  if (i >= text.size()) return std::string();
  const std::string_view raw = text.substr(start, i - start);
  // Undoes the escaping in reverse order: \\\" becomes \\" and then \", the backslash and quote
  // first written.
  return replace_all(replace_all(raw, "\\\"", "\""), "\\\\", "\\");
}

std::string describe_swap_status(std::string_view text) {
  const std::string stage = json_string_field(text, "stage").value_or("?");
  const std::string message = json_string_field(text, "message").value_or(std::string(text));
  return "last update swap failed at '" + stage + "': " + message;
}

int write_status(const std::filesystem::path& status_path, std::string_view stage, std::string_view message) {
  const std::string text = status_file_text(stage, message);
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // Whole or absent: the text goes to a file of its own, which then takes the name.
  auto written = write_synced_file(status_path.string() + ".tmp", false, bytes, 0644, "status");
  if (!written) return written.error();
  if (const int err = rename_step("rename status", *written, status_path); err != 0) {
    ::unlink(written->c_str());
    return err;
  }
  return sync_folder_step("sync folder status", status_path);
}

}  // namespace talvex::swap
