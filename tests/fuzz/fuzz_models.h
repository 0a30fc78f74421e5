// The small models the harnesses run and their seeds start from, written by the project's
// own writers: a row of three cells with two wells and a flow along the row.
#pragma once
#include <string>

namespace korva::fuzz {

std::string model_btn();
std::string model_gcg();
std::string model_ssm();
// The link file in the byte-stream form (free false) or the FREE text form.
std::string model_link(bool free);
// LIST, BTN, FTL (with FREE when free), SSM and GCG on the files "f.lst", "f.btn",
// "f.ftl", "f.ssm", "f.gcg".
std::string model_name_file(bool free);

// A database with water, sodium, chloride and calcite, and an input that uses it.
std::string chemistry_database();
std::string chemistry_input();

}  // namespace korva::fuzz
