// Writing the SVG picture.
#include "report/plot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <numbers>
#include <set>

#include "laws/twin_instruction.hpp"
#include "report/escapes.hpp"
#include "report/stereogram.hpp"
#include "text/numbers.hpp"

namespace velsa {
namespace {

constexpr double kWidth = 1200.0;
constexpr double kHeight = 1360.0;
// The usual header (the verdict, its reason and two lines of advice) ends here; a longer one
// moves the rest down.
constexpr double kHeaderBottom = 106.0;

// The stereogram: centre and radius of the projection circle.
constexpr double kCentreX = 330.0, kCentreY = 450.0, kRadius = 290.0;

// A law of the twin model: every axis its candidates were found along (the same operation
// seen along each), the one that names it, its number and its name.
struct PlotLaw {
  std::vector<std::pair<Vec3, AxisKind>> axes;
  std::pair<Vec3, AxisKind> named;
  std::size_t number;  // the law's number in the summary
  std::string name;    // "twofold about [1 0 0]"
};

// What the picture shows, from the summary.
struct PlotInput {
  std::string file;  // as the summary names it
  std::string verdict, reason;
  std::vector<std::string> advice;  // the TWIN and BASF lines, or what else to do
  std::array<float, 6> cell{};
  float fom_limit = 5.0f;
  const std::vector<AxisMerit>* merits = nullptr;
  std::vector<RotationAxis> symmetry_axes;
  std::vector<PlotLaw> twin_laws;  // the twin model's
  const std::vector<ReflectionRow>* rows = nullptr;
  std::vector<std::array<float, 3>> test_hkl;  // the filled test slots
  double single_scale = 1.0;                   // scales Fc2 of the single crystal
  double r1_single = 0.0;
  const std::vector<float>* with_model = nullptr;  // the twin model's Fo2 of each row, or none
  std::string model_laws;                          // "law 1", "laws 1 and 3"
  double r1_model = 0.0;
};

PlotInput plot_input(const Summary& summary) {
  PlotInput plot;
  // The file's name without its folders: a path can be as long as it likes.
  const std::size_t slash = summary.file.find_last_of("/\\");
  plot.file = slash == std::string::npos ? summary.file : summary.file.substr(slash + 1);
  const Conclusion& conclusion = summary.conclusion;
  plot.verdict = std::string(outcome_text(conclusion.outcome));
  plot.reason = conclusion.reason;
  if (conclusion.instruction) {
    plot.advice = {"Refine with HKLF 4 and the lines " + twin_line(*conclusion.instruction) +
                   " and " + basf_line(conclusion.basf)};
  } else if (conclusion.hklf5_required) {
    const std::string& written = summary.settings.model_hklf5;
    plot.advice = {
        "Refine with an HKLF 5 file (" +
        (written.empty() ? std::string("velsa --hklf5 PATH writes it") : "written to " + written) +
        ") and the line " + basf_line(conclusion.basf)};
  }
  plot.cell = summary.cell;
  plot.fom_limit = summary.settings.fom_limit;
  plot.merits = &summary.merits;
  plot.symmetry_axes = rotation_axes(summary.laue);
  for (std::size_t n : summary.model.laws) {
    PlotLaw law;
    for (std::size_t member : summary.laws[n].law.members) {
      const ReportedCandidate& c = summary.candidates[member];
      law.axes.emplace_back(c.axis, c.axis_kind);
    }
    law.named = {summary.named(n).axis, summary.named(n).axis_kind};
    law.number = n + 1;
    law.name = law_name(summary, n);
    plot.twin_laws.push_back(std::move(law));
  }
  if (summary.table) plot.rows = &summary.table->rows();
  plot.test_hkl = summary.test_hkl;
  plot.single_scale = summary.model.single_scale;
  plot.r1_single = summary.model.r1_without;
  if (!summary.model.laws.empty()) {
    plot.with_model = &summary.model.with_model;
    plot.model_laws = law_list(summary.model.laws);
    plot.r1_model = summary.model.r1_with;
  }
  return plot;
}

// A scatter panel: its plot area.
struct Panel {
  double left, top, width, height;
};

std::string format(const char* pattern, double a, double b = 0, double c = 0, double d = 0) {
  char text[160];
  std::snprintf(text, sizeof text, pattern, a, b, c, d);
  return text;
}

std::string text_at(double x, double y, double size, std::string_view text,
                    std::string_view anchor = "start", std::string_view weight = "normal") {
  return format("<text x=\"%.1f\" y=\"%.1f\" font-size=\"%.0f\"", x, y, size) + " text-anchor=\"" +
         std::string(anchor) + "\" font-weight=\"" + std::string(weight) + "\">" + xml_text(text) +
         "</text>\n";
}

// printf's "%.1f" of `value`, appended: the value in tenths, rounded, unless the product by ten
// lies so near a half that its own rounding could decide (or the value is far out), when
// printf itself writes it. Thousands of marks and dots are written so.
void append_tenths(std::string& out, double value) {
  const double scaled = std::fabs(value) * 10.0;
  const double whole = std::floor(scaled);
  if (!(scaled < 1e8) || std::fabs(scaled - whole - 0.5) < 1e-6) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    out += text;
    return;
  }
  const long tenths = static_cast<long>(scaled - whole > 0.5 ? whole + 1.0 : whole);
  if (std::signbit(value)) out += '-';
  out += std::to_string(tenths / 10);
  out += '.';
  out += static_cast<char>('0' + tenths % 10);
}

// The colour of a figure of merit on the scale 0 (dark red, a perfect fit) to twice the
// limit and above (light grey), as "#rrggbb".
std::string colour_of(double fom, double limit) {
  static const double stops[5][3] = {
      {165, 0, 38}, {244, 109, 67}, {253, 190, 110}, {150, 200, 225}, {210, 210, 210}};
  const double t = std::clamp(fom / (2.0 * limit), 0.0, 1.0) * 4.0;
  const int i = std::min(static_cast<int>(t), 3);
  const double f = t - i;
  std::string text = "#";
  for (int c = 0; c < 3; ++c) {
    const long channel = std::lround(stops[i][c] + f * (stops[i + 1][c] - stops[i][c]));
    text += "0123456789abcdef"[channel / 16];
    text += "0123456789abcdef"[channel % 16];
  }
  return text;
}

std::array<double, 2> on_page(const std::array<double, 2>& p) {
  return {kCentreX + kRadius * p[0], kCentreY - kRadius * p[1]};
}

// Where an axis is drawn: one point, or both ends of an axis on the equator; returns how many.
int marks_of(const StereoFrame& frame, const Vec3& axis, AxisKind kind,
             std::array<std::array<double, 2>, 2>& marks) {
  const std::array<double, 2> p = frame.point(axis, kind);
  marks[0] = on_page(p);
  if (!on_equator(p)) return 1;
  marks[1] = on_page({-p[0], -p[1]});
  return 2;
}

// A polygon of n corners around (x, y); a lens for n = 2.
std::string symmetry_mark(double x, double y, int order) {
  if (order == 2) {
    return format("<ellipse cx=\"%.1f\" cy=\"%.1f\" rx=\"5\" ry=\"9\" fill=\"black\"/>\n", x, y);
  }
  std::string points;
  for (int k = 0; k < order; ++k) {
    const double angle = 2.0 * std::numbers::pi * k / order - std::numbers::pi / 2;
    points += format("%.1f,%.1f ", x + 9.0 * std::cos(angle), y + 9.0 * std::sin(angle));
  }
  return "<polygon points=\"" + points + "\" fill=\"black\"/>\n";
}

// About how wide a text is in the picture's sans-serif font: at most 0.6 em a character.
double text_width(std::string_view text, double size) {
  return 0.6 * size * static_cast<double>(text.size());
}

// `text` in lines of at most `width` pixels at font `size`, broken at blanks (a word longer
// than a line is broken where the line ends).
std::vector<std::string> wrapped(const std::string& text, double size, double width) {
  const std::size_t most =
      std::max<std::size_t>(8, static_cast<std::size_t>(width / text_width("x", size)));
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (text.size() - start > most) {
    std::size_t cut = text.rfind(' ', start + most);
    if (cut == std::string::npos || cut <= start) cut = start + most;
    lines.push_back(text.substr(start, cut - start));
    start = cut < text.size() && text[cut] == ' ' ? cut + 1 : cut;
  }
  lines.push_back(text.substr(start));
  return lines;
}

// The box a label takes, for keeping labels apart.
struct LabelBox {
  double left, top, right, bottom;
  bool overlaps(const LabelBox& other) const {
    return left < other.right && other.left < right && top < other.bottom && other.top < bottom;
  }
};

// A bold label beside the mark at (x, y): `first` (the offset of its start, its baseline)
// unless a label placed before takes that place, else the first of a few places around the
// mark that none takes (the first place when all are taken).
std::string label_near(double x, double y, double size, const std::string& text,
                       std::vector<LabelBox>& placed, std::array<double, 2> first = {16, 20}) {
  const double width = text_width(text, size);
  const double offsets[][2] = {
      {first[0], first[1]}, {16, 20},         {16, -10},        {-16 - width, 20},
      {-16 - width, -10},   {16, 40},         {16, -30},        {-16 - width, 40},
      {-16 - width, -30},   {-width / 2, 40}, {-width / 2, -30}};
  LabelBox chosen{};
  for (std::size_t k = 0; k < std::size(offsets); ++k) {
    const LabelBox box{x + offsets[k][0], y + offsets[k][1] - size, x + offsets[k][0] + width,
                       y + offsets[k][1] + 3};
    if (k == 0) chosen = box;
    if (std::none_of(placed.begin(), placed.end(),
                     [&](const LabelBox& other) { return box.overlaps(other); })) {
      chosen = box;
      break;
    }
  }
  placed.push_back(chosen);
  return text_at(chosen.left, chosen.bottom - 3, size, text, "start", "bold");
}

// The stereogram's legend: the colour scale, the marks and the symbols, and the frame.
void stereogram_legend(const PlotInput& input, std::string& out) {
  const double left = 700, top = 190, height = 340;
  out += text_at(left, top - 24, 16, "Figure of merit", "start", "bold");
  for (int k = 0; k < 40; ++k) {
    const double fom = 2.0 * input.fom_limit * (k + 0.5) / 40;
    out += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"26\" height=\"%.2f\"", left,
                  top + height * k / 40, height / 40 + 0.5) +
           " fill=\"" + colour_of(fom, input.fom_limit) + "\"/>\n";
  }
  for (int k = 0; k <= 4; ++k) {
    const double fom = input.fom_limit * k / 2.0;
    const double y = top + height * k / 4;
    out += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\"/>\n",
                  left + 26, y, left + 32, y);
    char label[32];
    std::snprintf(label, sizeof label, k == 4 ? "%.2f and above" : "%.2f", fom);
    out += text_at(left + 36, y + 5, 15, label);
  }
  out += text_at(left + 36, top + height / 2 + 22, 14, "(the limit)");
  double y = top + height + 50;
  out += format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4\" fill=\"#555555\"/>\n", left + 8, y - 5);
  out += text_at(left + 24, y, 15, "direct-lattice axis [u v w]");
  y += 26;
  out += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"8\" height=\"8\" fill=\"#555555\"/>\n",
                left + 4, y - 9);
  out += text_at(left + 24, y, 15, "reciprocal-lattice axis (h k l)");
  y += 30;
  out += symmetry_mark(left + 8, y - 5, 4);
  out += text_at(left + 24, y, 15, "rotation axis of the crystal (2, 3, 4, 6)");
  y += 30;
  out += format(
      "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"11\" fill=\"none\" stroke=\"#1f5fbf\" "
      "stroke-width=\"3\"/>\n",
      left + 8, y - 5);
  out += text_at(left + 24, y, 15, "axis of a law of the twin model");
  y += 34;
  out += text_at(left, y, 15, "Frame: x along a, z along c* (the centre),");
  out += text_at(left, y + 20, 15, "y completing a right-handed set.");
  char cell[160];
  std::snprintf(cell, sizeof cell, "Cell %.4g %.4g %.4g  %.4g %.4g %.4g", input.cell[0],
                input.cell[1], input.cell[2], input.cell[3], input.cell[4], input.cell[5]);
  out += text_at(left, y + 40, 15, cell);
}

