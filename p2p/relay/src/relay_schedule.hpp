#pragma once
// When the relay client tries, pings or gives up a link, as one value over what it knows: when
// the relay was last heard, the try under way, what those who use the client told it (a friend
// waits, something sent is unanswered, a sign of a way back). No sockets, no timers: the client
// feeds it events, does what due() says, and wakes at next_deadline(), as a connection does with
// its path state.
//
// Not connected: a try at once, then waits that double with the relay's silence up to
// backoff_max, each drawn from [3d/4, d]. While something waits on the relay, a try about every
// backoff_hurried, for a burst of hurry_burst after the relay was last heard or the client was
// roused. A try is given up just before the kernel would send its SYN again: the tries of a run
// left unanswered wait for one SYN more each (a relay may be far), up to kLongestTry, then one
// SYN a try but every kLongTryEvery-th. Past a silence's first minute (where a run's first tries
// grow), tries come a seventh of a minute apart at least and send three SYNs beyond their first in
// any minute at most: no minute holds more than kSynsAMinute, and no wait grows to make room for
// a long try.
// Connected: a ping every
// keepalive_interval; every backoff_hurried while something is asked or, wanted, within a burst;
// three such pings unanswered, and the link's round trip, replace the link.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "talvex/relay/relay_client.hpp"

