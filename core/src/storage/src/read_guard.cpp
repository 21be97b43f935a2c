/*
 * Holds a callback for each thread that note_list_read calls when set; a ListReadsAllowedHere
 * object takes it away while it lives, then puts it back.
 */
#include "talvex/storage/read_guard.hpp"

#include <utility>

namespace talvex::storage {
namespace {

thread_local ListReadRefusal refused;

}  // namespace

void refuse_list_reads_here(ListReadRefusal refusal) { refused = std::move(refusal); }

ListReadsAllowedHere::ListReadsAllowedHere() : saved_(std::exchange(refused, nullptr)) {}

ListReadsAllowedHere::~ListReadsAllowedHere() { refused = std::move(saved_); }

void note_list_read(const char* what) {
  if (refused) refused(what);
}

}  // namespace talvex::storage
