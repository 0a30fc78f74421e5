// Runge-Kutta integration of a cell's kinetic reactants: the embedded Cash-Karp pair
// (fifth order with a fourth-order error estimate) with adaptive steps, and cheaper one- to
// three-stage steps kept only while the rates stay within the reactants' tolerances. Every
// stage equilibrates the cell with the moles reacted so far and runs the rate programs.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "geochem/core/engine.h"
#include "geochem/core/entity_ops.h"
#include "geochem/core/messages.h"
#include "geochem/core/status.h"
#include "geochem/kinetics/kinetics_step.h"
#include "platform/cformat.h"

namespace kaldera {

using korva::cformat;

namespace {

// Cash-Karp tableau.
constexpr double c2 = 0.2, c3 = 0.3, c4 = 0.6, c5 = 1.0, c6 = 0.875;
constexpr double a31 = 3.0 / 40.0, a32 = 9.0 / 40.0;
constexpr double a41 = 0.3, a42 = -0.9, a43 = 1.2;
constexpr double a51 = -11.0 / 54.0, a52 = 2.5, a53 = -70.0 / 27.0, a54 = 35.0 / 27.0;
constexpr double a61 = 1631.0 / 55296.0, a62 = 175.0 / 512.0, a63 = 575.0 / 13824.0,
                 a64 = 44275.0 / 110592.0, a65 = 253.0 / 4096.0;
constexpr double b1 = 37.0 / 378.0, b3 = 250.0 / 621.0, b4 = 125.0 / 594.0, b6 = 512.0 / 1771.0;
constexpr double e1 = b1 - 2825.0 / 27648.0, e3 = b3 - 18575.0 / 48384.0,
                 e4 = b4 - 13525.0 / 55296.0, e5 = -277.0 / 14336.0, e6 = b6 - 0.25;

// A step whose stages keep shrinking it this often is given up like a run of bad steps.
constexpr int max_shrinks_per_step = 200;
// Accepted steps of one interval are bounded by this many times -bad_step_max: a rate so
// large that every step is cut to almost nothing would otherwise never reach the end.
constexpr int steps_per_bad_step = 100;

struct rk_run {
  rk_run(Engine& e, int n, int number) : e(e), n(n), number(number) { swap_scratch(); }
  ~rk_run() { swap_scratch(); }
  rk_run(const rk_run&) = delete;
  rk_run& operator=(const rk_run&) = delete;
  Engine& e;
  int n, number;
  std::size_t count = 0;
  // Stage increments and the scratch of the combinations, sized once per integration in
  // the storage the engine keeps for them.
  std::vector<double> k1, k2, k3, k4, k5, k6, inc, next, fifth, end_rates;
  pp_assemblage pp_copy;
  s_s_assemblage ss_copy;
  bool has_pp_copy = false;
  bool has_ss_copy = false;

  void swap_scratch() {
    KineticsState::RkScratch& s = e.kinetics.rk_scratch;
    std::vector<double>* mine[] = {&k1, &k2, &k3, &k4, &k5, &k6, &inc, &next, &fifth, &end_rates};
    for (std::size_t i = 0; i < std::size(mine); ++i) mine[i]->swap(s.stages[i]);
    std::swap(pp_copy, s.pp);
    std::swap(ss_copy, s.ss);
  }
  double r = 1.0;      // largest increment over the stage limit, at least 1
  double limit = 0.1;  // stage limit L, moles
  bool low = true;     // low-order steps still allowed
  int rk = 3;

  kinetics& kin() {
    int index = 0;
    kinetics* k = find_kinetics(e, n, &index);
    if (k == nullptr) report_error(e, cformat("KINETICS %d not found.", n), 1);
    return *k;
  }

  int equilibrate(int kinetics_flag, double frac) {
    return kinetics_equilibrate(e, n, 4, kinetics_flag, number, frac);
  }

  void take_copies() {
    const use_selection& use = e.settings.use;
    int index = 0;
    has_pp_copy = has_ss_copy = false;
    if (use.pp_assemblage_in != 0) {
      if (const pp_assemblage* pp = find_pp_assemblage(e, use.n_pp_assemblage_user, &index)) {
        pp_copy = *pp;
        has_pp_copy = true;
      }
    }
    if (use.s_s_assemblage_in != 0) {
      if (const s_s_assemblage* ss = find_s_s_assemblage(e, use.n_s_s_assemblage_user, &index)) {
        ss_copy = *ss;
        has_ss_copy = true;
      }
    }
  }

  void put_back_copies() {
    int index = 0;
    if (has_pp_copy) {
      if (pp_assemblage* pp = find_pp_assemblage(e, pp_copy.user_number, &index)) *pp = pp_copy;
    }
    if (has_ss_copy) {
      if (s_s_assemblage* ss = find_s_s_assemblage(e, ss_copy.user_number, &index)) *ss = ss_copy;
    }
  }

