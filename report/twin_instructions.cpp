// Writing the instructions with the twin.
#include "report/twin_instructions.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "text/errors.hpp"

namespace velsa {
namespace {

// The instruction a line begins with, in capitals: its first word, when the line does not begin
// with a blank (a comment, or a continuation, as the refinement reads it).
std::string keyword_of(std::string_view line) {
  if (line.empty() || std::isspace(static_cast<unsigned char>(line[0]))) return "";
  std::string word;
  for (char c : line) {
    if (std::isspace(static_cast<unsigned char>(c))) break;
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return word.substr(0, 4);
}

// Whether an instruction goes on in the next line: its last word is "=".
bool continues(std::string_view line) {
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
    line.remove_suffix(1);
  }
  return line.ends_with(" =") || line == "=";
}

// The refinement's own twin, as its TWIN and BASF instructions give it: an inversion (racemic)
// twin is TWIN alone or with the matrix -1 0 0 0 -1 0 0 0 -1 and two components; a negative
// N joins inversion to the line's law.
struct OwnTwin {
  bool present = false;
  bool inversion = false;      // an inversion twin of two components
  bool with_inversion = false;  // N < 0: the line's law and inversion
  double inverted = 0.5;       // the inverted component's fraction, its BASF (0.5 without one)
  std::string text;            // the instructions as they stood, on one line each
};

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

OwnTwin own_twin(const std::string& text) {
  OwnTwin own;
  std::vector<std::string> twin, basf;
  std::vector<std::string>* into = nullptr;  // the instruction whose continuation is read
  std::size_t position = 0;
  while (position < text.size()) {
    std::size_t stop = text.find('\n', position);
    if (stop == std::string::npos) stop = text.size();
    std::string_view line(text.data() + position, stop - position);
    position = stop + 1;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string> words = words_of(line);
    if (into) {
      const bool more = continues(line);
      if (more && !words.empty()) words.pop_back();
      into->insert(into->end(), words.begin(), words.end());
      if (!more) into = nullptr;
      continue;
    }
    const std::string keyword = keyword_of(line);
    if (keyword == "END") break;
    if ((keyword != "TWIN" || own.present) && (keyword != "BASF" || !basf.empty())) continue;
    std::vector<std::string>& target = keyword == "TWIN" ? twin : basf;
    if (keyword == "TWIN") own.present = true;
    const bool more = continues(line);
    if (more) words.pop_back();
    target.assign(words.begin() + 1, words.end());
    target.insert(target.begin(), keyword);
    if (more) into = &target;
  }
  if (!own.present) return own;
  for (const std::vector<std::string>* words : {&twin, &basf}) {
    if (words->empty()) continue;
    if (!own.text.empty()) own.text += "; ";
    for (std::size_t i = 0; i < words->size(); ++i) own.text += (i > 0 ? " " : "") + (*words)[i];
  }
  std::vector<double> values;
  for (std::size_t i = 1; i < twin.size(); ++i) {
    char* end = nullptr;
    const double v = std::strtod(twin[i].c_str(), &end);
    if (end == twin[i].c_str() || *end != '\0') break;
    values.push_back(v);
  }
  bool minus_identity = values.size() < 9;
  for (std::size_t e = 0; e < 9 && e < values.size(); ++e)
    minus_identity = minus_identity && values[e] == (e % 4 == 0 ? -1.0 : 0.0);
  const double n = values.size() >= 10 ? values[9] : values.size() == 1 ? values[0] : 2.0;
  own.inversion = minus_identity && std::fabs(n) == 2.0;
  own.with_inversion = !own.inversion && n < 0.0;
  if (basf.size() > 1) {
    char* end = nullptr;
    const double x = std::strtod(basf[1].c_str(), &end);
    if (end != basf[1].c_str() && x >= 0.0 && x <= 1.0) own.inverted = x;
  }
  return own;
}

}  // namespace

std::string twin_instructions(const Summary& summary, const std::string& hklf5_path) {
  const Conclusion& conclusion = summary.conclusion;
  if (!summary.model_report || summary.model_report->instructions.empty()) {
    throw RunStop(
        "no instructions: the model was not read from the refinement's instructions (a .res or "
        ".ins, or a CIF's _shelx_res_file), so there are none to write the twin into");
  }
  if (!conclusion.withheld.empty()) {
    throw RunStop("no instructions: " + conclusion.withheld + ", so VELSA hands nothing over");
  }
  if (summary.model.laws.empty()) {
    throw RunStop("no instructions: the twin model has no law (verdict: " +
                  std::string(outcome_text(conclusion.outcome)) + ")");
  }
  const bool hklf5 = conclusion.hklf5_required;
  std::string names;
  for (std::size_t k = 0; k < summary.model.laws.size(); ++k) {
    if (k > 0) names += "; ";
    names += law_name(summary, summary.model.laws[k]);
  }
  // The refinement's own inversion twin stays: a non-centrosymmetric crystal refined as a
  // racemic twin is twinned by the law and by inversion at once. On a TWIN line a negative N
  // joins inversion to the law: components 1 to N the law's powers T^m, N + 1 to 2N the same
  // inverted, -T^m; each fraction the law's times the inversion's.
  const OwnTwin own = own_twin(summary.model_report->instructions);
  // The lines the twin adds, each ended as the line they stand before.
  auto twin_lines = [&](const std::string& end) {
    std::string lines = "REM twin by VELSA: " + names + end;
    if (hklf5) {
      lines += "REM the twin's reflections are HKLF 5 data" +
               (hklf5_path.empty() ? std::string(" (velsa --hklf5 PATH writes them)")
                                   : " written to " + hklf5_path) +
               end;
      if (own.inversion || own.with_inversion) {
        lines += "REM the refinement's own twin (" + own.text +
                 ") is not in the HKLF 5 data: give its inversion again with them" + end;
      }
    } else if (conclusion.instruction && own.inversion) {
      TwinInstruction joined = *conclusion.instruction;
      const int n = joined.components;
      joined.components = -2 * n;
      double reference = 1.0;
      for (double f : conclusion.basf) reference -= f;
      const double x = own.inverted;
      std::vector<double> fractions;
      for (double f : conclusion.basf) fractions.push_back(f * (1.0 - x));
      fractions.push_back(reference * x);
      for (double f : conclusion.basf) fractions.push_back(f * x);
      lines += "REM with the refinement's inversion twin (" + own.text +
               "): components 1 to " + std::to_string(n) + " the law's, " + std::to_string(n + 1) +
               " to " + std::to_string(2 * n) + " the same inverted" + end;
      return lines + twin_line(joined) + end + basf_line(fractions) + end;
    } else if (conclusion.instruction) {
      if (own.with_inversion) {
        lines += "REM the refinement's own twin (" + own.text +
                 ") is replaced by this law: give its inversion again (a negative N)" + end;
      }
      lines += twin_line(*conclusion.instruction) + end;
    }
    return lines + basf_line(conclusion.basf) + end;
  };

  // A CIF's text field gives the instructions after the line break of its opening ';' line,
  // and the refinement's own first line is often blank: empty lines before the first
  // instruction are left out, as no refinement reads them.
  std::string_view text = summary.model_report->instructions;
  while (!text.empty()) {
    const std::size_t stop = text.find('\n');
    if (stop == std::string_view::npos ||
        text.substr(0, stop).find_first_not_of(" \t\r") != std::string_view::npos)
      break;
    text.remove_prefix(stop + 1);
  }
  std::string out;
  bool inserted = false, ended = false, dropping = false;
  std::size_t position = 0;
  while (position < text.size()) {
    std::size_t stop = text.find('\n', position);
    stop = stop == std::string::npos ? text.size() : stop + 1;
    const std::string line(text.substr(position, stop - position));
    position = stop;
    std::string_view content = line;
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) {
      content.remove_suffix(1);
    }
    const std::string end = line.substr(content.size()).empty() ? "\n" : line.substr(content.size());
    if (ended) {
      out += line;
      continue;
    }
    if (dropping) {  // the continuation of a line taken out
      dropping = continues(content);
      continue;
    }
    const std::string keyword = keyword_of(content);
    if (keyword == "TWIN" || keyword == "BASF") {
      dropping = continues(content);
      continue;
    }
    if ((keyword == "FVAR" || keyword == "HKLF") && !inserted) {
      out += twin_lines(end);
      inserted = true;
    }
    if (keyword == "HKLF" && hklf5) {
      // The file holds the reflections as the run read them, in the model's setting, on one
      // scale: no matrix and no scale on the line.
      out += "HKLF 5" + end;
      dropping = continues(content);
      continue;
    }
    if (keyword == "END") ended = true;
    out += line;
  }
  if (!inserted) {
    throw RunStop("no instructions: " + summary.model_report->model_source +
                  " has no FVAR or HKLF line before which the twin could stand");
  }
  return out;
}

}  // namespace velsa
