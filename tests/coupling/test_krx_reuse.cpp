// A cell's reaction must not depend on the cell reacted before it: the engine keeps its
// model from cell to cell when the entities have the same shape, and a reused model has
// to give what a model built anew gives. Cells of one shape but different amounts are
// reacted in one order, in the other, and each alone in a fresh engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "coupling/krx_cells.h"
#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/driver/engine_start.h"
#include "tests/support/alloc/alloc_counter.h"
#include "tests/support/case_files.h"

namespace kc = korva::coupling;
using korva::testing::read_file;
using korva::testing::ScopedChdir;
using korva::testing::TempDir;
using korva::testing::write_file;

namespace {

const char* const kComponents[] = {"Ca", "C",  "S",      "Na", "Cl", "Fe", "N",
                                   "H",  "O", "Charge", "pH", "pe"};

// The water of a variant (0, 1, 2): same elements, other amounts.
std::string water(int n, int v, bool warm) {
  static const char* const waters[] = {
      " pH 7.2\n Ca 1.0\n Na 2.0\n Cl 2.0\n C 2.0\n S 0.2\n Fe 1e-3\n N 0.1\n",
      " pH 6.6\n Ca 3.0\n Na 0.5\n Cl 4.0\n C 1.0\n S 1.5\n Fe 2e-3\n N 0.3\n",
      " pH 7.8\n Ca 0.4\n Na 5.0\n Cl 3.0\n C 4.0\n S 0.05\n Fe 5e-4\n N 0.05\n"};
  const char* const temps[] = {" temp 25\n", " temp 40\n", " temp 10\n"};
  return "SOLUTION " + std::to_string(n) + "\n units mmol/kgw\n pe 4\n" + waters[v] +
         (warm ? temps[v] : "");
}

struct Option {
  const char* name;
  // The entities of cell n in variant v.
  std::string (*entities)(int n, int v);
  const char* head = "";  // blocks read once, before the cells
  const char* gone = "";  // a value variant 0 ends with at zero
  bool warm = false;      // the variants' waters at 25, 40 and 10 C
  double rel = 1e-10;     // the agreement asked for
};

std::string num(double v) {
  std::ostringstream s;
  s.precision(17);
  s << v;
  return s.str();
}

std::string surface(int n, int v, const char* option, double scale = 1.0) {
  const double weak[] = {2e-3, 5e-4, 1e-3}, grams[] = {scale * 1.0, 0.3, 0.6 / scale};
  return "SURFACE " + std::to_string(n) + "\n Feox_wOH " + num(weak[v]) + " 600 " +
         num(grams[v]) + "\n Feox_sOH " + num(weak[v] / 40) + "\n" + option + " -equilibrate " +
         std::to_string(n) + "\n";
}

const char* const kCalciteRate =
    "RATES\nCalcite_slow\n-start\n10 rate = PARM(1) * (M / M0)^0.67 * (1 - SR(\"Calcite\"))\n"
    "20 SAVE rate * TIME\n-end\n";
const char* const kKineticRates =
    "RATES\nCalcite_slow\n-start\n10 rate = PARM(1) * (M / M0)^0.67 * (1 - SR(\"Calcite\"))\n"
    "20 SAVE rate * TIME\n-end\nFeox_k\n-start\n10 SAVE PARM(1) * M * TIME\n-end\n";

// An exchanger or surface whose sites follow the cell's gypsum (which stays).
std::string on_gypsum(int n, int v, const char* keyword, const char* sites) {
  const double g[] = {3e-2, 5e-2, 4e-2};
  return "EQUILIBRIUM_PHASES " + std::to_string(n) + "\n Gypsum 0 " + num(g[v]) + "\n" + keyword +
         " " + std::to_string(n) + "\n" + sites + " -equilibrate " + std::to_string(n) + "\n";
}

const Option kOptions[] = {
    {"exchanger",
     [](int n, int v) {
       const double x[] = {1e-2, 3e-3, 6e-3};
       return "EXCHANGE " + std::to_string(n) + "\n NaX " + num(x[v]) + "\n -equilibrate " +
              std::to_string(n) + "\n";
     }},
    {"calcite and exchanger",
     [](int n, int v) {
       const double c[] = {1e-2, 2e-2, 5e-3}, x[] = {1e-2, 3e-3, 6e-3};
       return "EQUILIBRIUM_PHASES " + std::to_string(n) + "\n Calcite 0 " + num(c[v]) +
              "\nEXCHANGE " + std::to_string(n) + "\n NaX " + num(x[v]) + "\n -equilibrate " +
              std::to_string(n) + "\n";
     }},
    {"exchanger tied to a phase",
     [](int n, int v) { return on_gypsum(n, v, "EXCHANGE", " X Gypsum equilibrium_phase 0.1\n"); }},
    {"surface without electrostatics", [](int n, int v) { return surface(n, v, " -no_edl\n"); }},
    {"double-layer surface", [](int n, int v) { return surface(n, v, ""); }},
    {"Donnan layer", [](int n, int v) { return surface(n, v, " -donnan\n"); }},
    // Its water is a share of the bulk water.
    {"Donnan layer of Debye lengths",
     [](int n, int v) { return surface(n, v, " -donnan debye_lengths 1.5\n"); }},
    {"integrated diffuse layer", [](int n, int v) { return surface(n, v, " -diffuse_layer 2e-8\n"); }},
    {"surface tied to a phase",
     [](int n, int v) {
       return on_gypsum(n, v, "SURFACE", " Feox_wOH Gypsum equilibrium_phase 0.1 5000\n");
     }},
    {"Donnan layer tied to a phase",
     [](int n, int v) {
       return on_gypsum(n, v, "SURFACE", " Feox_wOH Gypsum equilibrium_phase 0.1 5000\n -donnan\n");
     }},
    {"diffuse layer tied to a phase",
     [](int n, int v) {
       return on_gypsum(n, v, "SURFACE",
                        " Feox_wOH Gypsum equilibrium_phase 0.1 5000\n -diffuse_layer 1e-8\n");
     }},
    // Layers of 0.12 and 0.0004 kg of water after one another.
    {"Donnan layers of far different water",
     [](int n, int v) { return surface(n, v, " -donnan 1e-8\n", 20.0); }},
    // Up to 0.9 of the water in the layer, its share iterated with the bulk water to the
    // layer loop's tolerance; pe and the nitrogen split follow it to ~2e-10.
    {"Donnan layers of Debye lengths, far different water",
     [](int n, int v) { return surface(n, v, " -donnan debye_lengths 3 limit 0.9\n", 20.0); },
     "", "", false, 1e-9},
    {"integrated diffuse layers of far different water",
     [](int n, int v) { return surface(n, v, " -diffuse_layer 1e-8\n", 20.0); }},
    {"integrated diffuse layer, counter ions only",
     [](int n, int v) { return surface(n, v, " -diffuse_layer\n -only_counter_ions\n"); }},
    {"surface and exchanger tied to kinetic reactants",
     [](int n, int v) {
       const double m[] = {1e-3, 4e-3, 2e-4}, k[] = {1e-9, 3e-9, 5e-10};
       const std::string c = std::to_string(n);
       return "KINETICS " + c + "\n Calcite_slow\n -formula CaCO3\n -m0 " + num(m[v]) +
              "\n -parms " + num(k[v]) + "\n Feox_k\n -formula Fe(OH)3\n -m0 " +
              num(m[v] / 2) + "\n -parms " + num(k[v] * 100) + "\nSURFACE " + c +
              "\n Feox_wOH Feox_k kinetic 0.5 1000\n -donnan\n -equilibrate " + c +
              "\nEXCHANGE " + c + "\n CaX2 Calcite_slow kinetic 0.2\n -equilibrate " + c + "\n";
     },
     kKineticRates},
    // Variant 0 dissolves all of its gypsum.
    {"pure phases",
     [](int n, int v) {
       const double c[] = {1e-2, 2e-2, 5e-3}, g[] = {1e-4, 5e-2, 2e-2};
       return "EQUILIBRIUM_PHASES " + std::to_string(n) + "\n Calcite 0 " + num(c[v]) +
              "\n Gypsum 0 " + num(g[v]) + "\n";
     },
     "", "phase Gypsum"},
    {"kinetic reactant",
     [](int n, int v) {
       const double m[] = {1e-3, 4e-3, 2e-4}, k[] = {1e-9, 3e-9, 5e-10};
       return "KINETICS " + std::to_string(n) + "\n Calcite_slow\n -formula CaCO3\n -m0 " +
              num(m[v]) + "\n -parms " + num(k[v]) + "\n";
     },
     kCalciteRate},
    {"kinetic reactant, stiff integrator",
     [](int n, int v) {
       const double m[] = {1e-3, 4e-3, 2e-4}, k[] = {1e-9, 3e-9, 5e-10};
       return "KINETICS " + std::to_string(n) + "\n Calcite_slow\n -formula CaCO3\n -m0 " +
              num(m[v]) + "\n -parms " + num(k[v]) + "\n -tol 1e-14\n -cvode true\n";
     },
     // Its steps follow rates of states equilibrated to the solver's residual, and the
     // redox split of nitrogen (N(0), N(5)) magnifies what is left of it in pe.
     kCalciteRate, "", false, 1e-9},
    {"fixed-volume gas phase",
     [](int n, int v) {
       const double co2[] = {0.05, 0.2, 0.1}, vol[] = {1.0, 0.2, 0.5};
       return "GAS_PHASE " + std::to_string(n) + "\n -fixed_volume\n -volume " + num(vol[v]) +
              "\n CO2(g) " + num(co2[v]) + "\n N2(g) " + num(1 - co2[v]) + "\n";
     }},
    {"pure phases in waters of other temperatures",
     [](int n, int v) {
       const double c[] = {1e-2, 2e-2, 5e-3}, g[] = {3e-2, 5e-2, 2e-2};
       return "EQUILIBRIUM_PHASES " + std::to_string(n) + "\n Calcite 0 " + num(c[v]) +
              "\n Gypsum 0 " + num(g[v]) + "\nEXCHANGE " + std::to_string(n) +
              "\n NaX 0.01\n -equilibrate " + std::to_string(n) + "\n";
     },
     "", "", true},
    {"fixed-pressure gas phase",
     [](int n, int v) {
       const double co2[] = {0.05, 0.2, 0.1}, vol[] = {1.0, 0.2, 0.5};
       return "GAS_PHASE " + std::to_string(n) + "\n -fixed_pressure\n -pressure 1\n -volume " +
              num(vol[v]) + "\n CO2(g) " + num(co2[v]) + "\n N2(g) " + num(1 - co2[v]) + "\n";
     }},
    {"ideal solid solution",
     [](int n, int v) {
       const double c[] = {1e-3, 5e-3, 2e-4}, s[] = {1e-4, 2e-3, 5e-5};
       return "SOLID_SOLUTIONS " + std::to_string(n) + "\n CaFeCarb\n  -comp Calcite " +
              num(c[v]) + "\n  -comp Siderite " + num(s[v]) + "\n";
     }},
};

using Values = std::map<std::string, double>;

// What the engine holds of cell n after its reaction: the vector and every entity.
void collect(kc::CouplingEngine& chem, const std::vector<double>& conc, int cells, int cell,
             int domain, Values& out) {
  kaldera::Engine& e = *chem.engine;
  const int n = kc::coupling_solution_of(cell, cells, domain);
  const int nc = chem.def.vector_count();
  for (int k = 0; k < nc; ++k)
    out[std::string("vector ") + kComponents[k]] = conc[static_cast<std::size_t>(k * cells + cell)];
  int index = 0;
  if (const kaldera::solution* s = kaldera::find_solution(e, n, &index, 0)) {
    out["pH"] = s->ph;
    out["temperature"] = s->tc;
    out["pe"] = s->pe;
    out["mu"] = s->mu;
    out["water"] = s->mass_water;
    out["total H"] = s->total_h;
    out["total O"] = s->total_o;
    for (const kaldera::concentration_entry& t : s->totals)
      if (t.description != nullptr) out["total " + *t.description] = t.moles;
  }
  if (const kaldera::exchange* x = kaldera::find_exchange(e, n, &index))
    for (const kaldera::exchange_component& c : x->components) {
      out["exchanger " + *c.formula] = c.moles;
      for (const kaldera::elt_list& t : c.totals)
        if (t.elt != nullptr) out["exchanger " + *c.formula + " " + *t.elt->name] = t.coef;
    }
  if (const kaldera::surface* s = kaldera::find_surface(e, n, &index)) {
    for (const kaldera::surface_component& c : s->components) {
      out["surface " + *c.formula] = c.moles;
      for (const kaldera::elt_list& t : c.totals)
        if (t.elt != nullptr) out["surface " + *c.formula + " " + *t.elt->name] = t.coef;
    }
    for (const kaldera::surface_charge_data& q : s->charge) {
      const std::string name = "charge " + *q.name;
      out[name + " balance"] = q.charge_balance;
      out[name + " layer water"] = q.mass_water;
      out[name + " psi"] = q.la_psi;
      out[name + " area"] = q.specific_area * q.grams;
      for (const kaldera::elt_list& t : q.diffuse_layer_totals)
        if (t.elt != nullptr) out[name + " layer " + *t.elt->name] = t.coef;
    }
  }
  if (const kaldera::pp_assemblage* pp = kaldera::find_pp_assemblage(e, n, &index))
    for (const kaldera::pure_phase& p : pp->pure_phases) out["phase " + *p.name] = p.moles;
  if (const kaldera::kinetics* k = kaldera::find_kinetics(e, n, &index))
    for (const kaldera::kinetic_reactant& r : k->reactants) out["kinetic " + *r.rate_name] = r.m;
  if (const kaldera::gas_phase* g = kaldera::find_gas_phase(e, n, &index)) {
    out["gas volume"] = g->volume;
    for (const kaldera::gas_component& c : g->components) out["gas " + *c.name] = c.moles;
  }
  if (const kaldera::s_s_assemblage* ss = kaldera::find_s_s_assemblage(e, n, &index))
    for (const kaldera::solid_solution& s : ss->solid_solutions)
      for (const kaldera::solid_solution_component& c : s.comps)
        out["solid solution " + *c.name] = c.moles;
}

// The coupling's messages, kept in storage of their own so that writing them allocates
// nothing; what does not fit is dropped.
class MessageText : public std::streambuf {
 public:
  MessageText() { setp(text_, text_ + sizeof text_); }
  std::string text() const { return std::string(pbase(), pptr()); }

