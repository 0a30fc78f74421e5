// PITZER: interaction parameters of the specific-interaction activity model and its
// switches; after each read the parameters are linked to the species table.
#include <cmath>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/line_reader.h"
#include "geochem/core/messages.h"
#include "geochem/core/scanners.h"
#include "geochem/core/strings.h"
#include "geochem/input/options.h"
#include "geochem/input/pitzer_links.h"
#include "geochem/input/readers.h"
#include "platform/cformat.h"
#include "platform/scan.h"

namespace kaldera {

namespace {

// Species names on a line of each parameter type, by type number.
constexpr int names_per_type[] = {2, 2, 2, 2, 2, 2, 3, 3, 2, 2, 3, 3};

// The size test matters because substr throws when its start lies beyond the end of the string; an
// option with nothing after it yields an empty string.
std::string rest_of_line(const Engine& e, std::size_t next) {
  const std::string& line = e.line_reader.input_line;
  return next < line.size() ? line.substr(next) : std::string();
}

// Absolute tolerance, enough to recognise whole charges held as doubles.
bool near(double a, double b) {
  return std::fabs(a - b) < 1e-8;
}

}  // namespace

// Reads n names, then up to five numbers, stopping at the first word that is not a finite number.
// "Na+ Cl- 0.07 x 3" with n = 2 keeps only 0.07. Returns nullptr if a name is missing or no number
// follows: "Na+ K+ 0.01" with n = 3 takes 0.01 as the third name and has no coefficient left. The
// type is left for the caller to set.
std::unique_ptr<pitz_param> parse_pitzer_parameter_line(Engine& e, std::string_view text, int n) {
  if (n != 2 && n != 3) return nullptr;
  if (text.empty()) return nullptr;
  auto p = std::make_unique<pitz_param>();
  cursor c{text, 0};
  std::string word;
  for (int i = 0; i < n; ++i) {
    if (copy_next_word(word, c, nullptr) == word_empty) return nullptr;
    // Interning gives equal names the same pointer, which the lookups below rely on when they
    // compare pointers instead of text.
    p->species_names[i] = string_intern(e, word);
  }
  int numbers = 0;
  while (numbers < 5) {
    if (copy_next_word(word, c, nullptr) == word_empty) break;
    double v = 0.0;
    if (korva::scan_double(word, v) == 0 || !std::isfinite(v)) break;
    p->coefficients[numbers++] = v;
  }
  if (numbers == 0) return nullptr;
  return p;
}

// Matches the type and all three name pointers in the order written, so a pair entered the other
// way round counts as a different parameter.
int find_pitzer_parameter(const Engine& e, const pitz_param* p) {
  if (p == nullptr || p->type == TYPE_Other) return -1;
  const auto& list = e.solver.pitzer.pitz_params;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const pitz_param* q = list[i].get();
    if (q->type == p->type && q->species_names[0] == p->species_names[0] &&
        q->species_names[1] == p->species_names[1] && q->species_names[2] == p->species_names[2])
      return static_cast<int>(i);
  }
  return -1;
}

// Collects parameters and switches only; resolving names to species is left to
// pitzer_link_species, so a parameter may name a species that is not defined yet. The model is
// switched on even by an empty block.
int read_pitzer_block(Engine& e) {
  static constexpr const char* opt_list[] = {
      "b0",       "b1",  "b2",    "c0", "theta",  "lamda", "zeta", "psi",    "macinnes",
      "macinnis", "mac", "redox", "pe", "alphas", "mu",    "eta",  "etheta", "use_etheta",
  };
  constexpr int count_opt_list = 18;
  // Parameter type of each option; -1 for the switches.
  static constexpr int type_of_option[] = {
      TYPE_B0, TYPE_B1, TYPE_B2, TYPE_C0, TYPE_THETA,  TYPE_LAMDA, TYPE_ZETA, TYPE_PSI, -1,
      -1,      -1,      -1,      -1,      TYPE_ALPHAS, TYPE_MU,    TYPE_ETA,  -1,       -1,
  };
  PitzerState& pz = e.solver.pitzer;
  int current = -1;
  for (;;) {
    std::size_t next = 0;
    const int opt = get_option(e, opt_list, count_opt_list, &next);
    if (opt == option_end_of_text || opt == option_keyword) break;
    if (opt == option_unknown) continue;  // reported by get_option
    if (opt >= 0) {
      // The type stays in force for all data lines up to the next option. A switch sets it to -1,
      // so data directly after a switch is reported and not filed under the previous type.
      current = type_of_option[opt];
      const std::string rest = rest_of_line(e, next);
      if (opt >= 8 && opt <= 10) pz.pitzer_macinnes = read_true_false(rest, 1);
      if (opt == 11 || opt == 12) pz.pitzer_redox = read_true_false(rest, 1);
      if (opt == 16 || opt == 17) pz.pitzer_use_etheta = read_true_false(rest, 1);
      continue;
    }
    if (current < 0) {
      input_error_with_line(e, "Unknown input in PITZER keyword.");
      continue;
    }
    std::unique_ptr<pitz_param> p =
        parse_pitzer_parameter_line(e, e.line_reader.input_line, names_per_type[current]);
    if (!p) continue;
    p->type = current;
    const int at = find_pitzer_parameter(e, p.get());
    // A repeated parameter replaces the old one in its place, so each combination of type and
    // names read here occurs once in the list.
    if (at >= 0) {
      pz.pitz_params[static_cast<std::size_t>(at)] = std::move(p);
    } else {
      pz.pitz_params.push_back(std::move(p));
    }
  }
  pz.pitzer_model_on = 1;
  return 1;
}

