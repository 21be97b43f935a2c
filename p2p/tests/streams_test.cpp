// Streams: bulk data checked by hash, reads of every kind in order, frames both ways from
// separate tasks, a task driving a connection of another runtime, a reader on a strand of its own,
// many connections at once, the stream cap, flow control against a peer that does not read, and
// stream-level errors.
#include <gtest/gtest.h>
#include <sodium.h>

#include <asio/detached.hpp>
#include <asio/strand.hpp>

#include "loopback.hpp"

namespace talvex::p2p {
namespace {

using namespace testing;
using asio::awaitable;
using std::chrono::milliseconds;

// Expands a one-byte seed into n pseudorandom bytes. The same seed and length give the same data,
// so a failure can be repeated, and a lost, doubled or swapped chunk shows up when the bytes or
// their hashes are compared.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  std::array<unsigned char, randombytes_SEEDBYTES> s{};
  s[0] = seed;
  randombytes_buf_deterministic(v.data(), v.size(), s.data());
  return v;
}

// Hashes the sent data in one call, to be compared with the hash the reader builds up piece by
// piece.
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 32> out{};
  crypto_hash_sha256(out.data(), data.data(), data.size());
  return out;
}

TEST(Streams, SixtyFourMebibytesArriveIntact) {
  Runtime rt;
  auto l = link(rt);
  const auto data = pattern(64 << 20, 1);
  // Errors leave the coroutine as a Result and are asserted outside it: gtest's ASSERT macros
  // contain a plain return, which a coroutine does not allow.
  auto got = rt.run([](Pair p, const std::vector<std::uint8_t>& data) -> awaitable<Result<std::array<std::uint8_t, 32>>> {
    // Captures nothing and takes the connection by value, so it lives in the coroutine's frame.
    // The spawned task may still be running when the outer coroutine returns early on an error and
    // this lambda object is gone.
    auto reader = [](Connection c) -> awaitable<Result<std::array<std::uint8_t, 32>>> {
      auto bi = co_await c.accept_bi();
      if (!bi) co_return fail(bi.error());
      crypto_hash_sha256_state st;
      crypto_hash_sha256_init(&st);
      std::vector<std::uint8_t> buf(256 * 1024);
      for (;;) {
        auto n = co_await bi->recv.read_some(buf);
        if (!n) co_return fail(n.error());
        // A read of zero bytes is the stream's end, not a reason to try again.
        if (*n == 0) break;
        crypto_hash_sha256_update(&st, buf.data(), *n);
      }
      std::array<std::uint8_t, 32> out{};
      crypto_hash_sha256_final(&st, out.data());
      co_return out;
    };
    // The reader starts before the first write. With nobody reading, a write this large could fill
    // the flow-control windows and wait for a reader that this task would start only afterwards.
    auto done = spawn(co_await asio::this_coro::executor, reader(p.server));
    auto bi = co_await p.client.open_bi();
    if (!bi) co_return fail(bi.error());
    // Several writes, as a sender would make them.
    for (std::size_t off = 0; off < data.size(); off += 1 << 20) {
      // The length must be a multiple of the chunk: 64 MiB makes 64 writes of 1 MiB. A remainder
      // would let the last subspan run past the end, which is undefined.
      auto w = co_await bi->send.write_all(std::span(data).subspan(off, 1 << 20));
      if (!w) co_return fail(w.error());
    }
    // The reader leaves its loop at the stream's end or on an error, so without this finish the
    // get() below would keep waiting.
    if (auto f = co_await bi->send.finish(); !f) co_return fail(f.error());
    co_return co_await done.get();
  }(l.pair, data), std::chrono::seconds(60));
  ASSERT_TRUE(got) << got.error().full();
  EXPECT_EQ(*got, sha256(data));
}

