// Solid solutions in the model: one unknown per component, the presence of each solid
// solution, the mole fractions and activity terms of the components, their saturation
// equations with the coupling between components, the block and the saver.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/messages.h"
#include "geochem/core/status.h"
#include "geochem/core/strings.h"
#include "geochem/input/solid_solution_params.h"
#include "geochem/solver/equilibrium.h"
#include "geochem/solver/model_lists.h"
#include "geochem/solver/reaction_step.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

using korva::cformat;

// The component's terms where the equations read them: the model's arrays and, for the
// reports, the phase record.
void copy_terms_to_phase(ModelState& m, const solid_solution_component& c) {
  // A component whose phase has no slot in the model changes nothing, neither in the arrays nor in
  // the phase record.
  const int pi = phase_slot(m, c.phase_ptr);
  if (pi < 0) return;
  m.arena.phase_log10_fraction()[pi] = c.log10_fraction_x;
  m.arena.phase_log10_lambda()[pi] = c.log10_lambda;
  m.arena.phase_dn()[pi] = c.dn;
  m.arena.phase_dnb()[pi] = c.dnb;
  m.arena.phase_dnc()[pi] = c.dnc;
  phase* p = c.phase_ptr;
  p->log10_fraction = c.log10_fraction_x;
  p->log10_lambda = c.log10_lambda;
  p->dn = c.dn;
  p->dnb = c.dnb;
  p->dnc = c.dnc;
}

// Gives the component a starting amount above zero, because its mole fraction is later divided by
// and put through a logarithm. Zero, negative and NaN amounts all become 1e-25. The result is also
// the new reference from which changes in moles are measured.
double positive_moles(solid_solution_component& c) {
  if (!(c.moles > 0.0)) c.moles = 1e-25;
  c.initial_moles = c.moles;
  return c.moles;
}

// log10 of the saturation ratio of a component's phase, or -99 when its phase is absent.
double log_saturation(const ModelState& m, const phase* p) {
  const int pi = phase_slot(m, p);
  // sum_solid_solutions recognises an absent phase by comparing with -99, so the two values must
  // change together.
  if (!phase_compiled(m, p, pi)) return -99.0;
  return phase_log_iap(m, pi) - m.arena.phase_log_k()[pi];
}

// The preparation after the read converted the input form; the coefficients are made anew
// whenever the calculation is more than 0.01 K away from their temperature.
void prepare_parameters(Engine& e, s_s_assemblage* a, double tk) {
  for (solid_solution& s : a->solid_solutions) {
    // Only binaries with both phases resolved have coefficients to convert; other solid solutions
    // pass through unchanged.
    if (s.comps.size() != 2 || s.comps[0].phase_ptr == nullptr || s.comps[1].phase_ptr == nullptr)
      continue;
    const phase* p1 = s.comps[0].phase_ptr;
    const phase* p2 = s.comps[1].phase_ptr;
    if (std::fabs(s.tk - tk) > 0.01) {
      solid_solution_prepare(e, s, 0, tk, calc_log_k_at_temperature(p1->log_k_data, tk),
                             calc_log_k_at_temperature(p2->log_k_data, tk));
      // Recording the temperature lets the next call at the same temperature skip the conversion.
      s.tk = tk;
    }
  }
}

}  // namespace

// Null means that no assemblage is selected. One that is selected but cannot be found is an error
// that stops the calculation, so callers need not tell the two cases apart.
s_s_assemblage* solid_solutions_for_model(Engine& e) {
  const use_selection& use = selection_in_use(e);
  if (use.s_s_assemblage_in == 0) return nullptr;
  s_s_assemblage* ss = find_s_s_assemblage(e, use.n_s_s_assemblage_user, nullptr);
  if (ss == nullptr)
    report_error(e, cformat("Solid-solution assemblage %d not found.", use.n_s_s_assemblage_user),
                 1);
  return ss;
}

// The number of unknowns that add_solid_solution_unknowns creates for the assemblage; a null
// assemblage counts as 0.
int count_solid_solution_components(const s_s_assemblage* a) {
  int n = 0;
  if (a != nullptr)
    for (const solid_solution& s : a->solid_solutions) n += static_cast<int>(s.comps.size());
  return n;
}

