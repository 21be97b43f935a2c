/*
 * Runs a private Xvfb and times a program's first window on it. The constructor starts the server,
 * connects to it and asks for events about the root's children. Each measurement then starts one
 * program, waits for the first MapNotify, and reads the window's pixels back until they differ.
 * The connection and its event queue are shared by successive measurements, so leftover events are
 * dropped before the next program starts.
 */
#include "first_frame.hpp"

#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

#include "child_process.hpp"

namespace talvex::bench {
namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Something is drawn once the window's pixels on the server differ from each other.
bool drawn(xcb_connection_t* conn, xcb_window_t window) {
  // A failed request gives a null reply, which counts as not drawn yet, so the caller simply tries
  // again until its limit.
  auto* geometry = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, window), nullptr);
  if (geometry == nullptr) return false;
  const auto width = geometry->width;
  const auto height = geometry->height;
  std::free(geometry);
  auto* image = xcb_get_image_reply(
      conn, xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, width, height, ~0u), nullptr);
  if (image == nullptr) return false;
  const auto* data = xcb_get_image_data(image);
  const int length = xcb_get_image_data_length(image);
  bool varied = false;
  // Compares three bytes of each four-byte group with the first group and skips the fourth. Eight
  // bytes give one comparison, at i = 4; four bytes give none and read as blank.
  for (int i = 4; i + 4 <= length && !varied; i += 4) {
    varied = data[i] != data[0] || data[i + 1] != data[1] || data[i + 2] != data[2];
  }
  std::free(image);
  return varied;
}

}  // namespace

struct XServer::Impl {
  std::unique_ptr<ChildProcess> server;
  xcb_connection_t* conn = nullptr;
  xcb_window_t root = 0;
};

XServer::XServer(const std::filesystem::path& log_file) : impl_(new Impl) {
  // A black root, so that an undrawn window reads as one colour. The display number comes
  // back on the answer descriptor.
  impl_->server = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", std::to_string(kAnswerFd), "-screen", "0",
                               "1280x800x24", "-nolisten", "tcp", "-br", "-noreset"},
      std::map<std::string, std::string>{}, log_file);
  // Xvfb writes the number once it accepts connections, so the connect below needs no retry. An
  // answer of "7" becomes ":7".
  auto number = impl_->server->read_line(std::chrono::seconds(20));
  if (!number || number->empty()) {
    delete impl_;
    throw std::runtime_error("Xvfb did not start");
  }
  display_ = ":" + *number;
  impl_->conn = xcb_connect(display_.c_str(), nullptr);
  if (xcb_connection_has_error(impl_->conn) != 0) {
    // A failed xcb connection is still an object to release, and the destructor does not run when
    // the constructor throws.
    xcb_disconnect(impl_->conn);
    delete impl_;
    throw std::runtime_error("cannot connect to Xvfb at " + display_);
  }
  impl_->root = xcb_setup_roots_iterator(xcb_get_setup(impl_->conn)).data->root;
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(impl_->conn, impl_->root, XCB_CW_EVENT_MASK, &mask);
  // Sends the buffered request now, since polling for events does not flush it and no MapNotify
  // would arrive.
  xcb_flush(impl_->conn);
}

XServer::~XServer() {
  xcb_disconnect(impl_->conn);
  delete impl_;
}

std::optional<FirstFrame> XServer::measure(const std::vector<std::string>& argv,
                                           std::map<std::string, std::string> env, const std::vector<int>& cpus,
                                           const std::filesystem::path& log_file, std::string& error) {
  // Events of an earlier run are of no interest.
  while (auto* old = xcb_poll_for_event(impl_->conn)) std::free(old);
  env["DISPLAY"] = display_;
  env["QT_QPA_PLATFORM"] = "xcb";
  ChildProcess program(argv, env, log_file, cpus);
  // Both waits share this limit: a window mapped after 12 s has 18 s left to be painted.
  const auto limit = program.started() + std::chrono::seconds(30);
  const int fd = xcb_get_file_descriptor(impl_->conn);
  FirstFrame out;
  xcb_window_t window = 0;
  while (window == 0) {
    if (Clock::now() > limit) {
      error = "no window was mapped within 30 s";
      return std::nullopt;
    }
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 10);
    while (auto* event = xcb_poll_for_event(impl_->conn)) {
      // The mask removes the bit that marks events sent by other clients. Only the first mapped
      // window is taken, but the queue is still emptied and freed.
      if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY && window == 0) {
        const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
        window = map->window;
        out.mapped_ms = ms_between(program.started(), Clock::now());
      }
      std::free(event);
    }
    // Polling also returns null on a broken connection, so without this check the loop would spin
    // until the limit.
    if (xcb_connection_has_error(impl_->conn) != 0) {
      error = "the X connection broke";
      return std::nullopt;
    }
  }
  while (!drawn(impl_->conn, window)) {
    if (Clock::now() > limit) {
      error = "the window stayed blank for 30 s";
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  out.painted_ms = ms_between(program.started(), Clock::now());
  // Read after the paint time is taken, so that this lookup does not add to it.
  out.rss_kib_at_paint = memory_of(program.pid()).rss_kib;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  out.rss_kib_settled = memory_of(program.pid()).rss_kib;
  program.stop();
  return out;
}

}  // namespace talvex::bench
