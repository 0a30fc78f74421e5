// The printed blocks of a reaction calculation that say what was reacted: the entities in
// use, the mixture and the irreversible reaction with the amount added in the step.
#include <string>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/messages.h"
#include "geochem/solver/reaction_step.h"
#include "platform/cformat.h"

namespace kaldera {

namespace {

using korva::cformat;

void out(Engine& e, const std::string& text) {
  emit_message(e, msg_output, text);
}

// A null name prints as an empty string, since a null pointer must not reach a %s conversion.
const char* text_of(const std::string* s) {
  return s != nullptr ? s->c_str() : "";
}

// Prints nothing when the entity is not in use or its record was not found. The format must take
// an integer and then a string, in that order.
template <class T>
void using_line(Engine& e, const char* format, int in, int n_user, T* record) {
  if (in == 0 || record == nullptr) return;
  out(e, cformat(format, n_user, record->description.c_str()));
}

}  // namespace

int print_using_lines(Engine& e) {
  const use_selection& u = e.settings.use;
  if (u.mix_in != 0) {
    // A mixture takes precedence over a single solution, so at most one of the two lines appears.
    // The flag was tested already, hence the constant 1.
    using_line(e, "Using mix %d.\t%s\n", 1, u.n_mix_user, find_mix(e, u.n_mix_user, nullptr));
  } else if (u.solution_in != 0) {
    using_line(e, "Using solution %d.\t%s\n", 1, u.n_solution_user,
               find_solution(e, u.n_solution_user, nullptr, 1));
  }
  using_line(e, "Using exchange %d.\t%s\n", u.exchange_in, u.n_exchange_user,
             find_exchange(e, u.n_exchange_user, nullptr));
  using_line(e, "Using surface %d.\t%s\n", u.surface_in, u.n_surface_user,
             find_surface(e, u.n_surface_user, nullptr));
  using_line(e, "Using pure phase assemblage %d.\t%s\n", u.pp_assemblage_in, u.n_pp_assemblage_user,
             find_pp_assemblage(e, u.n_pp_assemblage_user, nullptr));
  using_line(e, "Using solid solution assemblage %d.\t%s\n", u.s_s_assemblage_in,
             u.n_s_s_assemblage_user, find_s_s_assemblage(e, u.n_s_s_assemblage_user, nullptr));
  using_line(e, "Using gas phase %d.\t%s\n", u.gas_phase_in, u.n_gas_phase_user,
             find_gas_phase(e, u.n_gas_phase_user, nullptr));
  using_line(e, "Using temperature %d.\t%s\n", u.temperature_in, u.n_temperature_user,
             find_temperature(e, u.n_temperature_user, nullptr));
  using_line(e, "Using reaction %d.\t%s\n", u.irrev_in, u.n_irrev_user,
             find_irreversible_reaction(e, u.n_irrev_user, nullptr));
  // Outside calculation state 9 the description comes from record -2, while the line still shows
  // the user's number. Without a record of that number no kinetics line is printed.
  const int n_kinetics = e.settings.calculation_state == 9 ? u.n_kinetics_user : -2;
  using_line(e, "Using kinetics %d.\t%s\n", u.kinetics_in, u.n_kinetics_user,
             find_kinetics(e, n_kinetics, nullptr));
  out(e, "\n");
  return 1;
}

int print_reaction_calculation_blocks(Engine& e) {
  if (e.settings.calculation_state < 5 || e.settings.print.use == 0) return 1;
  print_using_lines(e);
  const use_selection& u = e.settings.use;
  if (u.mix_in != 0) {
    if (const mix* x = find_mix(e, u.n_mix_user, nullptr); x != nullptr) {
      out(e, cformat("Mixture %d.\t%s\n\n", x->user_number, x->description.c_str()));
      for (const mix_comp& c : x->comps) {
        // The solution is looked up only for its description; a component whose solution is not
        // found is still listed with its fraction.
        const solution* s = find_solution(e, c.n_solution, nullptr, 0);
        out(e, cformat("\t%11.3e Solution %d\t%-55s\n", c.fraction, c.n_solution,
                       s != nullptr ? s->description.c_str() : ""));
      }
      out(e, "\n");
    }
  }
  if (u.irrev_in != 0) {
    if (const irrev* r = find_irreversible_reaction(e, u.n_irrev_user, nullptr); r != nullptr) {
      out(e, cformat("Reaction %d.\t%s\n\n", r->user_number, r->description.c_str()));
      // This amount is already converted to moles, and add_reaction_to_totals stores it before
      // applying the step fraction.
      out(e, cformat("\t%11.3e moles of the following reaction have been added:\n\n",
                     e.solver.model.reaction_step_amount));
      out(e, cformat("\t%-15s%10s\n", " ", "Relative"));
      out(e, cformat("\t%-15s%10s\n\n", "Reactant", "moles"));
      // Coefficients are per mole of reaction and are not multiplied by the amount: with 0.5 moles
      // added, a reactant shown as 2.0 contributed 1 mole.
      for (const name_coef& t : r->list)
        out(e, cformat("\t%-15s%13.5f\n", text_of(t.name), t.coef));
      out(e, "\n");
      out(e, cformat("\t%-15s%10s\n", " ", "Relative"));
      out(e, cformat("\t%-15s%10s\n", "Element", "moles"));
      // The element list is worked out from the reactants when the reaction is first added to the
      // totals, and ends at an entry with a null element.
      for (const elt_list& x : r->elts) {
        if (x.elt == nullptr) break;
        out(e, cformat("\t%-15s%13.5f\n", text_of(x.elt->name), x.coef));
      }
      out(e, "\n");
    }
  }
  return 1;
}

}  // namespace kaldera