// Returns a slot in the region table, not a position in species_list. The name must be an interned
// pointer, because the text is not compared.
int pitzer_species_index(const Engine& e, const std::string* name) {
  const PitzerState& pz = e.solver.pitzer;
  for (std::size_t i = 0; i < pz.pitzer_species.size(); ++i) {
    const species* s = pz.pitzer_species[i];
    if (s != nullptr && s->name == name) return static_cast<int>(i);
  }
  return -1;
}

// The pair is unordered, so charges 1 and 2 find a record stored as 2 and 1. Exact comparison
// works because the records hold charges copied unchanged from the species.
int find_theta_record(const Engine& e, double z1, double z2) {
  const auto& list = e.solver.pitzer.theta_records;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const theta_record* t = list[i].get();
    if ((t->charge_j == z1 && t->charge_k == z2) || (t->charge_j == z2 && t->charge_k == z1))
      return static_cast<int>(i);
  }
  return -1;
}

std::unique_ptr<theta_record> new_theta_record() {
  return std::make_unique<theta_record>();
}

int clear_theta_record(theta_record* t) {
  if (t == nullptr) return 0;
  *t = theta_record{};
  return 1;
}

// Rebuilds everything derived from the species table, in an order that matters: regions, E-theta
// pairs, name lookup, then the alphas, theta records and factors that need the resolved indices.
// Returns 0 at the first undefined species and leaves the later steps undone. It can be run again
// after further input, since the region tables, pairs and theta records start afresh.
int pitzer_link_species(Engine& e) {
  PitzerState& pz = e.solver.pitzer;
  DatabaseTables& db = e.db;
  const int n = static_cast<int>(db.species_list.size());
  // Three regions of n slots each: cations from 0, neutrals from n, anions from 2n. Each could
  // hold every species, so none can overflow. With n = 4 the first anion is in slot 8.
  const std::size_t slots = static_cast<std::size_t>(3 * n);
  pz.pitzer_region_size = n;
  pz.pitzer_species.assign(slots, nullptr);
  pz.pitzer_species_number.assign(slots, -1);
  pz.pitzer_cation_count = pz.pitzer_neutral_count = pz.pitzer_anion_count = 0;
  // Raises a lower iteration limit to 200 and leaves a higher one alone.
  if (e.settings.knobs.iterations < 200) e.settings.knobs.iterations = 200;
  pz.pitzer_present.assign(slots, 0);
  pz.pitzer_molality.assign(slots, 0.0);
  pz.pitzer_ln_gamma.assign(slots, 0.0);
  pz.lg_pitzer.resize(static_cast<std::size_t>(n), 0.0);
  // A parameter read after a calculation at the same temperature must take effect.
  pz.pitzer_last_temperature = 0.0;

  for (int i = 0; i < n; ++i) {
    species* s = db.species_list[static_cast<std::size_t>(i)].get();
    if (s == db.species_electron || s == db.species_water) continue;
    // Also catches an electron or water entry that the two database pointers do not refer to.
    if (s->name != nullptr && (*s->name == "e-" || *s->name == "H2O")) continue;
    std::size_t slot = 0;
    // Charges within 0.001 of zero count as neutral. The post-increment uses the old count as the
    // offset, so each region fills without gaps from its start.
    if (s->charge < -0.001)
      slot = static_cast<std::size_t>(2 * n + pz.pitzer_anion_count++);
    else if (s->charge > 0.001)
      slot = static_cast<std::size_t>(pz.pitzer_cation_count++);
    else
      slot = static_cast<std::size_t>(n + pz.pitzer_neutral_count++);
    pz.pitzer_species[slot] = s;
    pz.pitzer_species_number[slot] = i;
  }

  // The E-theta pairs are generated anew from the regions of this linking.
  auto& params = pz.pitz_params;
  // Without this, every further linking would add a second set of pairs. It also shifts positions
  // in the list, so indices into params may be taken only after the pairs are added.
  std::erase_if(params,
                [](const std::unique_ptr<pitz_param>& p) { return p->type == TYPE_ETHETA; });
  // Pairs each species of a region with those after it, so no species meets itself and no pair
  // occurs twice: 4 cations give 6 pairs. The text goes through the line parser with a dummy
  // coefficient of 1, which interns the names just as for parameters read from input.
  auto add_pairs = [&](int first, int count) {
    for (int i = 0; i < count; ++i) {
      for (int j = i + 1; j < count; ++j) {
        const std::string line = korva::cformat(
            "%s %s 1", pz.pitzer_species[static_cast<std::size_t>(first + i)]->name->c_str(),
            pz.pitzer_species[static_cast<std::size_t>(first + j)]->name->c_str());
        std::unique_ptr<pitz_param> p = parse_pitzer_parameter_line(e, line, 2);
        if (!p) continue;
        p->type = TYPE_ETHETA;
        params.push_back(std::move(p));
      }
    }
  };
  add_pairs(0, pz.pitzer_cation_count);
  add_pairs(2 * n, pz.pitzer_anion_count);

  for (auto& p : params) {
    for (int k = 0; k < 3; ++k) {
      // Two-species parameters have no third name; -1 marks that index as unused.
      if (p->species_names[k] == nullptr) {
        p->species_index[k] = -1;
        continue;
      }
      p->species_index[k] = pitzer_species_index(e, p->species_names[k]);
      if (p->species_index[k] < 0) {
        input_error(e, korva::cformat("Species for Pitzer parameter not defined in "
                                      "SOLUTION_SPECIES, %s",
                                      p->species_names[k]->c_str()));
        return 0;
      }
    }
  }

  pz.pitzer_chloride_index = pitzer_species_index(e, string_intern(e, "Cl-"));
  pz.pitzer_kcl_b0 = pz.pitzer_kcl_b1 = pz.pitzer_kcl_c0 = -1;
  const std::string* k_name = string_intern(e, "K+");
  const std::string* cl_name = string_intern(e, "Cl-");
  for (std::size_t i = 0; i < params.size(); ++i) {
    const pitz_param* p = params[i].get();
    // Only the order K+ then Cl- is recognised. The values kept are positions in params, so they
    // hold until that list is next changed.
    if (p->species_names[0] != k_name || p->species_names[1] != cl_name) continue;
    if (p->type == TYPE_B0) pz.pitzer_kcl_b0 = static_cast<int>(i);
    if (p->type == TYPE_B1) pz.pitzer_kcl_b1 = static_cast<int>(i);
    if (p->type == TYPE_C0) pz.pitzer_kcl_c0 = static_cast<int>(i);
  }
  // Scaling is turned off only when B0, B1 and C0 are all absent; any one of them keeps it on.
  if (pz.pitzer_kcl_b0 < 0 && pz.pitzer_kcl_b1 < 0 && pz.pitzer_kcl_c0 < 0 &&
      pz.pitzer_macinnes == 1) {
    report_warning(e, "No KCl interaction parameters, turning off MacInnis scaling.");
    pz.pitzer_macinnes = 0;
  }

  // Takes a region slot that must hold a species. The callers pass only the first two indices,
  // which the name lookup has already resolved.
  auto charge_of = [&](int slot) {
    return pz.pitzer_species[static_cast<std::size_t>(slot)]->charge;
  };
  // Default alphas by the charge class of the pair.
  for (auto& p : params) {
    if (p->type != TYPE_B1 && p->type != TYPE_B2) continue;
    const double z0 = std::fabs(charge_of(p->species_index[0]));
    const double z1 = std::fabs(charge_of(p->species_index[1]));
    // Class 1 has at least one ion of charge 1, class 2 is a 2-2 pair, and class 3 is the rest.
    // Charges 1 and 2 give B1 an alpha of 2.0 and B2 12.0; 2 and 2 give 1.4 and 12.0; 3 and 2 give
    // 2.0 and 50.0.
    int pair_class = 3;
    if (near(z0, 1.0) || near(z1, 1.0))
      pair_class = 1;
    else if (near(z0, 2.0) && near(z1, 2.0))
      pair_class = 2;
    if (p->type == TYPE_B1) p->alpha = pair_class == 2 ? 1.4 : 2.0;
    if (p->type == TYPE_B2) p->alpha = pair_class == 3 ? 50.0 : 12.0;
  }
  // Alphas given for a pair.
  for (const auto& a : params) {
    // Runs after the defaults so that given values win. The first coefficient goes to the first B1
    // of the pair and the second to its first B2; the species must be in the same order in both
    // entries.
    if (a->type != TYPE_ALPHAS) continue;
    bool b1_done = false, b2_done = false;
    for (auto& p : params) {
      if (p->species_index[0] != a->species_index[0] || p->species_index[1] != a->species_index[1])
        continue;
      if (p->type == TYPE_B1 && !b1_done) {
        p->alpha = a->coefficients[0];
        b1_done = true;
      } else if (p->type == TYPE_B2 && !b2_done) {
        p->alpha = a->coefficients[1];
        b2_done = true;
      }
    }
  }
  // One theta record per distinct pair of charges.
  pz.theta_records.clear();
  for (auto& p : params) {
    if (p->type != TYPE_ETHETA) continue;
    const double z0 = charge_of(p->species_index[0]);
    const double z1 = charge_of(p->species_index[1]);
    // Pairs with the same charges share one record. Cations of charge 1, 1 and 2 make three pairs
    // but two records, one for 1-1 and one for 1-2. The index in p->theta is valid for this
    // rebuilt list only.
    int t = find_theta_record(e, z0, z1);
    if (t < 0) {
      std::unique_ptr<theta_record> r = new_theta_record();
      r->charge_j = z0;
      r->charge_k = z1;
      pz.theta_records.push_back(std::move(r));
      t = static_cast<int>(pz.theta_records.size()) - 1;
    }
    p->theta = t;
  }
  // Factors of the neutral-species terms.
  const int neutral_lo = n, neutral_hi = 2 * n;
  auto neutral = [&](int slot) { return slot >= neutral_lo && slot < neutral_hi; };
  for (auto& p : params) {
    const int* ix = p->species_index;
    if (p->type == TYPE_MU) {
      // For three neutrals the factor is the number of distinct orderings: 1 for N N N, 3 for N N
      // M, 6 when all differ. With a charged species present it is 6 when all differ and 3
      // otherwise.
      const bool all_neutral = neutral(ix[0]) && neutral(ix[1]) && neutral(ix[2]);
      const bool all_equal = ix[0] == ix[1] && ix[1] == ix[2];
      const bool two_equal = !all_equal && (ix[0] == ix[1] || ix[1] == ix[2] || ix[0] == ix[2]);
      if (all_neutral)
        p->osmotic_factor = all_equal ? 1.0 : (two_equal ? 3.0 : 6.0);
      else
        p->osmotic_factor = (all_equal || two_equal) ? 3.0 : 6.0;
      const bool all_differ = !all_equal && !two_equal;
      for (int k = 0; k < 3; ++k) {
        // Counts how often species k occurs in the triple. In a neutral N N M, N has count 2 and M
        // has count 1, and both get 3; three equal neutrals reach the last branch and get 1.
        int count = 0;
        for (int q = 0; q < 3; ++q)
          if (ix[q] == ix[k]) ++count;
        double f = 0.0;
        if (!neutral(ix[k]) || count == 1)
          f = all_differ ? 6.0 : 3.0;
        else if (count == 2)
          f = 3.0;
        else
          f = 1.0;
        p->log_gamma_factors[k] = f;
      }
    } else if (p->type == TYPE_LAMDA) {
      // A species paired with itself gets half the factors of an unequal pair: 0.5 against 1 for
      // the osmotic term, 1 against 2 for the log gamma terms.
      if (ix[0] == ix[1]) {
        p->osmotic_factor = 0.5;
        p->log_gamma_factors[0] = p->log_gamma_factors[1] = 1.0;
      } else {
        p->osmotic_factor = 1.0;
        p->log_gamma_factors[0] = p->log_gamma_factors[1] = 2.0;
      }
    }
  }
  return 1;
}

}  // namespace kaldera
