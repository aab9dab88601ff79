// libFuzzer target: the whole command-line run on arbitrary bytes, every output in memory:
// the content check, the search and its listing, the analysis (symmetry operators, the fits,
// the twin model), the summary, the JSON, the picture and an HKLF 5 file. The first byte
// chooses the element tested, the overlap radius and whether the picture is drawn. No crash,
// hang or leak; every fault a RunStop; the JSON must parse and the picture must be well-formed
// XML, whatever the input held.
#include <cstddef>
#include <cstdint>
#include <libxml/parser.h>
#include <sstream>
#include <string>
#include <sys/mman.h>  // for memfd_create
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "analysis/analyse.hpp"
#include "input/reflection_input.hpp"
#include "report/hklf5.hpp"
#include "report/plot.hpp"
#include "report/summary_json.hpp"
#include "report/summary_text.hpp"
#include "text/errors.hpp"

namespace {

class ListingInMemory final : public velsa::ListingOutput {
 public:
  std::ostream& stream() override { return text_; }
  void commit() override {}

 private:
  std::ostringstream text_;
};

void check_xml(const std::string& svg) {
  xmlDocPtr document = xmlReadMemory(svg.data(), static_cast<int>(svg.size()), "plot.svg", nullptr,
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (document == nullptr) __builtin_trap();
  xmlFreeDoc(document);
}

void run(const std::string& path, std::uint8_t choice) {
  const velsa::ReflectionInput input = velsa::open_reflection_input(path);
  velsa::RunSettings settings;
  constexpr float kAngles[] = {180.0f, 120.0f, 90.0f, 60.0f};
  settings.angle_deg = kAngles[choice % 4];
  settings.sense = choice & 4 ? -1 : 1;
  if (choice & 8) settings.overlap = 0.005;
  settings.picture = (choice & 16) != 0;  // every candidate's figure of merit: slow here
  velsa::SearchResult search;
  search.file = input.name;
  search.embedded_in = input.embedded_in;
  search.model = input.model;
  search.state.fcf_name.fill(' ');
  search.state.angle_deg = settings.angle_deg;
  search.state.sense = settings.sense;
  search.state.fom_limit = settings.fom_limit;
  search.record.keep_merits = settings.picture;
  ListingInMemory listing;
  std::ostringstream console;
  velsa::Messages messages(console, console);
  velsa::run_search(search.state, listing, messages, &search.record, &input.source);
  const velsa::Summary summary = velsa::analyse(std::move(search), settings, messages);

  std::ostringstream text, json;
  velsa::print_summary(text, summary);
  velsa::write_json(json, summary);
  (void)nlohmann::json::parse(json.str());  // throws, and so aborts, on invalid JSON
  if (settings.picture) check_xml(velsa::plot_svg(summary));
  if (!summary.model.laws.empty()) {
    const velsa::Hklf5 data = velsa::make_hklf5(summary, summary.model.laws);
    std::ostringstream note;
    velsa::print_hklf5_note(note, "x.hkl", summary.model.laws, data);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xmlInitParser();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int descriptor = ::memfd_create("input", 0);
  if (descriptor < 0) return 0;
  if (::write(descriptor, data + 1, size - 1) != static_cast<ssize_t>(size - 1)) {
    ::close(descriptor);
    return 0;
  }
  try {
    run("/proc/self/fd/" + std::to_string(descriptor), data[0]);
  } catch (const velsa::RunStop&) {
  }
  ::close(descriptor);
  return 0;
}