  void set_reacted(const std::vector<double>& v) {
    kinetics& k = kin();
    for (std::size_t j = 0; j < count; ++j) k.reactants[j].moles = v[j];
  }

  void update_r(const kinetics& k) {
    for (const kinetic_reactant& x : k.reactants) r = std::max(r, std::fabs(x.moles) / limit);
  }

  // Rates at the state given by the moles reacted, at time t + c h; false when the state
  // cannot be equilibrated or a rate is not finite (the step must shrink).
  bool evaluate(double t, double c, double h, bool ends_step, std::vector<double>& out) {
    KineticsState& ks = e.kinetics;
    kinetic_moles_to_reaction(e, kin());
    if (equilibrate(1, 0.0) == 3) return false;
    kinetics& k = kin();
    for (std::size_t j = 0; j < count; ++j) {
      kinetic_reactant& x = k.reactants[j];
      x.m = ks.kinetics_substep_start_moles[j] - x.moles;
      if (ends_step && x.m < 1e-30) x.m = 0.0;
      x.moles = 0.0;
    }
    ks.rate_sim_time = ks.reaction_step_start_time + t + c * h;
    if (calc_kinetic_rates(e, k, h) >= 0) return false;
    put_back_copies();
    kinetics& k2 = kin();
    update_r(k2);
    for (std::size_t j = 0; j < count; ++j) out[j] = k2.reactants[j].moles;
    return true;
  }

  bool within_tol(const std::vector<double>& a, const std::vector<double>& b) {
    const kinetics& k = kin();
    for (std::size_t j = 0; j < count; ++j) {
      if (std::fabs(a[j] - b[j]) > k.reactants[j].tol) return false;
    }
    return true;
  }

  // One stage; false when the step must shrink (a failed state counts as r = 9).
  bool stage(double t, double c, double h, bool ends_step, std::vector<double>& out) {
    if (!evaluate(t, c, h, ends_step, out)) r = 9.0;
    return r <= 1.0;
  }

  // Ends the step with the low-order moles reacted next; the rates at its end decide
  // whether the next step tries one stage first.
  bool end_low_order(double t, double h, const std::vector<double>& next) {
    set_reacted(next);
    if (!stage(t, 1.0, h, true, inc)) return false;
    if (within_tol(k1, inc)) rk = 1;
    set_reacted(next);
    return true;
  }

  // The reactant that reacts most in the current step: the one that limits it.
  std::string fastest() {
    std::size_t at = 0;
    for (std::size_t j = 1; j < count; ++j) {
      if (std::fabs(k1[j]) > std::fabs(k1[at])) at = j;
    }
    const kinetics& k = kin();
    if (at >= k.reactants.size() || k.reactants[at].rate_name == nullptr) return "";
    return *k.reactants[at].rate_name;
  }

