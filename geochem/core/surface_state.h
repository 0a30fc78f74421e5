// Working state of the diffuse layers of the surface in use: the outer-iteration count, the
// charge groups of the Donnan model, each solute's entry in the g list of every charged
// surface with its layer amounts, and the work values of the layer integration.
#pragma once

#include <vector>

namespace kaldera {

struct surface_charge_data;

struct DiffuseLayerState {
  int g_iterations = 0;
  double g_tolerance = 1e-9;  // charge comparisons and small values
  // Donnan charge groups: (charge, equivalents); the first is charge 0.
  std::vector<double> group_charge;
  std::vector<double> group_equivalents;
  // Per species of the table and charged surface k: [s * charge_count + k].
  int charge_count = 0;
  std::vector<int> g_index;  // entry of the charge's g list; -1 none
  std::vector<double> g_moles;
  std::vector<double> dg_g_moles;
  std::vector<double> dx_moles;
  std::vector<double> dh2o_moles;
  std::vector<double> drelated_moles;
  // Per species of the table: moles including every layer, and the gamma derivative.
  std::vector<double> total_g_moles;
  std::vector<double> dg_total_g;
  // Integration work: the charge being integrated and the charged solutes it sums over.
  const surface_charge_data* current_charge = nullptr;
  double x_d = 1.0;
  double alpha = 0.0;
  double integrand_charge = 0.0;
  std::vector<double> term_moles;  // moles of each charged solute
  std::vector<int> term_entry;     // its entry of the current charge's g list
  std::vector<double> term_charge;
};

}  // namespace kaldera