 private:
  char text_[1 << 16];
};

// Called after each pass with the pass number and the heap allocations it made.
using PassCheck = std::function<void(int pass, std::size_t allocations)>;

// Cells of the given variants, in that order, started and reacted over passes of a day
// each (two unless asked) in a fresh engine; the values of each cell by variant.
std::map<int, Values> react(const Option& o, const std::vector<int>& variants, int domain = 0,
                            int passes = 2, const PassCheck& check = nullptr) {
  TempDir dir;
  ScopedChdir in_dir(dir.path());
  std::filesystem::copy_file(std::filesystem::path(KORVA_SOURCE_DIR) / "data" / "kaldera.dat",
                             dir.path() / "korva_datab.dat");
  const int cells = static_cast<int>(variants.size());
  // The solver's tolerance well below the agreement asked for.
  std::string input = std::string("KNOBS\n -convergence_tolerance 1e-13\n") + o.head;
  // Each cell's water and entities a simulation of their own, as the coupling writes them
  // (no batch reaction of the first cell at the start).
  // A variant below 0 is a cell of water alone (that of variant 1).
  for (int c = 0; c < cells; ++c) {
    const int v = variants[static_cast<std::size_t>(c)];
    const int n = kc::coupling_solution_of(c, cells, domain);
    input += water(n, v < 0 ? 1 : v, o.warm) + "END\n";
    if (v >= 0) input += o.entities(n, v) + "END\n";
  }
  write_file(dir.file("kainp.dat"), input);
  kc::CouplingEngine chem;
  for (const char* name : kComponents) {
    kc::coupling_component c;
    c.name = name;
    chem.def.coupling_components.push_back(c);
  }
  chem.def.n_mobile_equilibrium = static_cast<int>(std::size(kComponents));
  MessageText messages;
  std::ostream out(&messages);
  chem.out = &out;
  std::map<int, Values> result;
  const int started = kaldera::engine_start(*chem.engine);
  EXPECT_EQ(started, 0) << read_file(dir.file("kaout.dat"));
  if (started != 0) return result;
  const int nc = chem.def.vector_count();
  const kc::CouplingGrid grid{cells, 1, 1};
  std::vector<double> conc(static_cast<std::size_t>(nc * cells), 0.0);
  std::vector<double> change(conc.size(), 0.0);
  kc::krx_initial_solutions_to_array(chem, grid, nc, conc, domain);
  const std::vector<double> porosity(static_cast<std::size_t>(cells), 1.0);
  std::vector<std::int32_t> marks(static_cast<std::size_t>(cells), 1);
  const std::vector<std::int32_t> bounds(static_cast<std::size_t>(cells), 1);
  for (int step = 1; step <= passes; ++step) {
    kc::ReactPass pass;
    pass.conc = conc;
    pass.change = change;
    pass.porosity = porosity;
    pass.previous_time = step - 1.0;
    pass.current_time = step;
    pass.cell_mark = marks;
    pass.cell_boundary = bounds;
    pass.domain = domain;
    std::fill(marks.begin(), marks.end(), 1);
    const std::size_t before = allocation_count();
    const int reacted = kc::krx_react_cells(chem, grid, pass);
    const std::size_t allocations = allocation_count() - before;
    EXPECT_EQ(reacted, cells) << messages.text();
    if (check) check(step, allocations);
  }
  for (int c = 0; c < cells; ++c)
    collect(chem, conc, cells, c, domain, result[variants[static_cast<std::size_t>(c)]]);
  kaldera::engine_finish(*chem.engine);
  return result;
}

void expect_same(const Values& expected, const Values& got, const std::string& how, double rel) {
  SCOPED_TRACE(how);
  EXPECT_EQ(expected.size(), got.size());
  for (const auto& [name, v] : expected) {
    const auto it = got.find(name);
    if (it == got.end()) {
      ADD_FAILURE() << name << " missing";
      continue;
    }
    // A surface's charge balance is zero but for the solver's residual on its sites; a
    // solid solution that dissolves keeps a residue of ~1e-14 mol, a part in 1e10 of what
    // it held.
    double floor = 1e-22;
    if (name.ends_with(" balance")) floor = 1e-14;
    if (name.starts_with("solid solution")) floor = 1e-13;
    // Hydrogen and oxygen beyond the water's own: a small difference of large totals,
    // compared at 1e-12 of the water's hydrogen.
    if (name == "vector H" || name == "vector O") floor = 1e-10;
    EXPECT_NEAR(it->second, v, rel * std::fabs(v) + floor) << name;
  }
}

}  // namespace

