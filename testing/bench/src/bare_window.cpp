/*
 * Shows a minimal Qt Quick window and times its start-up, as a yardstick for larger programs. The
 * measuring functions start the program given as self with the argument bare-window, once per run.
 * Offscreen, that child reports its first frame on the answer descriptor as a monotonic time, from
 * which the parent subtracts the moment it started the child; on an X server the figures come from
 * XServer::measure. Failed runs are left out, and the rest are reduced to medians.
 */
#include "bare_window.hpp"

#include <unistd.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "child_process.hpp"
#include "percentile.hpp"

namespace talvex::bench {
namespace {

constexpr const char* kBareWindow = R"(import QtQuick
Window {
    width: 920
    height: 720
    visible: true
    color: "#f3f1ea"
    Rectangle {
        anchors.centerIn: parent
        width: 240
        height: 48
        color: "#2f6f4f"
        Text { anchors.centerIn: parent; text: "Talvex"; color: "white" }
    }
}
)";

}  // namespace

int run_bare_window(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(kBareWindow, QUrl());
  // Null when the QML fails to load and also when its root is not a window.
  auto* window = qobject_cast<QQuickWindow*>(component.create());
  if (window == nullptr) {
    std::fprintf(stderr, "bare window: %s\n", qPrintable(component.errorString()));
    return 1;
  }
  bool framed = false;
  // The signal comes with each frame, but only the first counts. With window as the context the
  // lambda runs on the window's thread even if a render thread emits the signal, so framed needs
  // no lock.
  QObject::connect(window, &QQuickWindow::frameSwapped, window, [&framed] {
    if (framed) return;
    framed = true;
    const std::string line =
        "frame " + std::to_string(now_ns()) + " " + std::to_string(memory_of(::getpid()).peak_kib) + "\n";
    [[maybe_unused]] const auto n = ::write(kAnswerFd, line.data(), line.size());
  });
  const int status = QGuiApplication::exec();
  // The component's root object has no parent to delete it, and it must go before the engine,
  // which is destroyed on return.
  delete window;
  return status;
}

std::optional<double> bare_window_offscreen_ms(const std::filesystem::path& self,
                                               const std::map<std::string, std::string>& env,
                                               const std::vector<int>& cpus, long runs,
                                               const std::filesystem::path& log) {
  auto offscreen = env;
  offscreen["QT_QPA_PLATFORM"] = "offscreen";
  offscreen["QT_QUICK_BACKEND"] = "software";
  std::vector<double> frames;
  for (long run = 0; run < runs; ++run) {
    ChildProcess child({self.string(), "bare-window"}, offscreen, log, cpus);
    const auto line = child.expect("frame", std::chrono::seconds(30));
    // A run without a frame is skipped; the child's destructor still stops it.
    if (!line) continue;
    // stoll ends at the space before the peak: "frame 5120000000 81000" from a child started at
    // 5000000000 gives 120 ms.
    frames.push_back(static_cast<double>(std::stoll(line->substr(6)) - child.started_ns()) / 1e6);
    child.stop();
  }
  if (frames.empty()) return std::nullopt;
  return median(frames);
}

std::optional<FirstFrame> bare_window_on_x(XServer& x, const std::filesystem::path& self,
                                           const std::map<std::string, std::string>& env,
                                           const std::vector<int>& cpus, long runs,
                                           const std::filesystem::path& log) {
  std::vector<double> mapped, painted, rss;
  for (long run = 0; run < runs; ++run) {
    std::string error;
    auto frame = x.measure({self.string(), "bare-window"}, env, cpus, log, error);
    if (!frame) continue;
    mapped.push_back(frame->mapped_ms);
    painted.push_back(frame->painted_ms);
    rss.push_back(static_cast<double>(frame->rss_kib_at_paint));
  }
  if (painted.empty()) return std::nullopt;
  FirstFrame out;
  // Each median is taken by itself, so the three may come from different runs.
  out.mapped_ms = median(mapped);
  out.painted_ms = median(painted);
  out.rss_kib_at_paint = static_cast<long>(median(rss));
  return out;
}

void print_beside_bare(const char* what, double ms, std::optional<double> bare_ms,
                       const std::vector<double>& round_ratios) {
  if (!bare_ms || *bare_ms <= 0) {
    std::printf("    %s: the bare Qt Quick window was not measured\n", what);
    return;
  }
  // Ratios of 1.2, 1.4 and 1.9 give 1.4, which need not equal the quotient of the two times
  // printed beside it.
  const double x = round_ratios.empty() ? ms / *bare_ms : median(round_ratios);
  std::printf("    %s %.0f ms beside a bare Qt Quick window's %.0f ms: %.2fx", what, ms, *bare_ms, x);
  if (!round_ratios.empty()) {
    const auto [low, high] = std::minmax_element(round_ratios.begin(), round_ratios.end());
    std::printf(", the median of %zu rounds' ratios (%.2f-%.2fx)", round_ratios.size(), *low, *high);
  }
  // The verdict uses the unrounded ratio: 1.504 prints as 1.50x and still misses.
  std::printf(" (target at most 1.5x, %s)\n", x <= 1.5 ? "meets the target" : "MISSES the target");
}

}  // namespace talvex::bench