// Appends the projection of the tested axes and its legend.
void stereogram(const PlotInput& input, std::string& out) {
  out += text_at(40, kCentreY - kRadius - 24, 18,
                 "Tested axes: stereographic projection, upper hemisphere", "start", "bold");
  out += format(
      "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\" fill=\"white\" stroke=\"black\" "
      "stroke-width=\"1.5\"/>\n",
      kCentreX, kCentreY, kRadius);
  // The frame: x along a to the right, z along c* out of the page at the centre.
  out += format(
      "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#999999\" "
      "stroke-width=\"0.8\"/>\n",
      kCentreX - kRadius, kCentreY, kCentreX + kRadius, kCentreY);
  out += format(
      "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#999999\" "
      "stroke-width=\"0.8\"/>\n",
      kCentreX, kCentreY - kRadius, kCentreX, kCentreY + kRadius);
  out += text_at(kCentreX + kRadius + 6, kCentreY + 5, 15, "x (a)");
  out += text_at(kCentreX, kCentreY - kRadius - 4, 15, "y", "middle");

  // The worst first, so that the best fits lie on top (among equals, in the order tried).
  const StereoFrame frame(input.cell);
  std::array<std::array<double, 2>, 2> marks;
  const std::vector<AxisMerit>& merits = *input.merits;
  std::vector<std::pair<float, std::uint32_t>> order;  // -fom, place
  order.reserve(merits.size());
  for (std::size_t n = 0; n < merits.size(); ++n) {
    order.emplace_back(-merits[n].fom, static_cast<std::uint32_t>(n));
  }
  std::sort(order.begin(), order.end());
  for (const auto& [minus_fom, n] : order) {
    const AxisMerit& m = merits[n];
    char tail[96];  // data-axis="d 1 0 4" fill="#a50026"/>
    const std::string colour = colour_of(m.fom, input.fom_limit);
    const int tail_size =
        std::snprintf(tail, sizeof tail, " data-axis=\"%c %d %d %d\" fill=\"%s\"/>\n",
                      static_cast<char>(m.kind), static_cast<int>(m.axis(1)),
                      static_cast<int>(m.axis(2)), static_cast<int>(m.axis(3)), colour.c_str());
    const bool direct = m.kind == AxisKind::Direct;
    const int count = marks_of(frame, m.axis, m.kind, marks);
    for (int k = 0; k < count; ++k) {
      const auto [x, y] = marks[static_cast<std::size_t>(k)];
      out += direct ? "<circle cx=\"" : "<rect x=\"";
      append_tenths(out, direct ? x : x - 2.2);
      out += direct ? "\" cy=\"" : "\" y=\"";
      append_tenths(out, direct ? y : y - 2.2);
      out += direct ? "\" r=\"2.6\"" : "\" width=\"4.4\" height=\"4.4\"";
      out.append(tail, static_cast<std::size_t>(tail_size));
    }
  }
  // Labels are placed where no earlier label is: each tries a few places around its mark.
  std::vector<LabelBox> placed;
  for (const RotationAxis& axis : input.symmetry_axes) {
    Vec3 direction;
    for (std::size_t i = 0; i < 3; ++i) direction.e[i] = static_cast<float>(axis.direction[i]);
    const int count = marks_of(frame, direction, AxisKind::Reciprocal, marks);
    for (int n = 0; n < count; ++n) {
      const auto [x, y] = marks[static_cast<std::size_t>(n)];
      out += symmetry_mark(x, y, axis.order);
      out += label_near(x, y, 15, std::to_string(axis.order), placed, {11, -8});
    }
  }
  for (const PlotLaw& law : input.twin_laws) {
    for (const auto& [axis, kind] : law.axes) {
      const int count = marks_of(frame, axis, kind, marks);
      for (int n = 0; n < count; ++n) {
        const auto [x, y] = marks[static_cast<std::size_t>(n)];
        out += format(
            "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"13\" fill=\"none\" "
            "stroke=\"#1f5fbf\" stroke-width=\"3\"/>\n",
            x, y);
      }
    }
    const int count = marks_of(frame, law.named.first, law.named.second, marks);
    for (int n = 0; n < count; ++n) {
      const auto [x, y] = marks[static_cast<std::size_t>(n)];
      out += label_near(x, y, 16, "law " + std::to_string(law.number), placed);
    }
  }

  stereogram_legend(input, out);
}

