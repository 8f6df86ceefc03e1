// SPDX-License-Identifier: GPL-2.0-or-later
// Small SVG plots with ticked, labelled axes, written as XML text to be inlined in a page.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace stepco::summary {

// Text safe inside XML elements and attribute values.
std::string xml_escape(const std::string& text);

struct Axis {
  double lo = 0, hi = 1;      // the range drawn
  double step = 1;            // distance between ticks
  std::vector<double> ticks;  // tick values inside [lo, hi]
  std::string label;          // with the unit, e.g. "N (population size)"
  std::vector<std::string> tick_labels;  // by tick, in place of the values (a log axis)
};

// An axis covering [lo, hi] with a little room on both sides and about `target` ticks
// at round values (1, 2 or 5 times a power of ten). A single value gets a range around it.
Axis nice_axis(double lo, double hi, const std::string& label, int target = 5, bool pad = true);

// Tick label for a value on an axis with ticks `step` apart whose largest tick is
// `largest` in magnitude: as many decimals as the step needs, and scientific notation
// for the whole axis when its values are very large or very small.
std::string tick_label(double value, double step, double largest);

class SvgPlot {
 public:
  SvgPlot(double width, double height, Axis x, Axis y, const std::string& title);

  double px(double x) const;  // data to picture coordinates
  double py(double y) const;

  void polyline(const std::vector<std::pair<double, double>>& points, const std::string& colour,
                double stroke_width, double opacity = 1.0);
  void dots(const std::vector<std::pair<double, double>>& points, const std::string& colour, double radius,
            double opacity);
  // A filled rectangle in data coordinates.
  void rect(double x0, double y0, double x1, double y1, const std::string& fill, double opacity,
            const std::string& stroke = "none");
  void vertical_line(double x, const std::string& colour, double stroke_width, bool dashed);
  // Legend entries in the top right corner: a line swatch or a filled box.
  void legend_line(const std::string& text, const std::string& colour, bool dashed);
  void legend_box(const std::string& text, const std::string& colour, double opacity);
  void text_in_plot(const std::string& text);  // a centred message, for an empty plot
  // A small label at a point in data coordinates, `dy` pixels below it (negative: above).
  void label(double x, double y, const std::string& text, const std::string& anchor, double dy);

  // The whole <svg> element: frame, ticks, labels, then what was drawn, clipped to the frame.
  std::string svg() const;

  static constexpr double kLeft = 72, kRight = 16, kTop = 30, kBottom = 46;

 private:
  void legend_entry(const std::string& swatch, const std::string& text);
  double width_, height_;
  Axis x_, y_;
  std::string title_;
  std::string body_;
  std::string legend_;
  int legend_count_ = 0;
  int clip_id_;
};

}  // namespace stepco::summary
