#pragma once
// The reads whose cost grows with the store (the friend and request lists, pages of a
// conversation, previews and unread counts) run on a store thread, never on the UI thread. A
// thread can refuse them: each such read on it then calls the refusal with its name first (a
// test fails there) and still runs. Threads that refuse nothing pay one thread-local test.
#include <functional>

namespace talvex::storage {

using ListReadRefusal = std::function<void(const char* what)>;

// For the calling thread only; an empty refusal allows the reads again.
void refuse_list_reads_here(ListReadRefusal refusal);

// Allows them on the calling thread while it lives (a test reading the store to check it).
class ListReadsAllowedHere {
 public:
  ListReadsAllowedHere();
  ~ListReadsAllowedHere();
  ListReadsAllowedHere(const ListReadsAllowedHere&) = delete;
  ListReadsAllowedHere& operator=(const ListReadsAllowedHere&) = delete;

 private:
  ListReadRefusal saved_;
};

// Called by each such read.
void note_list_read(const char* what);

}  // namespace talvex::storage
