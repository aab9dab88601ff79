// Header and notes of the listing.
#include "driver/listing.hpp"

#include "geometry/axes.hpp"
#include "text/textfields.hpp"

namespace velsa {
namespace {

const Layout kNameLine = {Lit("Symmetry element generation for: "), Text(6)};
const Layout kRotationLine = {Lit("Symmetry element tested: "), R(5, 1), Lit(" degree rotation")};
const Layout kInversionLine = {Lit("Symmetry element tested: "), R(5, 1),
                               Lit(" degree roto-inversion")};
const Layout kLimitLine = {Lit("Max figure of merit printed = "), R(6, 2)};
const Layout kIndexLine = {Lit("Largest index tested = "), I(2), Lit(" ")};

}  // namespace

// Three fixed lines come first, then four filled in from the run, which makes the seven header
// lines. State must already hold the final name and settings.
void write_header(std::ostream& out, const RunState& state) {
  out << kHeaderAuthors << '\n' << kHeaderPurpose << '\n' << kHeaderVersion << '\n';
  write(out, kNameLine, std::string_view(state.fcf_name.data(), state.fcf_name.size()));
  // The sign alone picks the wording: a sense of 1 prints "degree rotation", -1 prints "degree
  // roto-inversion".
  write(out, state.sense > 0 ? kRotationLine : kInversionLine, state.angle_deg);
  write(out, kLimitLine, state.fom_limit);
  write(out, kIndexLine, kLargestIndex);
}

// Notes go out unchanged, including the blanks that end some of them.
void write_notes(std::ostream& out) {
  for (std::string_view note : kNotes) out << note << '\n';
}

}  // namespace velsa