// Reads of every kind and size, waiting before the bytes come or finding them buffered, get the
// stream's bytes in order and none twice.
TEST(Streams, MixedReadsGetTheBytesInOrder) {
  Runtime rt;
  auto l = link(rt);
  const auto data = pattern(4 << 20, 2);
  auto got = rt.run([](Pair p, const std::vector<std::uint8_t>& data) -> awaitable<Result<std::vector<std::uint8_t>>> {
    auto reader = [](Connection c) -> awaitable<Result<std::vector<std::uint8_t>>> {
      auto bi = co_await c.accept_bi();
      if (!bi) co_return fail(bi.error());
      std::vector<std::uint8_t> all;
      std::vector<std::uint8_t> some(256 * 1024);
      // The exact reads take 274,508 bytes in all and the twelve read_some calls at most 256 KiB
      // each, 3,145,728 together. Of the 4,194,304 bytes sent, at least 774,068 are therefore left
      // for read_to_end. Larger sizes here need more data above.
      for (std::size_t size : {1, 7, 1500, 3000, 70000, 200000}) {
        std::vector<std::uint8_t> buf(size);
        if (auto r = co_await bi->recv.read_exact(buf); !r) co_return fail(r.error());
        all.insert(all.end(), buf.begin(), buf.end());
        // The first takes what is buffered, the second most likely waits for the next packet.
        for (int i = 0; i < 2; ++i) {
          auto n = co_await bi->recv.read_some(some);
          if (!n) co_return fail(n.error());
          // A read may fill just part of the buffer. What lies beyond n is left from earlier reads
          // and must not be appended.
          all.insert(all.end(), some.begin(), some.begin() + static_cast<std::ptrdiff_t>(*n));
        }
      }
      auto rest = co_await bi->recv.read_to_end(4 << 20);
      if (!rest) co_return fail(rest.error());
      all.insert(all.end(), rest->begin(), rest->end());
      co_return all;
    };
    auto done = spawn(co_await asio::this_coro::executor, reader(p.server));
    auto bi = co_await p.client.open_bi();
    if (!bi) co_return fail(bi.error());
    for (std::size_t off = 0; off < data.size(); off += 64 * 1024) {
      auto w = co_await bi->send.write_all(std::span(data).subspan(off, 64 * 1024));
      if (!w) co_return fail(w.error());
    }
    if (auto f = co_await bi->send.finish(); !f) co_return fail(f.error());
    co_return co_await done.get();
  }(l.pair, data));
  ASSERT_TRUE(got) << got.error().full();
  EXPECT_TRUE(*got == data);
}

// One task writes frames while another reads the answers, on both ends.
awaitable<Result<void>> echo_frames(Connection c) {
  auto bi = co_await c.accept_bi();
  if (!bi) co_return fail(bi.error());
  std::array<std::uint8_t, 100> frame{};
  for (;;) {
    auto r = co_await bi->recv.read_exact(frame);
    // A failed read is the normal way out: after the client's finish no whole frame is left.
    // Finishing this side in turn is what ends the client's read_frames. A reset would leave the
    // loop the same way and show as a short count at the client.
    if (!r) break;
    if (auto w = co_await bi->send.write_all(frame); !w) co_return fail(w.error());
  }
  (void)co_await bi->send.finish();
  co_return Result<void>{};
}

// Fills each frame with the low byte of its number, so the value wraps: frames 0, 256 and 512 are
// all zeros. The closing finish lets the echoing side end.
awaitable<Result<void>> write_frames(SendStream s, int count) {
  for (int i = 0; i < count; ++i) {
    std::array<std::uint8_t, 100> frame{};
    frame.fill(static_cast<std::uint8_t>(i));
    if (auto w = co_await s.write_all(frame); !w) co_return fail(w.error());
  }
  co_return co_await s.finish();
}