// log10 bounds of a panel, whole decades around the positive values.
struct Decades {
  int low = 0, high = 1;
};

// Appends a panel of Fo2 against `model`.
void scatter(const PlotInput& input, const Panel& panel, const std::string& title,
             const std::vector<double>& model, const Decades& decades, long step,
             const std::set<std::array<float, 3>>& tests, std::string& out) {
  const std::vector<ReflectionRow>& rows = *input.rows;
  out += text_at(panel.left + panel.width / 2, panel.top - 14, 18, title, "middle", "bold");
  out += format(
      "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"white\" "
      "stroke=\"black\"/>\n",
      panel.left, panel.top, panel.width, panel.height);
  const double span = decades.high - decades.low;
  const double lowest = std::pow(10.0, decades.low);
  auto place = [&](double value, bool vertical) {
    const double clamped = std::max(value, lowest);
    const double t = (std::log10(clamped) - decades.low) / span;
    return vertical ? panel.top + panel.height * (1.0 - t) : panel.left + panel.width * t;
  };
  // Ticks, one a decade, labelled in plain text.
  for (int d = decades.low; d <= decades.high; ++d) {
    const double x = place(std::pow(10.0, d), false), y = place(std::pow(10.0, d), true);
    out += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\"/>\n", x,
                  panel.top + panel.height, x, panel.top + panel.height + 6);
    out += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\"/>\n",
                  panel.left - 6, y, panel.left, y);
    const std::string label = d >= 0 && d <= 4
                                  ? std::to_string(static_cast<long>(std::pow(10.0, d)))
                                  : "1e" + std::to_string(d);
    out += text_at(x, panel.top + panel.height + 22, 14, label, "middle");
    out += text_at(panel.left - 9, y + 5, 14, label, "end");
  }
  out += text_at(panel.left + panel.width / 2, panel.top + panel.height + 44, 15,
                 "scaled Fc2 (of the model)", "middle");
  out += format(
      "<text x=\"%.1f\" y=\"%.1f\" font-size=\"15\" text-anchor=\"middle\" "
      "transform=\"rotate(-90 %.1f %.1f)\">Fo2</text>\n",
      panel.left - 52, panel.top + panel.height / 2, panel.left - 52, panel.top + panel.height / 2);
  // Fo2 = model: the diagonal.
  out += format(
      "<line class=\"diagonal\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" "
      "stroke=\"#1f5fbf\" stroke-width=\"1.2\"/>\n",
      panel.left, panel.top + panel.height, panel.left + panel.width, panel.top);
  for (std::size_t i = 0; i < rows.size(); i += static_cast<std::size_t>(step)) {
    out += "<circle class=\"r\" cx=\"";
    append_tenths(out, place(model[i], false));
    out += "\" cy=\"";
    append_tenths(out, place(rows[i].f2obs, true));
    out += "\" r=\"1.4\" fill=\"#555555\" fill-opacity=\"0.5\"/>\n";
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!tests.contains({rows[i].h, rows[i].k, rows[i].l})) continue;
    char hkl[64];
    std::snprintf(hkl, sizeof hkl, "%g %g %g", rows[i].h, rows[i].k, rows[i].l);
    out += format("<circle class=\"t\" cx=\"%.1f\" cy=\"%.1f\" r=\"4\" fill=\"#d62728\"",
                  place(model[i], false), place(rows[i].f2obs, true)) +
           " data-hkl=\"" + hkl + "\"/>\n";
  }
}