// Appends one unknown per component, solid solution by solid solution. The block is contiguous and
// in record order, and refresh_solid_solution_unknowns, solid_solution_equations and
// save_solid_solution_results depend on that: they find a component by its position alone.
int add_solid_solution_unknowns(Engine& e) {
  ModelState& m = e.solver.model;
  s_s_assemblage* a = m.use_s_s_assemblage;
  if (a == nullptr) return 1;
  prepare_parameters(e, a, m.use_solution->tc + 273.15);
  for (solid_solution& s : a->solid_solutions) {
    for (std::size_t k = 0; k < s.comps.size(); ++k) {
      solid_solution_component& c = s.comps[k];
      if (m.count_unknowns >= m.unknowns_capacity)
        report_error(e, "Model unknowns exceed the capacity computed for them.", 1);
      unknown* u = m.unknowns[static_cast<std::size_t>(m.count_unknowns)].get();
      *u = unknown{};
      u->index = m.count_unknowns++;
      u->kind = KIND_SOLID_SOLUTION;
      u->description = c.name;
      // These pointers go into the assemblage's own lists, so the lists must not grow or be
      // replaced while the model uses them. refresh_solid_solution_unknowns sets them again for a
      // new record.
      u->ss = &s;
      u->ss_comp = &c;
      u->component_number = static_cast<int>(k);
      u->p = c.phase_ptr;
      m.moles[static_cast<std::size_t>(u->index)] = positive_moles(c);
      if (m.first_solid_solution_unknown < 0) m.first_solid_solution_unknown = u->index;
    }
  }
  return 1;
}

// Reuses an existing set of unknowns for the assemblage now in use: pointers, starting moles and
// phase terms are replaced, while the layout stays. It walks the block in the order in which it
// was built and stops quietly, still returning 1, if the block ends early. Compare the signature
// first, since the return value does not show a mismatch.
int refresh_solid_solution_unknowns(Engine& e) {
  ModelState& m = e.solver.model;
  s_s_assemblage* a = m.use_s_s_assemblage;
  if (a == nullptr || m.first_solid_solution_unknown < 0) return 1;
  prepare_parameters(e, a, m.use_solution->tc + 273.15);
  int i = m.first_solid_solution_unknown;
  for (solid_solution& s : a->solid_solutions) {
    for (solid_solution_component& c : s.comps) {
      if (i >= m.count_unknowns) return 1;
      unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
      if (u->kind != KIND_SOLID_SOLUTION) return 1;
      u->ss = &s;
      u->ss_comp = &c;
      m.moles[static_cast<std::size_t>(i)] = positive_moles(c);
      copy_terms_to_phase(m, c);
      ++i;
    }
  }
  return 1;
}

// After the phases of the model are known: the terms of every component at its moles.
int solid_solution_terms_to_phases(Engine& e) {
  ModelState& m = e.solver.model;
  if (m.use_s_s_assemblage == nullptr) return 1;
  for (const solid_solution& s : m.use_s_s_assemblage->solid_solutions)
    for (const solid_solution_component& c : s.comps) copy_terms_to_phase(m, c);
  return 1;
}

