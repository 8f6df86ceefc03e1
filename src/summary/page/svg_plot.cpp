// SPDX-License-Identifier: GPL-2.0-or-later
#include "summary/page/svg_plot.hpp"

#include "summary/common/utf8.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>

namespace stepco::summary {
namespace {

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string opacity_attr(double opacity) {
  if (opacity >= 1.0) return "";
  char buf[32];
  std::snprintf(buf, sizeof buf, " opacity=\"%.2f\"", opacity);
  return buf;
}

// Clip paths need ids unique within the page.
std::atomic<int> next_clip_id{0};

}  // namespace

std::string number_clip_paths(const std::string& page) {
  // Each plot's clip path is written as id="clipN" and used as url(#clipN).
  std::map<std::string, std::string, std::less<>> renamed;
  std::string out;
  out.reserve(page.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = page.find("clip", pos);
    if (at == std::string::npos) break;
    std::size_t end = at + 4;
    while (end < page.size() && page[end] >= '0' && page[end] <= '9') ++end;
    const bool named = end > at + 4 && ((at >= 4 && page.compare(at - 4, 4, "id=\"") == 0) ||
                                         (at >= 5 && page.compare(at - 5, 5, "url(#") == 0));
    out.append(page, pos, at - pos);
    if (named) {
      const std::string old_name = page.substr(at, end - at);
      auto it = renamed.find(old_name);
      if (it == renamed.end()) it = renamed.emplace(old_name, "clip" + std::to_string(renamed.size())).first;
      out += it->second;
    } else {
      out.append(page, at, end - at);
    }
    pos = end;
  }
  out.append(page, pos, std::string::npos);
  return out;
}

std::string xml_escape(const std::string& raw) {
  // Names come from the file system and may hold any bytes; the page must stay UTF-8.
  const std::string text = valid_utf8(raw);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

Axis nice_axis(double lo, double hi, const std::string& label, int target, bool pad) {
  Axis a;
  a.label = label;
  if (!(hi > lo)) {
    const double spread = lo == 0 ? 1.0 : std::abs(lo) * 0.1;
    lo -= spread;
    hi += spread;
  } else if (pad) {
    const double margin = (hi - lo) * 0.04;
    lo -= margin;
    hi += margin;
  }
  a.lo = lo;
  a.hi = hi;
  const double raw = (hi - lo) / std::max(1, target);
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / magnitude;
  const double nice = f < 1.5 ? 1 : f < 3 ? 2 : f < 7 ? 5 : 10;
  a.step = nice * magnitude;
  // Integer multiples of the step, so that labels come out round.
  for (double k = std::ceil(lo / a.step); k * a.step <= hi + a.step * 1e-9; k += 1) {
    double v = k * a.step;
    if (std::abs(v) < a.step * 1e-9) v = 0;  // no "-0" or 1e-17 at zero
    a.ticks.push_back(v);
  }
  return a;
}

std::string tick_label(double value, double step, double largest) {
  char buf[48];
  if (value == 0) return "0";
  const int step_exp = static_cast<int>(std::floor(std::log10(step) + 1e-9));
  largest = std::max(std::abs(largest), std::abs(value));
  if (largest >= 1e-3 && largest < 1e6) {
    std::snprintf(buf, sizeof buf, "%.*f", std::max(0, -step_exp), value);
  } else {
    const int value_exp = static_cast<int>(std::floor(std::log10(std::abs(value)) + 1e-9));
    std::snprintf(buf, sizeof buf, "%.*e", std::clamp(value_exp - step_exp, 0, 6), value);
  }
  return buf;
}

TextBox text_box(double x, double y, const std::string& text, const std::string& anchor, double font_px) {
  std::size_t characters = 0;
  for (const unsigned char c : text) characters += (c & 0xC0) != 0x80;  // bytes that start a code point
  const double width = 0.64 * font_px * static_cast<double>(characters) + 1;
  const double left = anchor == "end" ? x - width : anchor == "middle" ? x - width / 2 : x;
  return {left, y - 0.95 * font_px, left + width, y + 0.25 * font_px};
}

int LabelPlacer::place(const std::vector<TextBox>& boxes) {
  for (std::size_t k = 0; k < boxes.size(); ++k) {
    const TextBox& b = boxes[k];
    if (b.x0 < bounds_.x0 || b.x1 > bounds_.x1 || b.y0 < bounds_.y0 || b.y1 > bounds_.y1) continue;
    if (std::any_of(placed_.begin(), placed_.end(), [&](const TextBox& p) { return p.overlaps(b); })) continue;
    placed_.push_back(b);
    return static_cast<int>(k);
  }
  return -1;
}

SvgPlot::SvgPlot(double width, double height, Axis x, Axis y, const std::string& title, double left)
    : width_(width),
      left_(left),
      height_(height),
      x_(std::move(x)),
      y_(std::move(y)),
      title_(title),
      clip_id_(next_clip_id++),
      labels_(left, kTop, width - kRight, height - kBottom) {}

double SvgPlot::px(double x) const { return left_ + (x - x_.lo) / (x_.hi - x_.lo) * (width_ - left_ - kRight); }

double SvgPlot::py(double y) const {
  return height_ - kBottom - (y - y_.lo) / (y_.hi - y_.lo) * (height_ - kTop - kBottom);
}

void SvgPlot::polyline(const std::vector<std::pair<double, double>>& points, const std::string& colour,
                       double stroke_width, double opacity) {
  if (points.empty()) return;
  std::string coords;
  coords.reserve(points.size() * 12);
  for (const auto& [x, y] : points) {
    if (!coords.empty()) coords += ' ';
    coords += num(px(x)) + "," + num(py(y));
  }
  body_ += "<polyline fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"" + num(stroke_width) + "\"" +
           opacity_attr(opacity) + " points=\"" + coords + "\"/>\n";
}

void SvgPlot::dots(const std::vector<std::pair<double, double>>& points, const std::string& colour, double radius,
                   double opacity) {
  if (points.empty()) return;
  // One path of tiny arcs is far smaller than a <circle> per point.
  std::string d;
  d.reserve(points.size() * 30);
  const std::string r = num(radius);
  const std::string diameter = num(2 * radius);
  for (const auto& [x, y] : points) {
    d += "M" + num(px(x) - radius) + "," + num(py(y)) + "a" + r + "," + r + " 0 1,0 " + diameter + ",0a" + r +
         "," + r + " 0 1,0 -" + diameter + ",0";
  }
  body_ += "<path fill=\"" + colour + "\"" + opacity_attr(opacity) + " d=\"" + d + "\"/>\n";
}

void SvgPlot::rect(double x0, double y0, double x1, double y1, const std::string& fill, double opacity,
                   const std::string& stroke) {
  const double left = std::min(px(x0), px(x1));
  const double top = std::min(py(y0), py(y1));
  const double w = std::abs(px(x1) - px(x0));
  const double h = std::abs(py(y1) - py(y0));
  body_ += "<rect x=\"" + num(left) + "\" y=\"" + num(top) + "\" width=\"" + num(std::max(w, 0.5)) +
           "\" height=\"" + num(h) + "\" fill=\"" + fill + "\"" + opacity_attr(opacity) + " stroke=\"" + stroke +
           "\"/>\n";
}

void SvgPlot::vertical_line(double x, const std::string& colour, double stroke_width, bool dashed) {
  body_ += "<line x1=\"" + num(px(x)) + "\" x2=\"" + num(px(x)) + "\" y1=\"" + num(kTop) + "\" y2=\"" +
           num(height_ - kBottom) + "\" stroke=\"" + colour + "\" stroke-width=\"" + num(stroke_width) + "\"" +
           (dashed ? " stroke-dasharray=\"5,3\"" : "") + "/>\n";
}

void SvgPlot::legend_entry(const std::string& swatch, const std::string& text) {
  labels_.block(text_box(width_ - kRight - 8, kTop + 14 + 16 * legend_count_, text, "end", kSmallFont));
  legend_ += swatch + "<text x=\"" + num(width_ - kRight - 8) + "\" y=\"" + num(kTop + 14 + 16 * legend_count_) +
             "\" text-anchor=\"end\" class=\"legend\">" + xml_escape(text) + "</text>\n";
  ++legend_count_;
}

void SvgPlot::legend_line(const std::string& text, const std::string& colour, bool dashed) {
  const double y = kTop + 10 + 16 * legend_count_;
  const double right = width_ - kRight - 8 - 7.0 * static_cast<double>(text.size()) - 6;
  legend_entry("<line x1=\"" + num(right - 18) + "\" x2=\"" + num(right) + "\" y1=\"" + num(y) + "\" y2=\"" +
                   num(y) + "\" stroke=\"" + colour + "\" stroke-width=\"2\"" +
                   (dashed ? " stroke-dasharray=\"5,3\"" : "") + "/>",
               text);
}

void SvgPlot::legend_box(const std::string& text, const std::string& colour, double opacity) {
  const double y = kTop + 10 + 16 * legend_count_;
  const double right = width_ - kRight - 8 - 7.0 * static_cast<double>(text.size()) - 6;
  legend_entry("<rect x=\"" + num(right - 18) + "\" y=\"" + num(y - 5) + "\" width=\"18\" height=\"10\" fill=\"" +
                   colour + "\"" + opacity_attr(opacity) + "/>",
               text);
}

void SvgPlot::legend_dot(const std::string& text, const std::string& colour) {
  const double y = kTop + 10 + 16 * legend_count_;
  const double right = width_ - kRight - 8 - 7.0 * static_cast<double>(text.size()) - 6;
  legend_entry("<circle cx=\"" + num(right - 9) + "\" cy=\"" + num(y) + "\" r=\"3.5\" fill=\"" + colour + "\"/>", text);
}

void SvgPlot::area(const std::vector<double>& x, const std::vector<double>& lower, const std::vector<double>& upper,
                   const std::string& fill, double opacity) {
  if (x.empty()) return;
  std::string coords;
  for (std::size_t i = 0; i < x.size(); ++i) coords += (i ? " " : "") + num(px(x[i])) + "," + num(py(upper[i]));
  for (std::size_t i = x.size(); i-- > 0;) coords += " " + num(px(x[i])) + "," + num(py(lower[i]));
  body_ += "<polygon fill=\"" + fill + "\"" + opacity_attr(opacity) + " stroke=\"none\" points=\"" + coords + "\"/>\n";
}

void SvgPlot::text_in_plot(const std::string& text) {
  body_ += "<text x=\"" + num((left_ + width_ - kRight) / 2) + "\" y=\"" + num((kTop + height_ - kBottom) / 2) +
           "\" text-anchor=\"middle\" class=\"message\">" + xml_escape(text) + "</text>\n";
}

void SvgPlot::label(double x, double y, const std::string& text, const std::string& anchor, double dy) {
  labels_.block(text_box(px(x), py(y) + dy, text, anchor, kSmallFont));
  body_ += "<text x=\"" + num(px(x)) + "\" y=\"" + num(py(y) + dy) + "\" text-anchor=\"" + anchor +
           "\" class=\"legend\">" + xml_escape(text) + "</text>\n";
}

bool SvgPlot::place_label(double x, double y, const std::string& text, const std::string& anchor,
                          const std::vector<std::pair<double, double>>& offsets) {
  std::vector<TextBox> boxes;
  for (const auto& [dx, dy] : offsets) boxes.push_back(text_box(px(x) + dx, py(y) + dy, text, anchor, kSmallFont));
  const int k = labels_.place(boxes);
  if (k < 0) return false;
  const auto [dx, dy] = offsets[static_cast<std::size_t>(k)];
  body_ += "<text x=\"" + num(px(x) + dx) + "\" y=\"" + num(py(y) + dy) + "\" text-anchor=\"" + anchor +
           "\" class=\"legend\">" + xml_escape(text) + "</text>\n";
  return true;
}

std::string SvgPlot::svg() const {
  const double x0 = left_, x1 = width_ - kRight, y0 = kTop, y1 = height_ - kBottom;
  const std::string clip = "clip" + std::to_string(clip_id_);
  std::string s;
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width_) + "\" height=\"" + num(height_) +
       "\" viewBox=\"0 0 " + num(width_) + " " + num(height_) + "\" role=\"img\" aria-label=\"" +
       xml_escape(title_) + "\">\n";
  s += "<title>" + xml_escape(title_) + "</title>\n";
  s += "<defs><clipPath id=\"" + clip + "\"><rect x=\"" + num(x0) + "\" y=\"" + num(y0) + "\" width=\"" +
       num(x1 - x0) + "\" height=\"" + num(y1 - y0) + "\"/></clipPath></defs>\n";
  s += "<rect x=\"0\" y=\"0\" width=\"" + num(width_) + "\" height=\"" + num(height_) + "\" fill=\"#ffffff\"/>\n";
  s += "<text x=\"" + num(x0) + "\" y=\"18\" class=\"title\">" + xml_escape(title_) + "</text>\n";
  // Grid and ticks.
  auto largest = [](const Axis& a) {
    double m = 0;
    for (double t : a.ticks) m = std::max(m, std::abs(t));
    return m;
  };
  const double x_largest = largest(x_), y_largest = largest(y_);
  auto label_of = [](const Axis& a, std::size_t i, double largest) {
    return i < a.tick_labels.size() ? a.tick_labels[i] : tick_label(a.ticks[i], a.step, largest);
  };
  for (std::size_t i = 0; i < x_.ticks.size(); ++i) {
    const double x = px(x_.ticks[i]);
    s += "<line x1=\"" + num(x) + "\" x2=\"" + num(x) + "\" y1=\"" + num(y0) + "\" y2=\"" + num(y1) +
         "\" class=\"grid\"/>\n";
    s += "<line x1=\"" + num(x) + "\" x2=\"" + num(x) + "\" y1=\"" + num(y1) + "\" y2=\"" + num(y1 + 5) +
         "\" class=\"tick\"/>\n";
    s += "<text x=\"" + num(x) + "\" y=\"" + num(y1 + 17) + "\" text-anchor=\"middle\" class=\"ticklabel\">" +
         xml_escape(label_of(x_, i, x_largest)) + "</text>\n";
  }
  for (std::size_t i = 0; i < y_.ticks.size(); ++i) {
    const double y = py(y_.ticks[i]);
    s += "<line x1=\"" + num(x0) + "\" x2=\"" + num(x1) + "\" y1=\"" + num(y) + "\" y2=\"" + num(y) +
         "\" class=\"grid\"/>\n";
    s += "<line x1=\"" + num(x0 - 5) + "\" x2=\"" + num(x0) + "\" y1=\"" + num(y) + "\" y2=\"" + num(y) +
         "\" class=\"tick\"/>\n";
    s += "<text x=\"" + num(x0 - 8) + "\" y=\"" + num(y + 4) + "\" text-anchor=\"end\" class=\"ticklabel\">" +
         xml_escape(label_of(y_, i, y_largest)) + "</text>\n";
  }
  s += "<g clip-path=\"url(#" + clip + ")\">\n" + body_ + "</g>\n";
  s += "<rect x=\"" + num(x0) + "\" y=\"" + num(y0) + "\" width=\"" + num(x1 - x0) + "\" height=\"" + num(y1 - y0) +
       "\" class=\"frame\"/>\n";
  s += "<text x=\"" + num((x0 + x1) / 2) + "\" y=\"" + num(height_ - 8) + "\" text-anchor=\"middle\" class=\"axislabel\">" +
       xml_escape(x_.label) + "</text>\n";
  s += "<text transform=\"translate(14," + num((y0 + y1) / 2) + ") rotate(-90)\" text-anchor=\"middle\" " +
       "class=\"axislabel\">" + xml_escape(y_.label) + "</text>\n";
  s += legend_;
  s += "</svg>\n";
  return s;
}

}  // namespace stepco::summary