// The caption under the panels, wrapped: how many reflections are shown and what the marks
// are.
std::vector<std::string> caption_lines(long count) {
  const long step = (count + kMostDots - 1) / kMostDots;
  const std::string shown = step == 1 ? "All " + std::to_string(count) + " scored reflections"
                                      : "1 in " + std::to_string(step) + " of the " +
                                            std::to_string(count) + " scored reflections (" +
                                            std::to_string((count + step - 1) / step) + " dots)";
  return wrapped(shown +
                     " in grey; the thirty test reflections in red; Fo2 = model on the blue "
                     "line; values of 0 or below at the lower edge.",
                 15, kWidth - 40);
}

// The statistics' panels: their height on the page.
constexpr double kStatisticsHeight = 560.0;

// Colours of the laws' H curves, one a law in turn.
constexpr const char* kLawColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e"};

// A panel of cumulative distributions: x from 0 to `x_high`, N from 0 to 1, with its ticks.
void distribution_frame(const Panel& panel, double x_high, const std::string& title,
                        const std::string& x_label, std::string& out) {
  out += text_at(panel.left + panel.width / 2, panel.top - 14, 18, title, "middle", "bold");
  out += format(
      "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"white\" "
      "stroke=\"black\"/>\n",
      panel.left, panel.top, panel.width, panel.height);
  for (int t = 0; t <= 4; ++t) {
    const double x = panel.left + panel.width * t / 4.0;
    const double y = panel.top + panel.height * (1.0 - t / 4.0);
    out += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\"/>\n", x,
                  panel.top + panel.height, x, panel.top + panel.height + 6);
    out += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\"/>\n",
                  panel.left - 6, y, panel.left, y);
    char label[32];
    std::snprintf(label, sizeof label, "%g", x_high * t / 4.0);
    out += text_at(x, panel.top + panel.height + 22, 14, label, "middle");
    std::snprintf(label, sizeof label, "%g", t / 4.0);
    out += text_at(panel.left - 9, y + 5, 14, label, "end");
  }
  out +=
      text_at(panel.left + panel.width / 2, panel.top + panel.height + 44, 15, x_label, "middle");
  out += format(
      "<text x=\"%.1f\" y=\"%.1f\" font-size=\"15\" text-anchor=\"middle\" "
      "transform=\"rotate(-90 %.1f %.1f)\">cumulative N</text>\n",
      panel.left - 48, panel.top + panel.height / 2, panel.left - 48, panel.top + panel.height / 2);
}