// Builds, for each component, the saturation sum, the Jacobian row and the element terms. The
// phases must already have their places in the model, because a component whose phase is not
// compiled is skipped. What is stored are offsets into the arena, so new values written there by
// calc_solid_solution_terms take effect without building the equations again.
int solid_solution_equations(Engine& e) {
  ModelState& m = e.solver.model;
  if (m.first_solid_solution_unknown < 0) return 1;
  int first = -1;
  const solid_solution* current = nullptr;
  for (int i = 0; i < m.count_unknowns; ++i) {
    const unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    if (u->kind != KIND_SOLID_SOLUTION) continue;
    // The column of the solid solution's first component is noted before the test for a compiled
    // phase, so the columns of its other components stay right even when the first one is skipped.
    if (u->ss != current) {
      current = u->ss;
      first = i;
    }
    const phase* p = u->p;
    const int pi = phase_slot(m, p);
    if (!phase_compiled(m, p, pi)) continue;
    phase_saturation_sums(e, i, p, pi);
    // Log mole fraction and log activity coefficient join the saturation sum, since a component's
    // activity in the solid is the product of the two.
    m.mass_sums_unit.push_back(sum_pair{m.arena.off_phase_log10_fraction + pi, i});
    m.mass_sums_unit.push_back(sum_pair{m.arena.off_phase_log10_lambda + pi, i});
    phase_saturation_jacobian(e, i, pi);
    // A non-ideal binary uses two columns, c0 for the first component and c0 + 1 for the second,
    // whichever component the row belongs to. With the pair at unknowns 12 and 13, both rows put
    // dnc in column 12 and dnb in column 13.
    if (u->ss->a0 != 0.0 || u->ss->a1 != 0.0) {
      const int c0 = u->component_number != 0 ? i - 1 : i;
      add_jacobian_sum(m, m.arena.off_phase_dnc + pi, i, c0, -1.0);
      add_jacobian_sum(m, m.arena.off_phase_dnb + pi, i, c0 + 1, -1.0);
    } else {
      // In an ideal solid solution dnb belongs to the component's own column and dn to every other
      // one. With three components at 12 to 14, row 13 takes dnb in column 13 and dn in columns 12
      // and 14. The factor -1 undoes the reversed sign with which calc_solid_solution_terms stores
      // them.
      for (int k = 0; k < static_cast<int>(u->ss->comps.size()); ++k) {
        const int source =
            k == u->component_number ? m.arena.off_phase_dnb + pi : m.arena.off_phase_dn + pi;
        add_jacobian_sum(m, source, i, first + k, -1.0);
      }
    }
    phase_element_terms(e, i, p, name_of(p->formula));
  }
  return 1;
}

// Finds the mole fraction xb of the second component in the solid that is in equilibrium with the
// aqueous activity fractions xcaq and xbaq. It scans (0, 1] in steps of 0.1 for a sign change and
// then bisects. With a0 = a1 = 0, kc = 2, kb = 1 and both fractions 0.5, f is 0.5 - 0.75 xb; the
// sign changes between 0.6 and 0.7 and the root is 2/3.
double binary_solid_solution_root(double a0, double a1, double kc, double kb, double xcaq,
                                  double xbaq) {
  auto f = [&](double xb) {
    double xc = 1.0 - xb;
    // Keeps r and the quotient xb / r usable at the ends of the range, where one of the fractions
    // is exactly zero.
    if (xb == 0.0) xb = 1e-20;
    if (xc == 0.0) xc = 1e-20;
    const double r = std::exp((a0 - (3.0 - 4.0 * xb) * a1) * xb * xb) * kc /
                     (std::exp((a0 + (4.0 * xb - 1.0) * a1) * xc * xc) * kb);
    return (xc + xb / r) * xcaq + (r * xc + xb) * xbaq - 1.0;
  };
  double left = 1e-20;
  double f_left = f(left);
  double right = -1.0;
  for (int k = 1; k <= 10; ++k) {
    const double x = 0.1 * k;
    const double fx = f(x);
    // The first sign change wins, so if there are several roots the interval with the smallest xb
    // is used.
    if ((f_left < 0.0) != (fx < 0.0)) {
      right = x;
      break;
    }
    left = x;
    f_left = fx;
  }
  // Without a sign change the answer is 0, the pure first component. The presence test in
  // sum_solid_solutions then reduces to kc < iap_c + iap_b.
  if (right < 0.0) return 0.0;
  double half = (right - left) / 2.0;
  for (int round = 0; round < 100; ++round) {
    const double mid = left + half;
    const double fm = f(mid);
    // The half width starts at about 0.05 and is halved each round, so it falls below 1e-8 after
    // 23 halvings, well before the limit of 100 rounds.
    if (half < 1e-8 || fm == 0.0) return mid;
    if ((fm < 0.0) == (f_left < 0.0)) {
      left = mid;
      f_left = fm;
    }
    half /= 2.0;
  }
  return left + half;
}