awaitable<Result<int>> read_frames(RecvStream r) {
  int seen = 0;
  std::array<std::uint8_t, 100> frame{};
  for (;;) {
    auto got = co_await r.read_exact(frame);
    // The end of the stream arrives as a failed read, so an early end is not an error here; the
    // caller has to compare the count with what it sent.
    if (!got) break;
    // Checking both ends of the frame catches one pieced together from two neighbours: read 50
    // bytes too late, the first would start with 0 and end with 1. A gap of exactly 256 frames
    // would pass this check but lower the count.
    if (frame[0] != static_cast<std::uint8_t>(seen) || frame[99] != frame[0]) co_return fail("frame out of order");
    ++seen;
  }
  co_return seen;
}

TEST(Streams, FramesBothWaysFromSeparateTasks) {
  Runtime rt;
  auto l = link(rt);
  auto r = rt.run([](Pair p) -> awaitable<Result<int>> {
    auto ex = co_await asio::this_coro::executor;
    auto echoing = spawn(ex, echo_frames(p.server));
    auto bi = co_await p.client.open_bi();
    if (!bi) co_return fail(bi.error());
    // Writing gets a task of its own so that this one can read the echoes meanwhile. Sending all
    // 200,000 bytes first would leave the echoes unread, and with full windows both sides could
    // end up waiting for each other.
    auto writing = spawn(ex, write_frames(bi->send, 2000));
    auto count = co_await read_frames(bi->recv);
    // Collected after the reading is over, so a write that failed is reported as itself rather
    // than as a low count.
    if (auto e = co_await writing.get(); !e) co_return fail(e.error());
    if (auto e = co_await echoing.get(); !e) co_return fail(e.error());
    co_return count;
  }(l.pair));
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(*r, 2000);
}

// A task awaits both ends of a connection whose far end lives on another runtime: each operation
// there may complete, and resume the task on another thread of this runtime, before the thread
// that started it has left the task's suspension (run by the sanitizer trees).
TEST(Streams, ATaskAwaitsAConnectionOfAnotherRuntime) {
  Runtime here;
  Runtime there;
  auto a = Endpoint::bind(here.executor(), loopback({"talvex/1"}));
  auto b = Endpoint::bind(there.executor(), loopback({"talvex/1"}));
  ASSERT_TRUE(a && b);
  // Accepting is already under way on the other runtime when the dialler connects, since the run
  // below blocks this thread until the connect is done.
  auto accepted = spawn(there.executor(), accept_one(*b));
  auto c = here.run(a->connect(addr_of(*b), "talvex/1"));
  ASSERT_TRUE(c) << c.error().full();
  auto s = there.run(accepted.get());
  ASSERT_TRUE(s) << s.error().full();
  auto rounds = here.run([](Connection client, Connection server) -> awaitable<Result<int>> {
    int done = 0;
    for (; done < 200; ++done) {
      // The text differs from round to round, so an answer left from an earlier round cannot pass
      // for this one.
      const auto text = bytes("round " + std::to_string(done));
      auto ask = co_await client.open_bi();
      if (!ask) co_return fail(ask.error());
      if (auto w = co_await ask->send.write_all(text); !w) co_return fail(w.error());
      if (auto f = co_await ask->send.finish(); !f) co_return fail(f.error());
      // The question is written before this accept because a QUIC peer learns of a stream from its
      // first frame. With both ends in one task, accepting first would wait for a stream that
      // nobody announces.
      auto in = co_await server.accept_bi();
      if (!in) co_return fail(in.error());
      auto got = co_await in->recv.read_to_end(1 << 10);
      if (!got) co_return fail(got.error());
      if (auto w = co_await in->send.write_all(*got); !w) co_return fail(w.error());
      if (auto f = co_await in->send.finish(); !f) co_return fail(f.error());
      auto back = co_await ask->recv.read_to_end(1 << 10);
      if (!back) co_return fail(back.error());
      if (*back != text) co_return fail("round " + std::to_string(done) + " came back changed");
    }
    co_return done;
  }(*c, *s), std::chrono::seconds(120));
  ASSERT_TRUE(rounds) << rounds.error().full();
  EXPECT_EQ(*rounds, 200);
}