// A curve of N at the grid's points; `dash` empty for a solid line.
void distribution_curve(const Panel& panel, double x_high, const std::vector<double>& grid,
                        const std::vector<double>& values, const std::string& colour,
                        const std::string& dash, const std::string& css_class, std::string& out) {
  if (grid.empty() || values.size() != grid.size()) return;
  std::string points;
  for (std::size_t i = 0; i < grid.size(); ++i) {
    const double x = panel.left + panel.width * std::clamp(grid[i] / x_high, 0.0, 1.0);
    const double y = panel.top + panel.height * (1.0 - std::clamp(values[i], 0.0, 1.0));
    points += format("%.1f,%.1f ", x, y);
  }
  out += "<polyline class=\"" + css_class + "\" fill=\"none\" stroke=\"" + colour +
         "\" stroke-width=\"2\"" + (dash.empty() ? "" : " stroke-dasharray=\"" + dash + "\"") +
         " points=\"" + points + "\"/>\n";
}

// A legend line: a short stroke and its text.
void legend_entry(double x, double y, const std::string& colour, const std::string& dash,
                  const std::string& text, std::string& out) {
  out += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke-width=\"2\" ", x,
                y - 5, x + 26, y - 5) +
         "stroke=\"" + colour + "\"" + (dash.empty() ? "" : " stroke-dasharray=\"" + dash + "\"") +
         "/>\n";
  out += text_at(x + 32, y, 14, text);
}

