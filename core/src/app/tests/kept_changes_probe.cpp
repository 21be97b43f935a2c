// The controller on a data directory, driven line by line from standard input, for a test that
// kills it or has it quit while its store's writes fail: kept_changes_probe <data dir> [held].
// Unlocked with "pw" and online it prints "ready <own id> <port>"; held, it prints "started"
// first and unlocks at "unlock", so that writes may fail before the unlock writes what an
// earlier run kept. Then, each answered once done:
//   opened                    once the store writer has its connection and files: "opened"
//   fail                      every commit of the store writer is refused from now on: "failing"
//   refused <n>               once n commits were refused: "refused"
//   settled                   once the store writer has nothing left to try now: "settled"
//   texts <peer> <n>          once n of the peer's texts wait: "waiting"
//   changes <read> <renamed> <removed> <row id> <msg id>
//                             the chat with `read` opened; in the chat with `renamed` the message
//                             deleted and the friend renamed "Nora"; `removed` removed, each once
//                             the one before waits: "waiting" once the last does
//   online <peer>             once the peer's hello is answered: "online"
//   delete <peer> <row id> <msg id>
//                             the chat with `peer` opened, and once the message shows, deleted
//                             for everyone: "waiting" once the delete waits
//   quit                      ends as the program does
#include <sqlite3.h>

#include <QGuiApplication>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

#include "events/commit_gate.hpp"
#include "program_on_disk.hpp"
#include "talvex/records/endpoint_text.hpp"

namespace {

using talvex::app::testing::loop_until;

// Lines of standard input, read on a thread of their own so that the UI loop turns meanwhile.
class Lines {
 public:
  Lines() {
    std::thread([this] {
      for (std::string line; std::getline(std::cin, line);) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
      }
      std::lock_guard lock(mutex_);
      lines_.push_back("quit");
    }).detach();
  }
  std::optional<std::string> next() {
    std::lock_guard lock(mutex_);
    if (lines_.empty()) return std::nullopt;
    auto line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

 private:
  std::mutex mutex_;
  std::deque<std::string> lines_;
};

void say(const std::string& line) {
  std::cout << line << std::endl;
}

talvex::app::EndpointId id_of(const std::string& hex) {
  auto id = talvex::records::parse_endpoint_id(hex);
  if (!id) throw std::runtime_error("not an id: " + hex);
  return *id;
}

}  // namespace

int main(int argc, char** argv) {
  const bool held = argc == 3 && std::string(argv[2]) == "held";
  if (argc != 2 && !held) return 2;
  // Standard output carries the answers alone.
  spdlog::set_default_logger(spdlog::stderr_color_mt("kept_changes_probe"));
  QGuiApplication qt(argc, argv);
  static talvex::app::testing::CommitGate gate;
  {
    talvex::app::testing::ProgramOnDisk program(argv[1]);
    const auto unlock = [&] {
      if (!program.unlock("pw")) return false;
      const auto own = program.address();
      say("ready " + talvex::records::endpoint_id_hex(own.id) + " " + std::to_string(own.direct_addrs.begin()->port()));
      return true;
    };
    bool unlocked = !held;
    if (held) {
      say("started");
    } else if (!unlock()) {
      return 3;
    }
    Lines lines;
    auto writer = program.writer();
    const auto settle = [&] {
      talvex::app::ModelUpdates::of(program.app, program.shared).with_writer_connection([](talvex::storage::Connection&) {});
    };
    for (;;) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      auto line = lines.next();
      if (!line) continue;
      std::istringstream words(*line);
      std::string command;
      words >> command;
      if (command == "quit") break;
      if (command == "unlock") {
        if (std::exchange(unlocked, true) || !unlock()) return 3;
      } else if (command == "opened" || command == "settled") {
        settle();
        say(command);
      } else if (command == "refused") {
        int n = 0;
        words >> n;
        if (!loop_until([&] { return gate.tried >= n; })) return 9;
        say("refused");
      } else if (command == "fail") {
        talvex::app::ModelUpdates::of(program.app, program.shared).with_writer_connection(
            [](talvex::storage::Connection& db) { sqlite3_commit_hook(db.handle(), &gate.hook, &gate); });
        say("failing");
      } else if (command == "texts") {
        std::string peer;
        std::size_t n = 0;
        words >> peer >> n;
        const auto from = id_of(peer);
        if (!loop_until([&] { return writer->waiting_of(from) >= n; })) return 4;
        say("waiting");
      } else if (command == "changes") {
        std::string read, renamed, removed, row_id, msg_id;
        words >> read >> renamed >> removed >> row_id >> msg_id;
        auto& app = program.app;
        // Marked read once its page is read, before the chat is left.
        app.select_chat(QString::fromStdString(read));
        if (!loop_until([&] { return writer->waiting_of(id_of(read)) >= 1; })) return 5;
        app.select_chat(QString::fromStdString(renamed));
        app.delete_message(QString::fromStdString(row_id), QString::fromStdString(msg_id), false);
        app.open_rename_friend();
        app.set_rename_input(QStringLiteral("Nora"));
        app.save_friend_name();
        if (!loop_until([&] { return writer->waiting_of(id_of(renamed)) >= 2; })) return 5;
        app.select_chat(QString::fromStdString(removed));
        app.remove_friend();
        // The removed friend's texts went with it: the removal waits, and perhaps its draft.
        if (!loop_until([&] {
              const auto left = writer->waiting_of(id_of(removed));
              return left >= 1 && left <= 2;
            })) {
          return 5;
        }
        say("waiting");
      } else if (command == "online") {
        std::string peer;
        words >> peer;
        const auto who = id_of(peer);
        if (!loop_until([&] { return program.shared.connected_peers->with([&](auto& p) { return p.count(who) > 0; }); })) {
          return 7;
        }
        say("online");
      } else if (command == "delete") {
        std::string peer, row_id, msg_id;
        words >> peer >> row_id >> msg_id;
        auto& app = program.app;
        app.select_chat(QString::fromStdString(peer));
        const auto shown = [&] {
          const auto& rows = app.chat_messages_model().rows();
          return std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.msg_id.toStdString() == msg_id; });
        };
        if (!loop_until(shown)) return 8;
        app.delete_message(QString::fromStdString(row_id), QString::fromStdString(msg_id), true);
        // Taken up by the writer, which keeps what waits before it idles.
        talvex::app::ModelUpdates::of(app, program.shared).with_writer_connection([](talvex::storage::Connection&) {});
        if (writer->waiting_of(id_of(peer)) < 1) return 8;
        say("waiting");
      } else {
        return 6;
      }
    }
  }
  return 0;
}