// Decides for each solid solution whether it is in the model. Anything above 1e-13 mol is present;
// below that, it is present only if the water is supersaturated with it. The flag goes to the
// record, which the output reads, and to the unknowns of its components.
int sum_solid_solutions(Engine& e) {
  ModelState& m = e.solver.model;
  s_s_assemblage* a = m.use_s_s_assemblage;
  if (m.first_solid_solution_unknown < 0 || a == nullptr) return 1;
  for (solid_solution& s : a->solid_solutions) {
    double total = 0.0;
    for (const solid_solution_component& c : s.comps) total += c.moles;
    int present = 0;
    if (total > 1e-13) {
      present = 1;
    } else if (s.a0 == 0.0 && s.a1 == 0.0) {
      // An ideal solid forms when the saturation ratios of its components add up to more than 1.
      // Log ratios of -0.3 and -0.2 give 0.50 + 0.63 = 1.13, so it is present although neither
      // pure phase is supersaturated. Components whose phase is absent add nothing.
      double sum = 0.0;
      for (const solid_solution_component& c : s.comps) {
        const double lsr = log_saturation(m, c.phase_ptr);
        if (lsr > -99.0) sum += std::pow(10.0, lsr);
      }
      present = sum > 1.0 ? 1 : 0;
    } else if (s.comps.size() == 2) {
      const phase* pc = s.comps[0].phase_ptr;
      const phase* pb = s.comps[1].phase_ptr;
      const int ic = phase_slot(m, pc), ib = phase_slot(m, pb);
      // The tiny substitute for an absent phase keeps the sum of the two products above zero,
      // which the fractions below divide by.
      const double iap_c = phase_compiled(m, pc, ic) ? std::pow(10.0, phase_log_iap(m, ic)) : 1e-99;
      const double iap_b = phase_compiled(m, pb, ib) ? std::pow(10.0, phase_log_iap(m, ib)) : 1e-99;
      const double kc = ic >= 0 ? std::pow(10.0, m.arena.phase_log_k()[ic]) : 0.0;
      const double kb = ib >= 0 ? std::pow(10.0, m.arena.phase_log_k()[ib]) : 0.0;
      const double xb = binary_solid_solution_root(s.a0, s.a1, kc, kb, iap_c / (iap_b + iap_c),
                                                   iap_b / (iap_b + iap_c));
      const double xc = 1.0 - xb;
      const double lc = std::exp((s.a0 - (3.0 - 4.0 * xb) * s.a1) * xb * xb);
      const double lb = std::exp((s.a0 + (4.0 * xb - 1.0) * s.a1) * xc * xc);
      // Compares the total solubility product of the equilibrium solid, each end member weighted
      // by mole fraction and activity coefficient, with the sum of the ion activity products in
      // the water. The solid forms when the water holds more.
      present = xc * lc * kc + xb * lb * kb < iap_c + iap_b ? 1 : 0;
    }
    s.s_s_in = present;
  }
  // Copies the flag to the block of unknowns, which ends at the first unknown of another kind.
  for (int i = m.first_solid_solution_unknown;
       i < m.count_unknowns && m.unknowns[static_cast<std::size_t>(i)]->kind == KIND_SOLID_SOLUTION;
       ++i) {
    unknown* u = m.unknowns[static_cast<std::size_t>(i)].get();
    u->solid_solution_present = u->ss != nullptr ? u->ss->s_s_in : 0;
  }
  return 1;
}

// Recomputes mole fractions, activity coefficients and derivatives from the component records and
// passes them to the arrays the equations read. The moles in the records must be current, because
// the model's own mole array is not consulted here.
int calc_solid_solution_terms(Engine& e) {
  ModelState& m = e.solver.model;
  s_s_assemblage* a = m.use_s_s_assemblage;
  if (m.first_solid_solution_unknown < 0 || a == nullptr) return 1;
  for (solid_solution& s : a->solid_solutions) {
    double total = 0.0;
    for (solid_solution_component& c : s.comps) {
      if (c.moles < 0.0) c.initial_moles = 1e-25;
      total += c.moles < 0.0 ? 1e-25 : c.moles;
    }
    s.total_moles = total;
    for (solid_solution_component& c : s.comps) {
      // A negative amount counts as 1e-25, as in the total, so the logarithm below stays defined.
      c.fraction_x = (c.moles < 0.0 ? 1e-25 : c.moles) / total;
      c.log10_fraction_x = std::log10(c.fraction_x);
    }
    if ((s.a0 != 0.0 || s.a1 != 0.0) && s.comps.size() == 2) {
      calc_ss_miscibility(s);
    } else {
      // In an ideal solid the activity coefficient is 1. The derivatives of ln x are stored with
      // reversed sign: 1/N by another component's moles, and -(N - n)/(n N) by its own. With 0.25
      // and 0.75 mol the first component gets dnb = -3 and dn = 1.
      s.dn = 1.0 / total;
      for (solid_solution_component& c : s.comps) {
        c.log10_lambda = 0.0;
        const double n_i = c.moles < 0.0 ? 1e-25 : c.moles;
        c.dnb = -(total - n_i) / (n_i * total);
        c.dn = s.dn;
      }
    }
    for (const solid_solution_component& c : s.comps) copy_terms_to_phase(m, c);
  }
  return 1;
}