// The laws whose H curves are drawn: the judged ones with most pairs, the judged law first.
std::vector<std::size_t> drawn_laws(const IntensityStatistics& statistics) {
  std::vector<std::size_t> laws;
  for (std::size_t k = 0; k < statistics.law_stats.size(); ++k) {
    if (statistics.law_stats[k].pairs > 0 && !statistics.law_stats[k].cumulative_h.empty()) {
      laws.push_back(k);
    }
  }
  const std::optional<std::size_t> judged = statistics.conclusion.law;
  std::stable_sort(laws.begin(), laws.end(), [&](std::size_t a, std::size_t b) {
    if ((judged == a) != (judged == b)) return judged == a;
    return statistics.law_stats[a].pairs > statistics.law_stats[b].pairs;
  });
  if (laws.size() > std::size(kLawColours)) laws.resize(std::size(kLawColours));
  return laws;
}

// Appends the cumulative |L| distribution against its references, and each law's cumulative H
// against its fraction's curve, from `top` down; `law_label` names a statistics law as the
// page's summary does.
void statistics_panels(const IntensityStatistics& statistics, double top,
                       const std::function<std::string(std::size_t)>& law_label, std::string& out) {
  const Panel left{110, top + 40, 440, 380}, right{700, top + 40, 440, 380};
  // The L-test: the class with more pairs (acentric unless the data are centric).
  const bool centric = statistics.centric_stats.l_pairs > statistics.acentric_stats.l_pairs;
  const ClassStatistics& c = centric ? statistics.centric_stats : statistics.acentric_stats;
  distribution_frame(left, 1.0,
                     std::string("L-test, ") + (centric ? "centric" : "acentric") + " (" +
                         std::to_string(c.l_pairs) + " pairs)",
                     "|L|", out);
  distribution_curve(left, 1.0, statistics.l_grid, c.cumulative_l_untwinned, "#555555", "8 5",
                     "l-untwinned", out);
  distribution_curve(left, 1.0, statistics.l_grid, c.cumulative_l_perfect_twin, "#555555", "2 4",
                     "l-perfect", out);
  distribution_curve(left, 1.0, statistics.l_grid, c.cumulative_l, "#d62728", "", "l-data", out);
  legend_entry(left.left + 200, left.top + left.height - 70, "#d62728", "",
               "the data, <|L|> " + decimal_text(c.mean_abs_l, 3), out);
  legend_entry(left.left + 200, left.top + left.height - 48, "#555555", "8 5",
               "untwinned (" + decimal_text(c.mean_abs_l_ref.untwinned, 3) + ")", out);
  legend_entry(left.left + 200, left.top + left.height - 26, "#555555", "2 4",
               "perfect twin (" + decimal_text(c.mean_abs_l_ref.perfect_twin, 3) + ")", out);

  distribution_frame(right, 0.5, "H-test of each law", "H = |I1 - I2| / (I1 + I2)", out);
  const std::vector<std::size_t> laws = drawn_laws(statistics);
  if (laws.empty()) {
    out += text_at(right.left + right.width / 2, right.top + right.height / 2, 15,
                   "no law with measured pairs", "middle");
  }
  double legend_y = right.top + right.height - 22.0 * static_cast<double>(laws.size()) - 4;
  for (std::size_t i = 0; i < laws.size(); ++i) {
    const LawStatistics& f = statistics.law_stats[laws[i]];
    const std::string colour = kLawColours[i];
    distribution_curve(right, 0.5, statistics.h_grid, f.cumulative_h_expected, colour, "6 4",
                       "h-expected", out);
    distribution_curve(right, 0.5, statistics.h_grid, f.cumulative_h, colour, "", "h-data", out);
    legend_entry(right.left + 150, legend_y, colour, "",
                 law_label(laws[i]) + ": " +
                     (f.joint_fraction ? decimal_text(*f.joint_fraction, 2) + " (ML), " : "") +
                     decimal_text(f.h_fraction, 2) + " (H), " +
                     std::to_string(f.acentric_pairs + f.centric_pairs) + " pairs",
                 out);
    legend_y += 22;
  }
  out += text_at(kWidth / 2, top + 40 + 380 + 74, 15,
                 "Solid: the data. Left: untwinned dashed, a perfect twin dotted. Right: dashed, "
                 "the curve of each law's H fraction.",
                 "middle");
}

