// make_twin: writes a synthetic twinned reflection file (list code 4) to the standard output.
//   make_twin [--alpha F] [--seed N] [--axis U V W] [--kind d|r] [--angle DEG] [--name NAME]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "twin_generator.hpp"

int main(int argc, char** argv) {
  velsa::synth::TwinRecipe recipe;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    auto value = [&](int ahead = 1) -> const char* {
      if (i + ahead >= argc) {
        std::cerr << "make_twin: " << option << " needs a value\n";
        std::exit(2);
      }
      return argv[i + ahead];
    };
    if (option == "--alpha") {
      recipe.twin_fraction = std::atof(value());
      ++i;
    } else if (option == "--seed") {
      recipe.seed = std::strtoull(value(), nullptr, 10);
      ++i;
    } else if (option == "--axis") {
      for (int j = 0; j < 3; ++j) recipe.axis[j] = std::atof(value(j + 1));
      i += 3;
    } else if (option == "--kind") {
      recipe.axis_kind = value()[0];
      ++i;
    } else if (option == "--angle") {
      recipe.angle_deg = std::atof(value());
      ++i;
    } else if (option == "--name") {
      recipe.name = value();
      ++i;
    } else {
      std::cerr << "make_twin: unknown option " << option << '\n';
      return 2;
    }
  }
  std::cout << velsa::synth::write_fcf(recipe, velsa::synth::generate(recipe));
  return 0;
}
