// make_twin: writes a synthetic twinned reflection file to the standard output.
//   make_twin [--alpha F] [--seed N] [--axis U V W] [--kind d|r] [--angle DEG] [--name NAME]
//             [--domain U V W d|r DEG FRACTION]... [--overlap R] [--list-code 3|4|6]
//             [--cell A B C ALPHA BETA GAMMA] [--symops "x,y,z; -x,-y,z"]
//             [--file-symops "x,y,z"] [--dmin D] [--atoms N]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "twin_generator.hpp"

// "x,y,z; -x,-y,z" as its operators.
std::vector<std::string> split_operators(const std::string& text) {
  std::vector<std::string> ops;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(';', start), text.size());
    const std::string op = text.substr(start, end - start);
    if (op.find_first_not_of(' ') != std::string::npos)
      ops.push_back(op.substr(op.find_first_not_of(' ')));
    start = end + 1;
  }
  return ops;
}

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
    } else if (option == "--domain") {
      velsa::synth::ExtraDomain domain;
      for (int j = 0; j < 3; ++j) domain.axis[j] = std::atof(value(j + 1));
      domain.axis_kind = value(4)[0];
      domain.angle_deg = std::atof(value(5));
      domain.fraction = std::atof(value(6));
      recipe.more_domains.push_back(domain);
      i += 6;
    } else if (option == "--overlap") {
      recipe.overlap = std::atof(value());
      ++i;
    } else if (option == "--list-code") {
      recipe.list_code = std::atoi(value());
      ++i;
    } else if (option == "--cell") {
      for (int j = 0; j < 6; ++j) recipe.cell[j] = std::atof(value(j + 1));
      i += 6;
    } else if (option == "--symops" || option == "--file-symops") {
      (option == "--symops" ? recipe.symops : recipe.file_symops) = split_operators(value());
      ++i;
    } else if (option == "--dmin") {
      recipe.d_min = std::atof(value());
      ++i;
    } else if (option == "--atoms") {
      recipe.atoms = std::atoi(value());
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