// The picture of measured data without a model: the verdict and the statistics' curves.
std::string measured_plot(const Summary& summary) {
  const IntensityStatistics& statistics = *summary.statistics;
  const std::size_t slash = summary.file.find_last_of("/\\");
  const std::string file =
      slash == std::string::npos ? summary.file : summary.file.substr(slash + 1);
  std::string header;
  double y = 34;
  for (const std::string& line :
       wrapped(file + ": " + statistics.conclusion.text, 22, kWidth - 60)) {
    header += text_at(30, y, 22, line, "start", "bold");
    y += 28;
  }
  std::vector<std::string> lines = wrapped(statistics.conclusion.reason, 16, kWidth - 60);
  for (const std::string& caution : statistics.conclusion.cautions) {
    for (std::string& line : wrapped("Caution: " + caution, 16, kWidth - 60)) {
      lines.push_back(std::move(line));
    }
  }
  y -= 2;
  for (const std::string& line : lines) {
    header += text_at(30, y, 16, line);
    y += 22;
  }
  const double top = std::max(y, 60.0);
  const double total = std::ceil(top + kStatisticsHeight);
  std::string out = std::string(kPlotStart) + ": " + xml_comment(file) + " -->\n";
  out += format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
      "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\">\n",
      kWidth, total, kWidth, total);
  out += format("<rect x=\"0\" y=\"0\" width=\"%.0f\" height=\"%.0f\" fill=\"white\"/>\n", kWidth,
                total);
  out += header;
  statistics_panels(
      statistics, top, [](std::size_t k) { return "law " + std::to_string(k + 1); }, out);
  out += "</svg>\n";
  return out;
}
}  // namespace

