// SPDX-License-Identifier: GPL-2.0-or-later
// Small SVG plots with ticked, labelled axes, written as XML text to be inlined in a page.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace stepco::summary {

// Text safe inside XML elements and attribute values.
std::string xml_escape(const std::string& text);

// `page` with the plots' clip paths numbered clip0, clip1, ... in the order they first
// appear: plots drawn in parallel take their numbers in whatever order their threads
// ran, and a page must be the same every time it is made.
std::string number_clip_paths(const std::string& page);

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

// The box a text of `font_px` pixels takes, its baseline at y and anchored at x
// ("start", "middle", "end"): wide enough for the widest glyphs of the page's font
// (digits and most letters of DejaVu Sans are at most 0.64 em wide), from its
// ascenders to its descenders.
struct TextBox {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool overlaps(const TextBox& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};
TextBox text_box(double x, double y, const std::string& text, const std::string& anchor, double font_px);
// The font size of the small labels (class "legend" and "ticklabel").
inline constexpr double kSmallFont = 11;

// Labels of one picture that must not overlap: each new one takes the first of its
// candidate places whose box meets none placed before and lies inside the bounds.
class LabelPlacer {
 public:
  LabelPlacer(double x0, double y0, double x1, double y1) : bounds_{x0, y0, x1, y1} {}
  void block(const TextBox& b) { placed_.push_back(b); }
  // The index of the place taken among `boxes`, or -1 when every one is taken.
  int place(const std::vector<TextBox>& boxes);

 private:
  TextBox bounds_;
  std::vector<TextBox> placed_;
};

class SvgPlot {
 public:
  // `left`: the room left of the frame, for the tick labels (wider for names).
  SvgPlot(double width, double height, Axis x, Axis y, const std::string& title, double left = kLeft);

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
  void legend_dot(const std::string& text, const std::string& colour);
  // The region between `lower` and `upper` over the points `x` (increasing), filled.
  void area(const std::vector<double>& x, const std::vector<double>& lower, const std::vector<double>& upper,
            const std::string& fill, double opacity);
  void text_in_plot(const std::string& text);  // a centred message, for an empty plot
  // A small label at a point in data coordinates, `dy` pixels below it (negative: above).
  void label(double x, double y, const std::string& text, const std::string& anchor, double dy);
  // A small label at a point in data coordinates, moved by the first of `offsets`
  // (pixels) at which it lies inside the frame and meets no label placed before; false,
  // and nothing drawn, when none fits.
  bool place_label(double x, double y, const std::string& text, const std::string& anchor,
                   const std::vector<std::pair<double, double>>& offsets);

  // The whole <svg> element: frame, ticks, labels, then what was drawn, clipped to the frame.
  std::string svg() const;

  static constexpr double kLeft = 72, kRight = 16, kTop = 30, kBottom = 46;

 private:
  void legend_entry(const std::string& swatch, const std::string& text);
  double width_, left_, height_;
  Axis x_, y_;
  std::string title_;
  std::string body_;
  std::string legend_;
  int legend_count_ = 0;
  int clip_id_;
  LabelPlacer labels_;
};

}  // namespace stepco::summary