namespace talvex::relay {

struct ScheduleTimers {
  std::chrono::milliseconds backoff_initial{500};
  std::chrono::milliseconds backoff_max{8000};
  std::chrono::milliseconds backoff_hurried{1000};
  std::chrono::milliseconds hurry_burst{30'000};
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds keepalive_interval{15'000};
  // The kernel's wait before it sends a SYN again (a second, at a connect's start). A try given
  // n SYNs is given up a tenth of it before the n+1-th: after 0.9 s for one, 3.9 s for four.
  std::chrono::milliseconds syn_interval{1000};
};
// The SYNs of the longest try: a relay up to 3.9 s of round trip away is reached.
inline constexpr std::uint64_t kLongestTry = 4;
// Past the first kLongestTry tries of a run left unanswered, every this many-th is the longest:
// a relay that came back far after a long silence is still reached.
inline constexpr std::uint64_t kLongTryEvery = 16;
// The most SYNs the tries send in any minute past a run's first tries (the ten SYNs of its first
// four, within the first minute of a silence or a way back): kSynIntervalsAMinute syn_intervals,
// which tests shorten with the kernel's wait.
inline constexpr std::size_t kSynsAMinute = 10;
inline constexpr int kSynIntervalsAMinute = 60;

// The client's own events, besides the signs its users give (RelayClient::Sign).
namespace sev {
struct Tried {};      // a try's SYN went out
struct TcpUp {};      // the relay answered it; the login follows
struct LoggedIn {};
struct Failed {};     // the try ended without a login: refused, unreachable, given up
struct Heard {        // a frame from the relay
  bool datagram = false;
};
struct Pinged {};     // a ping was queued
struct Ended {};      // the link ended: an end of file, a reset, replaced, dropped
struct Reconnect {};  // drop the link and try again at once (an own address went)
}  // namespace sev

using ScheduleEvent = std::variant<sev::Tried, sev::TcpUp, sev::LoggedIn, sev::Failed, sev::Heard, sev::Pinged,
                                   sev::Ended, sev::Reconnect, sign::Waits, sign::Unanswered, sign::Wanted,
                                   sign::WayBack, sign::PeerLost>;

class RelaySchedule {
 public:
  using Clock = std::chrono::steady_clock;
  // Where in [3d/4, d] a wait falls: 0 its start, 1 its end.
  using Draw = std::function<double()>;

  enum class Name {
    waiting,     // for the next try, on the backoff
    hurried,     // the same, within a burst while something waits on the relay
    trying,      // a try's SYN is out
    logging_in,  // its TCP connection up, the login under way
    connected,   // pinged at the keep-alive's pace
    asking,      // pinged every backoff_hurried: something is asked, or a burst while wanted
    count_,      // how many there are (no state)
  };

  enum class Due {
    nothing,
    try_now,  // start a try
    give_up,  // the try (or its login) under way has run out
    ping,
    replace,  // the link left the pings unanswered: dropped, and a try at once
  };

  RelaySchedule(ScheduleTimers timers, Clock::time_point start, Draw draw);

  void on(const ScheduleEvent& e, Clock::time_point now);

  Name name(Clock::time_point now) const;
  // What has fallen due; notes a ping as due, so that the next comes an interval later.
  // `datagram_sent`: the last datagram queued to the relay.
  Due due(Clock::time_point now, Clock::time_point datagram_sent);
  // When due() next says something; a sign or a frame may bring it in.
  Clock::time_point next_deadline(Clock::time_point now) const;

  bool connected() const { return phase_ == Phase::connected; }
  // Whether the link under way was dropped on purpose (Reconnect): no outage of the relay.
  bool reconnecting() const { return reconnecting_; }
  // Tries failed since the relay was last reached.
  std::uint64_t failed() const { return failed_; }
  // Tries in a row given up unanswered (no SYN answered, no refusal) since the last answer or
  // sign of a way back.
  std::uint64_t unanswered() const { return unanswered_; }
  // The time the last try was given for its TCP connection.
  Clock::duration try_given() const;
  // True once an outage: the first failure of it is the one logged as a warning.
  bool warn();

 private:
  enum class Phase { waiting, trying, logging_in, connected };

  void tried(Clock::time_point now);
  void logged_in(Clock::time_point now);
  void failed(Clock::time_point now);
  void ended(Clock::time_point now);
  void heard(Clock::time_point now, bool datagram);
  void question(Clock::time_point since, Clock::time_point now);
  void cut_short(Clock::time_point now);
  bool tries_hurried(Clock::time_point now) const;
  bool pings_hurried(Clock::time_point now) const;
  bool asking(Clock::time_point now) const;
  std::chrono::milliseconds backoff(Clock::time_point now) const;
  Clock::duration drawn(std::chrono::milliseconds d) const;
  // The SYNs the next try is given.
  std::uint64_t syns_for_next() const;
  // From when the SYNs of a silence count against kSynsAMinute.
  Clock::time_point counted_from() const;
  // The least wait between tries whose SYNs count.
  Clock::duration spacing() const;
  // A minute of SYN intervals and the tenth spared for the kernel's late SYNs.
  Clock::duration spared_minute() const;
  // The SYNs beyond its first a try started now may send.
  std::uint64_t extra_room(Clock::time_point now) const;
  void rouse(Clock::time_point now);
  void fell_silent(Clock::time_point since);
  // When the link, pinged `every`, counts as dead.
  Clock::time_point replaced_at(std::chrono::milliseconds every) const;
  // The next try after a failure or a lost link: at once, on the backoff, or sooner when hurried.
  void plan_try(Clock::time_point base, std::chrono::milliseconds wait, Clock::time_point now);

  ScheduleTimers t_;
  Draw draw_;
  Phase phase_ = Phase::waiting;
  Clock::time_point next_try_;
  // The relay's last answer to a try, its link's end, or for a link replaced, its last frame (from
  // the start: the start): its silence began then.
  Clock::time_point silent_since_;
  bool replacing_ = false;  // the link ends for its silence
  Clock::time_point tried_at_{};
  bool skip_ = false;  // the wait after this try or link is skipped
  std::uint64_t syns_ = 1;        // the SYNs the try under way (or the last) is given
  Clock::duration round_trip_{};  // the last try's SYN to the relay's answer: the link's round trip
  bool gave_up_ = false;          // the try under way was given up unanswered
  std::vector<Clock::time_point> extra_syns_;  // the counted SYNs beyond their tries' first, of the last minute
  std::uint64_t unanswered_ = 0;  // tries given up unanswered in a row
  bool reconnecting_ = false;
  std::uint64_t failed_ = 0;
  bool warned_ = false;

  Clock::time_point heard_;         // the relay's last frame or login (from the start: the start)
  Clock::time_point roused_;        // the last login, sign of a way back, or reconnect
  Clock::time_point checked_{};     // the last peer lost
  Clock::time_point hurry_until_{};  // something waits on the relay until then
  Clock::time_point hurry_since_{};  // the wait under way began then
  bool wanted_ = false;

  // Connected.
  std::chrono::milliseconds rate_{};  // the pings' interval now
  Clock::time_point tick_{};          // the last ping due, or its turn skipped
  Clock::time_point asked_{};         // the present rate began: its silence counts from then
  Clock::time_point pinged_{};        // the last ping queued
  Clock::time_point answered_{};      // the link carried both ways then (a ping answered, the login)
  Clock::time_point datagram_read_{};
  std::optional<Clock::time_point> question_;  // asked from then on, not yet answered
  bool question_asked_ = false;                // its first ping was due
  Clock::time_point last_question_{};
};

}  // namespace talvex::relay
