// Writing the instructions with the twin.
#include "report/twin_instructions.hpp"

#include <cctype>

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
  // The lines the twin adds, each ended as the line they stand before.
  auto twin_lines = [&](const std::string& end) {
    std::string lines = "REM twin by VELSA: " + names + end;
    if (hklf5) {
      lines += "REM the twin's reflections are HKLF 5 data" +
               (hklf5_path.empty() ? std::string(" (velsa --hklf5 PATH writes them)")
                                   : " written to " + hklf5_path) +
               end;
    } else if (conclusion.instruction) {
      lines += twin_line(*conclusion.instruction) + end;
    }
    return lines + basf_line(conclusion.basf) + end;
  };

  const std::string& text = summary.model_report->instructions;
  std::string out;
  bool inserted = false, ended = false, dropping = false;
  std::size_t position = 0;
  while (position < text.size()) {
    std::size_t stop = text.find('\n', position);
    stop = stop == std::string::npos ? text.size() : stop + 1;
    const std::string line = text.substr(position, stop - position);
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
