/*
 * Saves and loads message ids grouped by peer as one text setting. Each line holds a peer id in
 * hex, a space and a decimal message id, so a peer with two ids takes two lines.
 */
#include "talvex/app/events/delete_asks.hpp"

#include <sstream>
#include <string>

#include "talvex/records/endpoint_text.hpp"
#include "talvex/storage/settings.hpp"
#include "talvex/try.hpp"

namespace talvex::app {
namespace {

constexpr const char* kKey = "delete_asks";

}  // namespace

// A missing setting gives an empty set, and a line that does not parse is skipped without failing
// the load.
Result<DeleteAsks> load_delete_asks(storage::Connection& db) {
  TALVEX_TRY(const auto value, storage::get_setting(db, kKey));
  DeleteAsks asks;
  if (!value) return asks;
  std::istringstream lines(*value);
  for (std::string line; std::getline(lines, line);) {
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    const auto peer = records::parse_endpoint_id(line.substr(0, space));
    const auto msg_id = storage::parse_decimal_u64(std::string_view(line).substr(space + 1));
    if (peer && msg_id) asks[*peer].insert(*msg_id);
  }
  return asks;
}

// Replaces the whole stored value, so `asks` must hold everything that is to be kept.
Result<void> save_delete_asks(storage::Connection& db, const DeleteAsks& asks) {
  // Removing the row reads back the same as an empty set, since the load treats a missing setting
  // so.
  if (asks.empty()) return db.exec(std::string("DELETE FROM me WHERE key = '") + kKey + "'");
  std::string value;
  for (const auto& [peer, ids] : asks) {
    for (const auto id : ids) value += records::endpoint_id_hex(peer) + " " + std::to_string(id) + "\n";
  }
  return storage::set_setting(db, kKey, value);
}

}  // namespace talvex::app