// A task on a strand, woken by the packets that bring its bytes, resumes on that strand.
TEST(Streams, AReaderOnAStrandResumesOnIt) {
  Runtime rt;
  auto l = link(rt);
  auto r = rt.run([](Pair p) -> awaitable<Result<bool>> {
    // The runtime has two workers, so without a strand the task could resume on either of them
    // with nothing to keep it in order with other work.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto reading = spawn(strand, [](Connection c, asio::strand<asio::any_io_executor> strand) -> awaitable<Result<bool>> {
      auto bi = co_await c.accept_bi();
      if (!bi) co_return fail(bi.error());
      std::array<std::uint8_t, 100> frame{};
      bool on_strand = true;
      for (int i = 0; i < 50; ++i) {
        if (auto got = co_await bi->recv.read_exact(frame); !got) co_return fail(got.error());
        // Asked right after the read resumes and before the next await, so it tells where that
        // read resumed the task. One miss in fifty rounds keeps the result false.
        on_strand = on_strand && strand.running_in_this_thread();
        if (auto w = co_await bi->send.write_all(frame); !w) co_return fail(w.error());
      }
      co_return on_strand;
    }(p.server, strand));
    auto bi = co_await p.client.open_bi();
    if (!bi) co_return fail(bi.error());
    std::array<std::uint8_t, 100> frame{};
    // The next frame goes out once the last came back, so the reader has usually run dry and is
    // woken by a packet instead of finding bytes buffered.
    for (int i = 0; i < 50; ++i) {
      if (auto w = co_await bi->send.write_all(frame); !w) co_return fail(w.error());
      if (auto got = co_await bi->recv.read_exact(frame); !got) co_return fail(got.error());
    }
    co_return co_await reading.get();
  }(l.pair));
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_TRUE(*r) << "a read resumed its task off the task's strand";
}

// Every stream the peer opens is answered with what it carried, reversed.
awaitable<void> serve_reverse(Connection c) {
  // Runs until accept_bi fails, as it does once the connection has ended. Each stream is served by
  // a detached task, so a slow one does not hold up the others.
  for (;;) {
    auto bi = co_await c.accept_bi();
    if (!bi) co_return;
    auto serve = [](BiStream bi) -> awaitable<void> {
      auto in = co_await bi.recv.read_to_end(4096);
      if (!in) co_return;
      std::reverse(in->begin(), in->end());
      (void)co_await bi.send.write_all(*in);
      (void)co_await bi.send.finish();
    };
    // The stream is moved into the task's own frame, because the task outlives this pass of the
    // loop and the bi it came from.
    auto task = serve(std::move(*bi));
    asio::co_spawn(co_await asio::this_coro::executor, std::move(task), asio::detached);
  }
}

awaitable<void> accept_all(Endpoint e) {
  for (;;) {
    auto in = co_await e.accept();
    if (!in) co_return;
    // The handshake is awaited inside the new task, not in the accept loop, so a hundred arriving
    // together can proceed side by side.
    auto handle = [](Incoming in) -> awaitable<void> {
      auto c = co_await in.connection();
      if (c) co_await serve_reverse(*c);
    };
    auto task = handle(std::move(*in));
    asio::co_spawn(co_await asio::this_coro::executor, std::move(task), asio::detached);
  }
}

// Reverses the answer once more, so the caller gets its own text back if the server did its part:
// "abc" returns as "cba" and becomes "abc" again, while a plain echo would yield "cba". The finish
// is required, since the server reads to the end before it answers.
awaitable<Result<std::string>> ask_reversed(Connection c, std::string text) {
  auto bi = co_await c.open_bi();
  if (!bi) co_return fail(bi.error());
  if (auto w = co_await bi->send.write_all(bytes(text)); !w) co_return fail(w.error());
  (void)co_await bi->send.finish();
  auto back = co_await bi->recv.read_to_end(4096);
  if (!back) co_return fail(back.error());
  co_return std::string(back->rbegin(), back->rend());
}