// Sets the activity terms of a non-ideal binary from its mole fractions, which must already be
// computed. Strictly inside the miscibility gap, both components take the values of the lower edge
// xb1; at the edges and outside the gap, the terms follow the actual composition.
int calc_ss_miscibility(solid_solution& s) {
  const double xb = s.comps[1].fraction_x;
  if (s.miscibility != 0 && xb > s.xb1 && xb < s.xb2) {
    // Inside the gap the solid is a mixture of the two edge compositions.
    const double x = s.xb1;
    const double ln10 = std::log(10.0);
    // With edges 0.1 and 0.8, an overall fraction of 0.5 is replaced by 0.9 and 0.1.
    s.comps[0].fraction_x = 1.0 - x;
    s.comps[1].fraction_x = x;
    s.comps[0].log10_fraction_x = std::log10(1.0 - x);
    s.comps[1].log10_fraction_x = std::log10(x);
    // The exponents give natural logarithms; dividing by ln 10 turns them into the log10 form the
    // saturation sums use.
    s.comps[0].log10_lambda = (s.a0 - (3.0 - 4.0 * x) * s.a1) * x * x / ln10;
    s.comps[1].log10_lambda = ((4.0 * x - 1.0) * s.a1 + s.a0) * (1.0 - x) * (1.0 - x) / ln10;
    // Adding moles inside the gap changes only the proportion of the two edge solids, not the
    // activities, so the derivatives are zero.
    for (solid_solution_component& c : s.comps) c.dnc = c.dnb = 0.0;
    return 1;
  }
  // The derivatives of ln(x gamma) by each component's moles, from the Guggenheim form.
  solid_solution_activity_terms(s);
  return 1;
}

// Prints each solid solution with its components. One that is not present shows zero moles and
// fractions, although its components may still hold tiny amounts; the change in moles is printed
// either way. It reads the assemblage in use, so it has to run before save_solid_solution_results
// clears that pointer.
int print_solid_solutions_block(Engine& e) {
  ModelState& m = e.solver.model;
  const s_s_assemblage* a = m.use_s_s_assemblage;
  if (a == nullptr) return 1;
  const bool coupled = e.settings.calculation_state == 9;
  print_title_centered(e, "Solid solutions");
  std::string text = "\n";
  text += cformat("%-15s  %22s  %11s  %11s  %11s\n\n", "Solid solution", "Component", "Moles",
                  "Delta moles", "Mole fract");
  for (const solid_solution& s : a->solid_solutions) {
    const bool present = s.s_s_in != 0;
    double total = 0.0;
    for (const solid_solution_component& c : s.comps) total += c.moles;
    text += cformat("%-15s  %22s  %11.2e\n", name_of(s.name).c_str(), "  ", present ? total : 0.0);
    for (const solid_solution_component& c : s.comps) {
      const double delta =
          coupled ? c.moles - c.initial_moles : c.moles - c.initial_moles - c.delta;
      text +=
          cformat("%15s  %22s  %11.2e  %11.2e  %11.2e\n", " ", name_of(c.name).c_str(),
                  present ? c.moles : 0.0, delta, present && total > 0.0 ? c.moles / total : 0.0);
    }
    if (present && s.comps.size() == 2 && s.miscibility != 0 && total > 0.0) {
      const double x1 = s.xb1, x2 = s.xb2;
      const double xb = s.comps[1].moles / total;
      if (xb > x1 && xb < x2) {
        // Splits the moles between the two edge solids by mass balance on both components; c is
        // the amount of the solid with fraction x2. With x1 = 0.2, x2 = 0.8 and 0.5 mol of each
        // component, h = -4 and c = -1.5 / -3 = 0.5, which leaves (0.5 - 0.4) / 0.2 = 0.5 mol of
        // the other solid.
        const double n1 = s.comps[0].moles, n2 = s.comps[1].moles;
        const double h = (x1 - 1.0) / x1;
        const double c = (n1 + n2 * h) / (x2 * h + 1.0 - x2);
        text += cformat("\n%14s  Solid solution is in miscibility gap\n", " ");
        text +=
            cformat("%14s  End members in pct of %s\n\n", " ", name_of(s.comps[1].name).c_str());
        text += cformat("%22s  %11g pct  %11.2e\n", " ", x1, (n2 - x2 * c) / x1);
        text += cformat("%22s  %11g pct  %11.2e\n", " ", x2, c);
      }
    }
  }
  emit_message(e, msg_output, text + "\n");
  return 1;
}

