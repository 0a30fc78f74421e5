// Writes the seed corpus of every harness into DIR/<harness>/, from the project's own
// writers: the model's name file, basic-transport input and link files, the databases
// and an input of the geochemical engine, and the concentration file of a model run.
#include <filesystem>
#include <iostream>
#include <string>

#include "tests/fuzz/fuzz_models.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_transport.h"
#include "tests/support/case_files.h"

namespace fs = std::filesystem;
using namespace korva::fuzz;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: write_seeds CORPUS_DIR SHIPPED_DATABASE\n";
    return 2;
  }
  const fs::path out = fs::absolute(argv[1]);
  const std::string shipped = read_file(fs::absolute(argv[2]).string());
  for (const char* h : {"name_btn", "link_file", "keywords", "ucn"}) {
    fs::remove_all(out / h);
    fs::create_directories(out / h);
  }
  auto seed = [&](const char* harness, const char* name, const std::string& bytes) {
    write_file((out / harness / name).string(), bytes);
  };

  const ScratchInput here;
  seed("name_btn", "model", join_parts({model_name_file(false), model_btn()}));
  seed("link_file", "bytes", "B" + model_link(false));
  seed("link_file", "free", "F" + model_link(true));
  seed("keywords", "water", join_parts({korva::testing::water_only_database(), "TITLE t\nEND\n"}));
  seed("keywords", "chemistry", join_parts({chemistry_database(), chemistry_input()}));
  seed("keywords", "shipped", join_parts({shipped, chemistry_input()}));

  // The model's own run writes the concentration file.
  write_file("f.nam", model_name_file(false));
  write_file("f.btn", model_btn());
  write_file("f.ftl", model_link(false));
  write_file("f.ssm", model_ssm());
  write_file("f.gcg", model_gcg());
  run_transport_model(false);
  const std::string ucn = read_file("KORVA001.UCN");
  if (ucn.empty()) {
    std::cerr << "write_seeds: the model run wrote no concentration file\n" << read_file("f.lst");
    return 1;
  }
  seed("ucn", "model", ucn);
  return 0;
}