std::string plot_svg(const Summary& summary) {
  if (summary.data_only()) return measured_plot(summary);
  const PlotInput input = plot_input(summary);
  std::string out;
  // Room for the whole picture at once: about 100 bytes a mark and a dot, and the rest.
  const std::size_t dots = input.rows != nullptr ? input.rows->size() : 0;
  out.reserve(100 * (input.merits->size() + 2 * std::min<std::size_t>(dots, kMostDots)) + 65536);
  out += std::string(kPlotStart) + ": " + xml_comment(input.file) + " -->\n";

  // The header: the verdict, why, what to refine and the model's laws, each wrapped to the
  // page; the rest moves down by what it takes beyond its usual three lines.
  std::string header;
  double y = 34;
  for (const std::string& line : wrapped(input.file + ": " + input.verdict, 22, kWidth - 60)) {
    header += text_at(30, y, 22, line, "start", "bold");
    y += 28;
  }
  std::vector<std::string> lines = wrapped(input.reason, 16, kWidth - 60);
  for (const std::string& advice : input.advice) {
    for (std::string& line : wrapped(advice, 16, kWidth - 60)) lines.push_back(std::move(line));
  }
  if (!input.twin_laws.empty()) {
    std::string names = input.twin_laws.size() == 1 ? "Twin law: " : "Twin laws: ";
    for (std::size_t k = 0; k < input.twin_laws.size(); ++k) {
      const PlotLaw& law = input.twin_laws[k];
      names += (k > 0 ? "; law " : "law ") + std::to_string(law.number) + ", " + law.name;
    }
    for (std::string& line : wrapped(names, 16, kWidth - 60)) lines.push_back(std::move(line));
  }
  y -= 2;
  for (const std::string& line : lines) {
    header += text_at(30, y, 16, line);
    y += 22;
  }
  const double shift = std::max(0.0, std::ceil(y - 22 - kHeaderBottom));
  const bool panels = input.rows != nullptr && !input.rows->empty();
  const std::vector<std::string> caption =
      panels ? caption_lines(static_cast<long>(input.rows->size())) : std::vector<std::string>{};
  // The picture grows by the header's lines beyond the usual and the caption's beyond one.
  const double caption_extra =
      20.0 * static_cast<double>(std::max<std::size_t>(caption.size(), 1) - 1);
  const double statistics_top = kHeight + caption_extra - 20.0;
  const double total =
      kHeight + shift + caption_extra + (summary.statistics ? kStatisticsHeight : 0.0);
  // The statistics' laws as the summary names them: by the search's law of the same operation.
  const auto law_label = [&](std::size_t k) {
    for (std::size_t n = 0; n < summary.laws.size(); ++n) {
      if (summary.laws[n].statistics_law == k) return "law " + std::to_string(n + 1);
    }
    return summary.statistics->laws[k].name;
  };
  out += format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
      "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\">\n",
      kWidth, total, kWidth, total);
  out += format("<rect x=\"0\" y=\"0\" width=\"%.0f\" height=\"%.0f\" fill=\"white\"/>\n", kWidth,
                total);
  out += header;
  if (shift > 0) out += format("<g transform=\"translate(0 %.0f)\">\n", shift);
  stereogram(input, out);

  const std::string end = shift > 0 ? "</g>\n</svg>\n" : "</svg>\n";
  if (!panels) {
    if (summary.statistics) statistics_panels(*summary.statistics, statistics_top, law_label, out);
    out += end;
    return out;
  }
  const std::vector<ReflectionRow>& rows = *input.rows;
  std::vector<double> single(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) single[i] = input.single_scale * rows[i].f2calc;
  std::vector<double> twinned;
  const bool model = input.with_model != nullptr && input.with_model->size() == rows.size();
  if (model) twinned.assign(input.with_model->begin(), input.with_model->end());

  // The decades that hold every positive value of every panel.
  double smallest = HUGE_VAL, largest = 0.0;
  auto take = [&](double v) {
    if (v > 0.0) {
      smallest = std::min(smallest, v);
      largest = std::max(largest, v);
    }
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    take(rows[i].f2obs);
    take(single[i]);
    if (model) take(twinned[i]);
  }
  Decades decades;
  if (largest > 0.0) {
    decades.low = static_cast<int>(std::floor(std::log10(smallest)));
    decades.high = std::max(static_cast<int>(std::ceil(std::log10(largest))), decades.low + 1);
  }
  const long count = static_cast<long>(rows.size());
  const long step = (count + kMostDots - 1) / kMostDots;
  std::set<std::array<float, 3>> tests(input.test_hkl.begin(), input.test_hkl.end());

  char r1[64];
  const double top = 830, height = 440;
  if (model) {
    std::snprintf(r1, sizeof r1, "Single crystal: R1 %.4f", input.r1_single);
    scatter(input, {110, top, 440, height}, r1, single, decades, step, tests, out);
    std::snprintf(r1, sizeof r1, ": R1 %.4f", input.r1_model);
    scatter(input, {700, top, 440, height}, "Twin model (" + input.model_laws + ")" + r1, twinned,
            decades, step, tests, out);
  } else {
    std::snprintf(r1, sizeof r1, "Single crystal: R1 %.4f", input.r1_single);
    scatter(input, {300, top, 600, height}, r1, single, decades, step, tests, out);
  }
  double caption_y = top + height + 74;
  for (const std::string& line : caption) {
    out += text_at(kWidth / 2, caption_y, 15, line, "middle");
    caption_y += 20;
  }
  if (summary.statistics) statistics_panels(*summary.statistics, statistics_top, law_label, out);
  out += end;
  return out;
}

}  // namespace velsa