// Stores the result under n_user as a new record. It starts as a copy of the assemblage in use,
// then takes its amounts from the unknowns, matched by position in the order in which they were
// added.
int save_solid_solution_results(Engine& e, int n_user) {
  ModelState& m = e.solver.model;
  const s_s_assemblage* in_use = m.use_s_s_assemblage;
  if (in_use == nullptr) return 1;
  auto saved = std::make_unique<s_s_assemblage>();
  copy_s_s_assemblage(e, in_use, saved.get(), n_user);
  saved->new_definition = 0;
  saved->description = simulation_description(e, "Solid solution assemblage after simulation %d.");
  // The amounts are the model's: the record in use may have been put back as it was given.
  int i = m.first_solid_solution_unknown;
  for (solid_solution& s : saved->solid_solutions) {
    for (solid_solution_component& c : s.comps) {
      if (i >= 0 && i < m.count_unknowns &&
          m.unknowns[static_cast<std::size_t>(i)]->kind == KIND_SOLID_SOLUTION) {
        c.moles = m.moles[static_cast<std::size_t>(i)];
        ++i;
      }
      // The saved amount becomes the starting point from which a later calculation measures
      // changes.
      c.initial_moles = c.moles;
    }
  }
  store_by_user_number(e.entities.s_s_assemblages, std::move(saved));
  // From here on the functions that test this pointer find no assemblage and return at once, so
  // reports and the signature must be taken earlier.
  m.use_s_s_assemblage = nullptr;
  return 1;
}

// Records which solid solutions the model was built with, by name and in order. Whether there was
// an assemblage at all is kept in a flag of its own, so that an empty one is not mistaken for
// none.
void save_solid_solution_signature(Engine& e) {
  ModelState& m = e.solver.model;
  model_signature& sig = m.signature;
  sig.solid_solutions.clear();
  sig.had_solid_solutions = m.use_s_s_assemblage != nullptr;
  if (m.use_s_s_assemblage == nullptr) return;
  for (const solid_solution& s : m.use_s_s_assemblage->solid_solutions)
    sig.solid_solutions.push_back(s.name);
}

// Tells whether the assemblage in use has the same solid solutions, in the same order, as the
// recorded model. Order counts because the unknowns are matched by position: the same names in
// another order do not match. With no assemblage now, it matches only if there was none before.
bool solid_solution_signature_matches(const Engine& e) {
  const ModelState& m = e.solver.model;
  const model_signature& sig = m.signature;
  const s_s_assemblage* a = m.use_s_s_assemblage;
  if (a == nullptr) return !sig.had_solid_solutions;
  if (!sig.had_solid_solutions || sig.solid_solutions.size() != a->solid_solutions.size())
    return false;
  for (std::size_t k = 0; k < a->solid_solutions.size(); ++k)
    if (sig.solid_solutions[k] != a->solid_solutions[k].name) return false;
  return true;
}

}  // namespace kaldera
