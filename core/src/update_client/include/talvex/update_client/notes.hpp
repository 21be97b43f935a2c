#pragma once
// Log lines that the pure parts of the update client hand back to their caller, which writes
// them to the target "talvex_core::update_client".
#include <string>
#include <vector>

namespace talvex::update_client {

enum class NoteLevel { Debug, Info, Warn };

struct Note {
  NoteLevel level = NoteLevel::Info;
  std::string text;
  bool operator==(const Note&) const = default;
};

using Notes = std::vector<Note>;

}  // namespace talvex::update_client