  void status(double t, double dt, int bad, int good) {
    if (e.settings.print.status == 0 || e.messages.status_pending == 0) return;
    // Written into kept text: the line stands for every cell of a coupled pass.
    char line[64];
    std::snprintf(line, sizeof line, "RK-steps: Bad%4d. OK%5d. Time %3d%%", bad, good,
                  static_cast<int>(100.0 * t / dt));
    screen_backspace(e, 37);
    std::string& text = e.kinetics.status_text;
    text.assign(line);
    if (text.size() < 37) text.append(37 - text.size(), ' ');
    emit_message(e, msg_screen, text);
  }
};

}  // namespace

int rk_integrate_kinetics(Engine& e, int n, double dt, int mode, int number, double fraction) {
  int index = 0;
  if (find_kinetics(e, n, &index) == nullptr) return 1;
  KineticsState& ks = e.kinetics;
  rk_run run(e, n, number);
  run.count = run.kin().reactants.size();
  for (auto* v : {&run.k1, &run.k2, &run.k3, &run.k4, &run.k5, &run.k6, &run.inc, &run.next,
                  &run.fifth, &run.end_rates})
    v->assign(run.count, 0.0);

  const int first = kinetics_equilibrate(e, n, mode, 0, n, fraction);
  if (first == 3) report_error(e, "Negative concentration in system. Stopping calculation.", 1);
  ks.cell_ops.save_results(e);
  ks.cell_ops.select_entities(e, n, 4, 1);

  kinetics& k0 = run.kin();
  run.rk = k0.runge_kutta;
  if (run.rk < 1) run.rk = 1;
  if (run.rk > 3) {
    run.rk = 6;
    run.low = false;
  }
  double h = dt;
  if (k0.step_divide > 1.0) {
    h = dt / k0.step_divide;
    run.limit = 0.1;
    run.low = false;
  } else if (k0.step_divide == 1.0) {
    run.limit = 0.1;
  } else {
    run.limit = k0.step_divide;
  }
  // The error test divides by the tolerances: one that is not above 0 can never be met.
  for (const kinetic_reactant& x : k0.reactants) {
    if (!(x.tol > 0.0)) {
      report_error(e,
                   cformat("The tolerance of kinetic reactant %s is %g; the Runge-Kutta "
                           "integration needs a tolerance above 0.",
                           x.rate_name != nullptr ? x.rate_name->c_str() : "", x.tol),
                   1);
    }
  }
  const int bad_step_max = k0.bad_step_max;
  double t = 0.0;
  run.r = 1.0;
  ks.rate_sim_time = ks.reaction_step_start_time;
  int bad = 0, good = 0;
  bool accepted_any = false;
  bool skip_first_stage = false;
  int shrinks = 0;
  auto& sub = ks.kinetics_substep_start_moles;
  sub.assign(run.count, 0.0);

  const long long max_good = static_cast<long long>(steps_per_bad_step) * std::max(bad_step_max, 1);
  while (t < dt) {
    if (!(h > 0.0) || t + h == t) {
      report_error(e,
                   cformat("The Runge-Kutta step shrank to %g seconds at %g of %g seconds and "
                           "cannot advance the integration (kinetic reactant %s).",
                           h, t, dt, run.fastest().c_str()),
                   1);
    }
    if (good >= max_good) {
      report_error(e,
                   cformat("RK steps > %lld (%d x -bad_step_max) reached %g of %g seconds: the "
                           "rate of kinetic reactant %s keeps the steps too short. Please "
                           "decrease (time)step, use -cvode or increase -bad_step_max.",
                           max_good, steps_per_bad_step, t, dt, run.fastest().c_str()),
                   1);
    }
    if (bad > bad_step_max || shrinks > max_shrinks_per_step) {
      report_error(e,
                   cformat("Bad RK steps > %d. Please decrease (time)step or increase "
                           "-bad_step_max.",
                           bad_step_max),
                   1);
    }
    if (!skip_first_stage) {
      ks.cell_ops.select_entities(e, n, 4, 1);
      run.take_copies();
      kinetics& k = run.kin();
      for (std::size_t j = 0; j < run.count; ++j) {
        k.reactants[j].moles = 0.0;
        sub[j] = k.reactants[j].m;
      }
      ks.rate_sim_time = ks.reaction_step_start_time + t;
      const int nonfinite = calc_kinetic_rates(e, k, h);
      if (nonfinite >= 0) {
        // The accepted state itself gives no rate: no smaller step can help.
        report_error(e,
                     cformat("Rate %s returned a value that is not a finite number.",
                             k.reactants[nonfinite].rate_name != nullptr
                                 ? k.reactants[nonfinite].rate_name->c_str()
                                 : ""),
                     1);
      }
      kinetics& kk = run.kin();
      run.update_r(kk);
      for (std::size_t j = 0; j < run.count; ++j) {
        run.k1[j] = kk.reactants[j].moles;
        kk.reactants[j].moles = run.k1[j] / 5.0;
      }
    }
    skip_first_stage = false;

    // Stage limit and stages 2 to 6; a stage whose increments exceed the limit, or whose
    // state cannot be evaluated, shrinks the step and starts again at stage 2.
    bool step_done = false;  // the integration of this step ended in a low-order step
    bool rejected = false;   // error test failed
    double err = 0.0;
    for (;;) {
      if (run.r > 1.0) {
        const double h_new = 0.7 * h / (1.0 + run.r);
        for (double& v : run.k1) v *= h_new / h;
        h = h_new;
        run.r = 1.0;
        run.low = false;
        ++shrinks;
        if (shrinks > max_shrinks_per_step) break;
        kinetics& k = run.kin();
        for (std::size_t j = 0; j < run.count; ++j) {
          k.reactants[j].moles = run.k1[j] / 5.0;
          k.reactants[j].m = sub[j];
        }
      }
      if (run.low && run.rk == 1) {
        // One stage: the step is k1 when the rates at its end agree with those at its start.
        bool tiny = true;
        for (double v : run.k1) tiny = tiny && std::fabs(v) <= 1e-25;
        run.set_reacted(run.k1);
        if (tiny) {
          step_done = true;
          break;
        }
        if (!run.stage(t, 1.0, h, true, run.inc)) continue;
        if (run.within_tol(run.k1, run.inc)) {
          run.set_reacted(run.k1);
          step_done = true;
          break;
        }
        run.rk = 3;
        run.low = false;
        std::vector<double>& fifth = run.fifth;
        for (std::size_t j = 0; j < run.count; ++j) fifth[j] = run.k1[j] / 5.0;
        run.set_reacted(fifth);
      }
      std::vector<double>& next = run.next;
      // Stage 2.
      if (!run.stage(t, c2, h, false, run.k2)) continue;
      if (run.low && run.rk == 2 && run.within_tol(run.k1, run.k2)) {
        for (std::size_t j = 0; j < run.count; ++j) next[j] = 0.3 * run.k1[j] + 0.7 * run.k2[j];
        if (!run.end_low_order(t, h, next)) continue;
        step_done = true;
        break;
      }
      const bool low3 = run.low && run.rk == 3 && run.within_tol(run.k1, run.k2);
      for (std::size_t j = 0; j < run.count; ++j) next[j] = a31 * run.k1[j] + a32 * run.k2[j];
      run.set_reacted(next);
      // Stage 3.
      if (!run.stage(t, c3, h, false, run.k3)) continue;
      if (low3 && run.within_tol(run.k1, run.k3)) {
        for (std::size_t j = 0; j < run.count; ++j)
          next[j] = 0.5 * run.k1[j] - 1.5 * run.k2[j] + 2.0 * run.k3[j];
        if (!run.end_low_order(t, h, next)) continue;
        step_done = true;
        break;
      }
      for (std::size_t j = 0; j < run.count; ++j)
        next[j] = a41 * run.k1[j] + a42 * run.k2[j] + a43 * run.k3[j];
      run.set_reacted(next);
      if (!run.stage(t, c4, h, false, run.k4)) continue;
      for (std::size_t j = 0; j < run.count; ++j)
        next[j] = a51 * run.k1[j] + a52 * run.k2[j] + a53 * run.k3[j] + a54 * run.k4[j];
      run.set_reacted(next);
      if (!run.stage(t, c5, h, false, run.k5)) continue;
      for (std::size_t j = 0; j < run.count; ++j)
        next[j] =
            a61 * run.k1[j] + a62 * run.k2[j] + a63 * run.k3[j] + a64 * run.k4[j] + a65 * run.k5[j];
      run.set_reacted(next);
      if (!run.stage(t, c6, h, false, run.k6)) continue;

      err = 0.0;
      {
        const kinetics& k = run.kin();
        for (std::size_t j = 0; j < run.count; ++j) {
          const double est = std::fabs(e1 * run.k1[j] + e3 * run.k3[j] + e4 * run.k4[j] +
                                       e5 * run.k5[j] + e6 * run.k6[j]);
          err = std::max(err, est / k.reactants[j].tol);
        }
      }
      if (err > 1.0) {
        rejected = true;
        break;
      }
      for (std::size_t j = 0; j < run.count; ++j)
        next[j] = b1 * run.k1[j] + b3 * run.k3[j] + b4 * run.k4[j] + b6 * run.k6[j];
      run.set_reacted(next);
      // End of the accepted step: the rates at the new state.
      std::vector<double>& end_rates = run.end_rates;
      if (!run.stage(t, 1.0, h, true, end_rates)) continue;
      if (run.within_tol(run.k1, end_rates) && run.low && run.rk < 6) run.rk = 1;
      break;
    }
    if (shrinks > max_shrinks_per_step) continue;  // reported at the top of the loop

    if (rejected) {
      const double h_new = accepted_any ? 0.7 * h * std::pow(err, -0.25) : 0.7 * h / err;
      ++bad;
      // The next attempt rescales k1 to the new step without a new first stage.
      for (double& v : run.k1) v *= h_new / h;
      h = h_new;
      run.r = 1.0;
      run.low = false;
      kinetics& k = run.kin();
      for (std::size_t j = 0; j < run.count; ++j) {
        k.reactants[j].moles = run.k1[j] / 5.0;
        k.reactants[j].m = sub[j];
      }
      skip_first_stage = true;
      run.status(t, dt, bad, good);
      continue;
    }
    // A low-order step ends like a full one: the cell is in the state at its end.
    (void)step_done;
    ks.cell_ops.save_results(e);
    // The last step ends exactly at dt.
    t = (h >= dt - t) ? dt : t + h;
    ++good;
    accepted_any = true;
    shrinks = 0;
    run.status(t, dt, bad, good);
    if (t < dt) {
      if (err <= 5.77e-4) {
        h *= 4.0;
      } else {
        h *= 0.7 * std::pow(err, -0.2);
      }
      h = std::min(h, dt - t);
    }
  }
  run.kin().runge_kutta = run.rk;
  const int last = kinetics_equilibrate(e, n, 4, 0, number, 0.0);
  if (last == 3) report_error(e, "Negative concentration in system. Stopping calculation.", 1);
  ks.rate_sim_time = ks.reaction_step_start_time + dt;
  e.settings.use.kinetics_in = 1;
  ks.rk_good_steps = good;
  ks.rk_bad_steps = bad;
  return 1;
}

}  // namespace kaldera