TEST(KrxReuse, ACellsResultDoesNotDependOnTheCellReactedBeforeIt) {
  for (const Option& o : kOptions) {
    SCOPED_TRACE(o.name);
    std::map<int, Values> alone;
    for (int v = -1; v < 3; ++v) alone[v] = react(o, {v})[v];
    // The variants are different cells.
    EXPECT_NE(alone[0]["pH"], alone[1]["pH"]);
    EXPECT_NE(alone[1]["vector Ca"], alone[2]["vector Ca"]);
    if (*o.gone != 0) {
      EXPECT_EQ(alone[0].at(o.gone), 0.0);
    }
    if (o.warm) {
      EXPECT_EQ(alone[1].at("temperature"), 40.0);
    }
    // The last order in the immobile domain, whose cells are numbered after the mobile ones.
    const std::vector<std::vector<int>> orders = {{0, 1}, {1, 0}, {2, 0, 1}, {1, 2, 0}, {0, -1, 1},
                                                  {2, 1, 0}};
    for (std::size_t r = 0; r < orders.size(); ++r) {
      const std::vector<int>& order = orders[r];
      const int domain = r + 1 == orders.size() ? 1 : 0;
      std::string how = domain == 1 ? "immobile order" : "order";
      for (int v : order) how += " " + std::to_string(v);
      const std::map<int, Values> run = react(o, order, domain);
      for (const auto& [v, values] : run)
        expect_same(alone[v], values, how + ", variant " + std::to_string(v), o.rel);
    }
  }
}