// One connection with several streams at once; the count of answers that came back right.
awaitable<Result<int>> client_session(Endpoint dialer, EndpointAddr target, int index) {
  auto c = co_await dialer.connect(target, "talvex/1");
  if (!c) co_return fail(c.error());
  auto ex = co_await asio::this_coro::executor;
  // All four questions are started before the first answer is awaited, which puts the streams on
  // the connection at the same time.
  std::vector<Spawned<Result<std::string>>> asks;
  for (int s = 0; s < 4; ++s) {
    asks.push_back(spawn(ex, ask_reversed(*c, "connection " + std::to_string(index) + " stream " + std::to_string(s))));
  }
  int ok = 0;
  for (int s = 0; s < 4; ++s) {
    auto a = co_await asks[s].get();
    // An error is reported here with its stream. An answer with the wrong text just lowers the
    // count, which the caller's total then shows.
    if (a && *a == "connection " + std::to_string(index) + " stream " + std::to_string(s)) ++ok;
    else if (!a) ADD_FAILURE() << "stream " << s << ": " << a.error().full();
  }
  // Closed after all four answers are in, as closing would cut off streams still in use.
  c->close(0, "done");
  co_return ok;
}

TEST(Streams, HundredConnectionsWithSeveralStreamsEach) {
  Runtime rt;
  // A hundred handshakes at once take the two workers several seconds under a sanitizer on a
  // busy machine: the time limits stay well above that.
  auto patient = [](EndpointOptions o) {
    o.transport.handshake_timeout = std::chrono::seconds(60);
    return o;
  };
  auto server = Endpoint::bind(rt.executor(), patient(loopback({"talvex/1"})));
  ASSERT_TRUE(server);
  std::vector<Endpoint> dialers;
  for (int i = 0; i < 10; ++i) {
    auto d = Endpoint::bind(rt.executor(), patient(loopback({})));
    ASSERT_TRUE(d);
    dialers.push_back(*d);
  }
  auto total = rt.run([](Endpoint server, std::vector<Endpoint> dialers) -> awaitable<int> {
    auto ex = co_await asio::this_coro::executor;
    auto acc = accept_all(server);
    asio::co_spawn(ex, std::move(acc), asio::detached);
    std::vector<Spawned<Result<int>>> sessions;
    for (int i = 0; i < 100; ++i) {
      // Connections are dealt out in turn, ten to each dialler: number 37 goes through dialler 7.
      // The index also enters the text, so an answer delivered to the wrong connection is noticed.
      sessions.push_back(spawn(ex, client_session(dialers[i % dialers.size()], addr_of(server), i)));
    }
    int ok = 0;
    // Goes on after a failed session so that each failure is reported. The full total is 100
    // sessions with 4 right answers each, 400.
    for (auto& s : sessions) {
      auto r = co_await s.get();
      if (r) ok += *r;
      else ADD_FAILURE() << r.error().full();
    }
    // Not waited for: the close waits out each closed connection's draining, three probe timeouts,
    // which grow with the round trips a busy machine measures (a minute and more under a
    // sanitizer). The runtime's end lets go of what still drains.
    asio::co_spawn(ex, server.close(), asio::detached);
    co_return ok;
  }(*server, dialers), std::chrono::seconds(120));
  EXPECT_EQ(total, 400);
}

