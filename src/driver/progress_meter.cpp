// SPDX-License-Identifier: GPL-2.0-or-later
// The progress line on a terminal: iterations done, rate and time left, about once a
// second, on standard error (standard output keeps its dots).
#include <unistd.h>

#include <cstdio>

#include "driver/outputs.hpp"

namespace stepco {

namespace {

std::string duration_text(double seconds) {
  const long long s = static_cast<long long>(seconds + 0.5);
  char text[48];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lldh%02lldm", s / 3600, s / 60 % 60);
  } else if (s >= 60) {
    std::snprintf(text, sizeof text, "%lldm%02llds", s / 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%llds", s);
  }
  return text;
}

}  // namespace

std::string progress_text(long long done, long long total, double seconds) {
  char text[160];
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  // The time left is shown only once there is a rate to divide by, and only while it is a
  // duration a person reads (a rate near zero on a huge run would give centuries).
  const double left = rate > 0 ? static_cast<double>(total - done) / rate : -1;
  if (left < 0 || left > 1e8) {
    std::snprintf(text, sizeof text, " %lld/%lld iterations", done, total);
  } else {
    // Whole iterations a second once there are many, three figures below that.
    std::snprintf(text, sizeof text, rate >= 100 ? " %lld/%lld iterations, %.0f/s, %s left"
                                                 : " %lld/%lld iterations, %.3g/s, %s left",
                  done, total, rate, duration_text(left).c_str());
  }
  return text;
}

ProgressMeter::ProgressMeter(long long total, bool enabled, MessageSink& console)
    : console_(console), total_(total), enabled_(enabled), start_(std::chrono::steady_clock::now()), last_(start_) {}

ProgressMeter::~ProgressMeter() { clear(); }

ProgressMeter ProgressMeter::on_terminal(long long total, MessageSink& console) {
  return ProgressMeter(total, isatty(STDERR_FILENO) == 1, console);
}

void ProgressMeter::step() {
  ++done_;
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // The first line after a second (a short run shows none), then once a second.
  if (now - last_ < std::chrono::seconds(1)) return;
  last_ = now;
  shown_ = true;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // The dots on standard output mark where the line goes: flushed first so the cursor
  // is after them. The text is drawn after the cursor and the cursor put back (save,
  // no wrapping so a narrow terminal cuts the text, the text, clear to the end of the
  // line, wrapping back on, restore): the dots go on where they were.
  console_.flush();
  console_.err("\0337\033[?7l" + progress_text(done_, total_, seconds) + "\033[K\033[?7h\0338");
  console_.flush();
}

void show_progress(int i, ProgressMeter& meter) {
  if (i % 20 == 1) {
    // A new line of dots would leave the meter's text on the line above.
    if (i % 1000 == 1) meter.clear();
    meter.console().out(i % 1000 == 1 ? "\n." : ".");
    meter.console().flush();
  }
  meter.step();
}

void ProgressMeter::clear() {
  if (!shown_) return;
  console_.flush();
  console_.err("\033[K");
  console_.flush();
  shown_ = false;
}

}  // namespace stepco
