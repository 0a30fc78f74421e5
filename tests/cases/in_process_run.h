// Whole runs of the transport engine inside the test process, so a case can look at the
// run's arrays after every transport step.
#pragma once
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/units.h"
#include "tests/support/case_files.h"
#include "transport/framework/btn5.h"
#include "transport/framework/driver.h"
#include "transport/framework/reader_error.h"
#include "transport/framework/transport_run.h"
#include "transport/packages/package_registry.h"

namespace korva::testing {

struct InProcessRun {
  int status = 0;
  std::string screen;
  std::vector<double> discrepancy, budget_total;
};

using RunObserver = std::function<void(quorax::TransportRun&)>;

// The stage table holds plain functions, so the observer of the run under way sits here.
inline RunObserver& current_observer() {
  static RunObserver observer;
  return observer;
}

inline void budget_and_observe(quorax::TransportRun& run) {
  quorax::BTN5_BUDGET(run);
  if (current_observer()) current_observer()(run);
}

// Runs the name file of the working directory with the given stages; `observe` is called
// after the budget stage of every component of every transport step.
inline InProcessRun run_in_process(const std::string& name_file, RunObserver observe,
                                   quorax::PackageStages stages) {
  InProcessRun r;
  stages.BTN5_BUDGET = budget_and_observe;
  std::istringstream keyboard;
  std::ostringstream screen;
  current_observer() = std::move(observe);
  {
    quorax::TransportRun run(keyboard, screen);
    try {
      quorax::run_transport(run, stages, name_file.c_str());
    } catch (const korva::RunStop& stop) {
      r.status = stop.status;
    } catch (const korva::FatalIo& e) {
      r.status = e.number;
      screen << "fatal " << e.number << ": " << e.text << '\n';
    } catch (const quorax::InputError& e) {
      r.status = 1;
      screen << ' ' << e.text << '\n';
    }
    r.discrepancy = run.budget.DISCREPANCY;
    r.budget_total = run.MASS_BUDGET_TOTAL;
    run.units.close_all();
  }
  current_observer() = nullptr;
  r.screen = screen.str();
  return r;
}

// The same with the transport packages' stages.
inline InProcessRun run_in_process(const std::string& name_file, RunObserver observe) {
  return run_in_process(name_file, std::move(observe), quorax::transport_package_stages());
}

// The program's entry on name_file in dir, screen to `screen`, no keyboard input.
inline int run_main_in(const std::filesystem::path& dir, const std::string& name_file,
                       std::ostream& screen) {
  ScopedChdir here(dir);
  std::istringstream keyboard;
  std::string program = "korva", name = name_file;
  char* argv[] = {program.data(), name.data(), nullptr};
  return quorax::run_main(2, argv, keyboard, screen, quorax::transport_package_stages());
}

// Every saved layer of a concentration file, in file order.
inline std::vector<std::vector<float>> saved_layers(const std::string& path) {
  korva::UnitTable units;
  korva::Unit& u = units.open(201, path, korva::FileForm::Stream, korva::FileStatus::Old,
                              korva::FileAction::Read);
  std::vector<std::vector<float>> out;
  quorax::UcnRecord r;
  while (quorax::read_ucn_record(u, r) == quorax::UcnReadStatus::Ok) out.push_back(r.values);
  return out;
}

}  // namespace korva::testing