TEST(Streams, PeerCannotOpenMoreThanTheCap) {
  Runtime rt;
  TransportSettings t;
  t.max_streams = 4;
  // Turns the wait for a fifth stream into an error after 300 ms; the test relies on that error
  // instead of waiting on.
  t.open_timeout = milliseconds(300);
  auto l = link(rt, t);
  auto r = rt.run([](Pair p) -> awaitable<Result<std::pair<std::string, bool>>> {
    std::vector<BiStream> open;
    for (int i = 0; i < 4; ++i) {
      auto bi = co_await p.client.open_bi();
      if (!bi) co_return fail(bi.error());
      open.push_back(std::move(*bi));
    }
    auto fifth = co_await p.client.open_bi();
    if (fifth) co_return fail("a fifth stream opened");
    // One stream ends on both sides: room for another.
    (void)co_await open[0].send.write_all(bytes("x"));
    (void)co_await open[0].send.finish();
    // Both directions have to end before the place is free: the client has finished its side, the
    // server reads that to the end and finishes its own, and the client reads that end too. The
    // stream accepted here is open[0], the one that carried data.
    auto in = co_await p.server.accept_bi();
    if (!in) co_return fail(in.error());
    (void)co_await in->recv.read_to_end(16);
    (void)co_await in->send.finish();
    (void)co_await open[0].recv.read_to_end(16);
    auto again = co_await p.client.open_bi();
    co_return std::pair{fifth.error().message(), again.has_value()};
  }(l.pair));
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(r->first, "open_bi timed out: the peer grants no stream");
  EXPECT_TRUE(r->second);
}

TEST(Streams, WriterWaitsWhileThePeerDoesNotRead) {
  Runtime rt;
  TransportSettings t;
  // The windows and the send buffer must stay far below the 1 MiB written: 64 KiB for the stream
  // and 64 KiB of buffer hold 128 KiB, so most of the data has nowhere to go until the server
  // reads.
  t.stream_receive_window = 64 * 1024;
  t.receive_window = 128 * 1024;
  t.stream_send_buffer = 64 * 1024;
  auto l = link(rt, t);
  auto r = rt.run([](Pair p) -> awaitable<Result<std::pair<bool, std::size_t>>> {
    auto bi = co_await p.client.open_bi();
    if (!bi) co_return fail(bi.error());
    auto big = pattern(1 << 20, 2);
    auto ex = co_await asio::this_coro::executor;
    auto wr = [](SendStream s, std::vector<std::uint8_t> data) -> awaitable<Result<void>> {
      if (auto w = co_await s.write_all(data); !w) co_return w;
      co_return co_await s.finish();
    };
    // Shared, because the writing task can outlive this coroutine if it returns early, and atomic,
    // because the two may run on different workers.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Sets the flag once the write and its finish are over, whether they succeeded or not, so a
    // write that failed early also counts as finished early.
    auto track = [](awaitable<Result<void>> w, std::shared_ptr<std::atomic<bool>> done) -> awaitable<Result<void>> {
      auto r = co_await std::move(w);
      *done = true;
      co_return r;
    };
    auto writing = spawn(ex, track(wr(bi->send, big), done));
    auto in = co_await p.server.accept_bi();
    if (!in) co_return fail(in.error());
    // Nobody reads for a while: the write cannot complete.
    co_await sleep_for(milliseconds(300));
    // Must be taken before the read below, which opens the windows again and lets the writer
    // complete.
    bool finished_early = *done;
    auto all = co_await in->recv.read_to_end(2 << 20);
    if (!all) co_return fail(all.error());
    // The write was merely held back: once the data is read it has to end without an error.
    if (auto w = co_await writing.get(); !w) co_return fail(w.error());
    co_return std::pair{finished_early, all->size()};
  }(l.pair));
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_FALSE(r->first);
  EXPECT_EQ(r->second, 1u << 20);
}

// Pairs one act of the sender with one of the receiver, and gives the message each side must end
// up with. The writer's message is recorded only under Read::Stop, so cases with another read
// expect it empty.
struct ErrorCase {
  const char* name;
  // What the sending side does after writing "hello".
  enum class Then { Finish, Reset, Nothing } then;
  // What the receiving side does.
  enum class Read { ExactTen, ToEndLimitTwo, Stop } read;
  const char* reader_error;  // empty: no error expected
  const char* writer_error;
};

class StreamErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(StreamErrors, AreReportedToTheRightSide) {
  const auto& ec = GetParam();
  Runtime rt;
  auto l = link(rt);
  auto r = rt.run([](Pair p, ErrorCase ec) -> awaitable<std::pair<std::string, std::string>> {
    std::string reader_error, writer_error;
    auto bi = co_await p.client.open_bi();
    // A failed setup puts its full error in the first slot and the step's name in the second. No
    // case expects "open" or "accept", so the comparison fails and prints both.
    if (!bi) co_return std::pair{bi.error().full(), std::string("open")};
    (void)co_await bi->send.write_all(bytes("hello"));
    // With Then::Nothing the stream stays open, which the stop case needs: its later writes are
    // what run into the stop.
    if (ec.then == ErrorCase::Then::Finish) (void)co_await bi->send.finish();
    if (ec.then == ErrorCase::Then::Reset) bi->send.reset(5);
    auto in = co_await p.server.accept_bi();
    if (!in) co_return std::pair{in.error().full(), std::string("accept")};
    // Ten bytes are asked for and five were sent, so the read cannot be satisfied and has to
    // report how the stream ended. Likewise the limit of two below is less than the five bytes of
    // "hello".
    if (ec.read == ErrorCase::Read::ExactTen) {
      std::array<std::uint8_t, 10> buf{};
      auto got = co_await in->recv.read_exact(buf);
      if (!got) reader_error = got.error().message();
    } else if (ec.read == ErrorCase::Read::ToEndLimitTwo) {
      auto got = co_await in->recv.read_to_end(2);
      if (!got) reader_error = got.error().message();
    } else {
      in->recv.stop(9);
      // The stop reaches the writer with its next writes.
      for (int i = 0; i < 100 && writer_error.empty(); ++i) {
        auto w = co_await bi->send.write_all(bytes("more"));
        if (!w) writer_error = w.error().message();
        co_await sleep_for(milliseconds(5));
      }
      auto st = co_await bi->send.stopped();
      // After a stop, stopped() must succeed and yield false; true stands for a peer that received
      // everything. Anything else is appended to the message, which then no longer matches the
      // expected one.
      if (!st || *st) writer_error += "; stopped() did not report the stop";
    }
    co_return std::pair{reader_error, writer_error};
  }(l.pair, ec));
  EXPECT_EQ(r.first, ec.reader_error);
  EXPECT_EQ(r.second, ec.writer_error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamErrors,
    ::testing::Values(
        ErrorCase{"EndsEarly", ErrorCase::Then::Finish, ErrorCase::Read::ExactTen, "stream ended early", ""},
        ErrorCase{"TooLong", ErrorCase::Then::Finish, ErrorCase::Read::ToEndLimitTwo,
                  "stream longer than 2 bytes", ""},
        ErrorCase{"Reset", ErrorCase::Then::Reset, ErrorCase::Read::ExactTen, "stream reset by peer (code 5)", ""},
        ErrorCase{"Stopped", ErrorCase::Then::Nothing, ErrorCase::Read::Stop, "",
                  "stream stopped by peer"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Streams, StoppedWaitsUntilThePeerHasEverything) {
  Runtime rt;
  auto l = link(rt);
  auto r = rt.run([](Pair p) -> awaitable<Result<bool>> {
    auto bi = co_await p.client.open_bi();
    if (!bi) co_return fail(bi.error());
    // One task writes all of this before it starts to read, so the amount has to fit in the
    // default windows and send buffer. With much more, write_all could wait for a read that comes
    // later in the same task.
    auto data = pattern(300000, 3);
    (void)co_await bi->send.write_all(data);
    (void)co_await bi->send.finish();
    auto in = co_await p.server.accept_bi();
    if (!in) co_return fail(in.error());
    auto all = co_await in->recv.read_to_end(1 << 20);
    if (!all || all->size() != data.size()) co_return fail("short read");
    // Yields true when the peer has everything and did not stop the stream, the counterpart of the
    // false that the stop case above expects.
    co_return co_await bi->send.stopped();
  }(l.pair));
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_TRUE(*r);
}

}  // namespace
}  // namespace talvex::p2p
