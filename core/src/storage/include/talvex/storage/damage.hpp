#pragma once
// Once SQLite finds that a store file cannot be read as a database (a damaged page, a garbage
// header), nothing more is written to it: each of its connections turns query-only before its
// next statement, and no checkpoint copies the log into the file, also not at close. What was
// in the file stays as it was, for a backup or a repair.
#include <functional>
#include <string>

namespace talvex::storage {

bool store_damaged(const std::string& file);
// Marks `file` damaged by SQLite's answer `rc`; the first time, runs the reaction on the
// calling thread.
void report_store_damage(const std::string& file, int rc);
// What to do when damage is first found in a file (the controller shows it), given the file
// and SQLite's words for it. Replaces the last.
void on_store_damage(std::function<void(const std::string& file, const std::string& reason)> reaction);
// For tests: every file sound again, and nobody told.
void forget_store_damage();

// True for SQLite's answers that mean the file is not a readable database.
bool is_damage_code(int rc);

}  // namespace talvex::storage