// A warm pass updates the cells' own records: once the first passes have sized them, a
// pass over cells of one shape allocates nothing, whatever the cell holds. The second pass
// may still grow a few kept texts once (descriptions the first pass wrote), never once per
// cell: it allocates as much for the three cells twice over as for the three. Not yet so
// with the solid solution: its cells leave nitrogen's leading species now N2, now NO3-, and
// each switch of the basis in the Newton loop rebuilds the equations.
TEST(KrxReuse, AWarmPassAllocatesNothing) {
  const std::string not_yet[] = {"ideal solid solution"};
  int options = 0;
  for (const Option& option : kOptions) {
    if (std::find(std::begin(not_yet), std::end(not_yet), option.name) != std::end(not_yet))
      continue;
    ++options;
    SCOPED_TRACE(option.name);
    std::size_t second[2] = {0, 0};
    int checked = 0;
    const std::vector<int> cells[2] = {{0, 1, 2}, {0, 1, 2, 0, 1, 2}};
    for (int r = 0; r < 2; ++r) {
      react(option, cells[r], 0, 3, [&](int pass, std::size_t allocations) {
        if (pass == 2) second[r] = allocations;
        if (pass < 3) return;
        EXPECT_EQ(allocations, 0u) << cells[r].size() << " cells";
        ++checked;
      });
    }
    EXPECT_EQ(checked, 2);
    EXPECT_EQ(second[0], second[1]) << "the second pass allocates per cell";
  }
  // Exchanger, calcite and exchanger, kinetic reactant, surfaces, gas phases among them.
  EXPECT_EQ(options, static_cast<int>(std::size(kOptions)) - 1);
}
