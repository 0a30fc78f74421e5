/*
 * Turns the transport model's starting concentrations into the text input the geochemical engine
 * reads, and a time unit's first letter into seconds. krx_write_engine_input checks the array
 * sizes, opens the file and puts the user's prefix and postfix files around the cell blocks.
 * krx_write_cell_blocks walks the grid in storage order and has BlockWriter either write a cell in
 * full or lengthen a run that one COPY request closes later. Positions maps the definition's
 * record groups to concentration positions, so both must keep the same group order. Sizes are
 * checked only in krx_write_engine_input; the code below it indexes without tests.
 */
#include "coupling/engine_input.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>

#include "platform/cformat.h"
#include "platform/scan.h"
#include "transport/framework/utl_stop.h"

namespace korva::coupling {
namespace {

// Position ranges (from 1) of the per-cell vector's groups.
struct Positions {
  int M = 0;               // last mobile position (pe)
  int immobile_first = 0;  // first immobile kinetic species
  int minerals_first = 0;
  int exchangers_first = 0;
  int surfaces_first = 0;
  int kinetic_minerals_first = 0;
  // Each start is built from the one before it, so the fields must stay declared in this order.
  // With 2 mobile kinetic, 8 mobile equilibrium, 1 immobile kinetic, 3 minerals, no exchanger and
  // 1 surface, M is 10 and the starts are 11, 12, 15, 15 and 16. An empty group shares its start
  // with the next one, so a loop over it does nothing.
  explicit Positions(const CouplingDefinition& d)
      : M(d.n_mobile_kinetic + d.n_mobile_equilibrium),
        immobile_first(M + 1),
        minerals_first(immobile_first + d.n_immobile_kinetic),
        exchangers_first(minerals_first + d.n_equilibrium_minerals),
        surfaces_first(exchangers_first + d.n_exchangers),
        kinetic_minerals_first(surfaces_first + d.n_surfaces) {}
};

// A number of the generated input: the engine's %e form when that reads back to the same
// double, else all 17 digits, so that the cells start from exactly the transport values.
std::string number(double v) {
  // 0.001 prints as 1.000000e-03 and reads back equal, so the short form stays. One third prints
  // as 3.333333e-01, reads back as another double and gets the 17 digits.
  std::string text = cformat("%e", v);
  double back = 0.0;
  if (scan_double(text, back) == text.size() && back == v) return text;
  return cformat("%.16e", v);
}

// Holds references and spans into the caller's data, so it must not outlive the call that built
// it. The blocks of one cell share one number, which is what lets copy() repeat them all with the
// same range.
class BlockWriter {
 public:
  BlockWriter(std::ostream& out, const CouplingDefinition& def, const CouplingGrid& grid,
              std::span<const double> conc, std::span<const double> porosity)
      : out_(out), def_(def), pos_(def), cells_(grid.cells()), conc_(conc), porosity_(porosity) {}

  // k counts from 1 and c from 0: in a grid of 100 cells, position 3 of cell 7 is element 207.
  double v(int k, int c) const { return conc_[static_cast<std::size_t>(k - 1) * cells_ + c]; }
  const coupling_component& comp(int k) const { return def_.coupling_components[k - 1]; }

  // Solution values go out as they are stored, while mineral, exchanger and surface amounts are
  // divided by the porosity: 0.05 at a porosity of 0.25 is written as 0.2. An active cell
  // therefore needs a porosity above zero.
  void cell(int n, int c, int layer, int row, int column) {
    const double por = porosity_[c];
    const int M = pos_.M;
    out_ << cformat("SOLUTION %d # [K,I,J] = %d,%d,%d\n", n, layer, row, column);
    out_ << "\tunits mol/kgw\n\twater 1.0\n";
    out_ << cformat("\ttemp %s\n", number(def_.coupling_temperature).c_str());
    // The last two mobile positions go first and carry their text from the definition. This needs
    // M to be at least 2, as comp() does not check its index.
    for (const int k : {M - 1, M}) {
      out_ << cformat("\t%s %s %s # comp %d\n", comp(k).name.c_str(), number(v(k, c)).c_str(),
                      comp(k).text.c_str(), k);
    }
    // Mobile kinetic species are solutes too, so they appear here without their text and again
    // under KINETICS, where the text belongs.
    for (int k = 1; k <= def_.n_mobile_kinetic; ++k) {
      out_ << cformat("\t%s %s # comp %d\n", comp(k).name.c_str(), number(v(k, c)).c_str(), k);
    }
    // Total hydrogen, total oxygen and charge (M - 4 to M - 2) are not solution input.
    for (int k = def_.n_mobile_kinetic + 1; k <= M - 5; ++k) {
      // With 2 mobile kinetic and 8 mobile equilibrium components M is 10, so this writes
      // positions 3 to 5; 6 to 8 are left out and 9 and 10 are already written.
      out_ << cformat("\t%s %s %s # comp %d\n", comp(k).name.c_str(), number(v(k, c)).c_str(),
                      comp(k).text.c_str(), k);
    }
    for (int k = pos_.immobile_first; k < pos_.minerals_first; ++k) {
      out_ << cformat("\t%s %s # comp %d (imob)\n", comp(k).name.c_str(), number(v(k, c)).c_str(),
                      k);
    }
    out_ << "END\n";

    if (def_.n_equilibrium_minerals > 0) {
      out_ << cformat("EQUILIBRIUM_PHASES %d\n", n);
      for (int k = pos_.minerals_first; k < pos_.exchangers_first; ++k) {
        const coupling_component& m = comp(k);
        // The fields are told apart by their order, so the saturation index is written even when a
        // text follows it.
        if (m.text.empty()) {
          out_ << cformat("\t%s %s %s # comp %d\n", m.name.c_str(), number(m.value).c_str(),
                          number(v(k, c) / por).c_str(), k);
        } else {
          // The text is the reactant that stands in for the mineral; the saturation index
          // of the definition stays the target.
          out_ << cformat("\t%s %s %s %s # comp %d\n", m.name.c_str(), number(m.value).c_str(),
                          m.text.c_str(), number(v(k, c) / por).c_str(), k);
        }
      }
      out_ << "END\n";
    }

    if (def_.n_mobile_kinetic > 0 || def_.n_immobile_kinetic > 0 || def_.n_kinetic_minerals > 0 ||
        def_.n_kinetic_surfaces > 0) {
      out_ << cformat("KINETICS %d\n", n);
      // A kinetic species takes its -m0 from the definition, the same for each cell; its
      // concentration is already in the SOLUTION block.
      const auto species = [&](int k) {
        const coupling_component& s = comp(k);
        out_ << cformat("\t%s # %d\n", s.name.c_str(), k);
        parms(s);
        out_ << cformat("\t-m0 %s\n", number(s.value).c_str());
        out_ << cformat("\t%s\n", s.text.c_str());
      };
      for (int k = 1; k <= def_.n_mobile_kinetic; ++k) species(k);
      for (int k = pos_.immobile_first; k < pos_.minerals_first; ++k) species(k);
      // A kinetic mineral has its own position in the vector, so its -m0 is the amount of this
      // cell and not the definition's value.
      for (int i = 0; i < def_.n_kinetic_minerals; ++i) {
        const int k = pos_.kinetic_minerals_first + i;
        out_ << cformat("\t%s # %d\n", comp(k).name.c_str(), k);
        parms(comp(k));
        out_ << cformat("\t-m0 %s\n", number(v(k, c) / por).c_str());
      }
      out_ << "END\n";
    }

    if (def_.n_exchangers > 0) {
      out_ << cformat("EXCHANGE %d\n", n);
      bool equilibrate = false;
      for (int k = pos_.exchangers_first; k < pos_.surfaces_first; ++k) {
        out_ << cformat("\t%s %s\n", comp(k).name.c_str(), number(v(k, c) / por).c_str());
        // The option holds for the whole block, so one exchanger that asks for it sets it for the
        // others as well.
        equilibrate = equilibrate || comp(k).equilibrate != 0;
      }
      if (equilibrate) out_ << cformat("\t-equilibrate %d\n", n);
      out_ << "END\n";
    }

    if (def_.n_surfaces > 0) {
      out_ << cformat("SURFACE %d\n", n);
      for (int k = pos_.surfaces_first; k < pos_.kinetic_minerals_first; ++k) {
        const coupling_component& s = comp(k);
        out_ << '\t' << s.name;
        if (!s.text.empty()) out_ << '\t' << s.text;
        out_ << "\t" << number(v(k, c) / por);
        // A value of -1 means not given and leaves the column out.
        if (s.value != -1.0) out_ << "\t" << number(s.value);
        if (s.value2 != -1.0) out_ << "\t" << number(s.value2);
        out_ << '\n';
      }
      // The option line is written without an added line end, so a non-empty one must bring its
      // own or END would join it.
      out_ << cformat("\t-equilibrate %d\n", n) << def_.surface_option_line << "END\n";
    }
  }

  // first is a cell written in full and last the end of its run: 5 and 9 give "5 6-9". A run of
  // one cell has nothing to copy.
  void copy(int first, int last) {
    if (last <= first) return;
    const std::string range = cformat("%d %d-%d", first, first + 1, last);
    out_ << "COPY solution " << range << '\n';
    if (def_.n_equilibrium_minerals > 0) out_ << "COPY equilibrium_phases " << range << '\n';
    if (def_.n_exchangers > 0) out_ << "COPY exchange " << range << '\n';
    if (def_.n_surfaces > 0) out_ << "COPY surface " << range << '\n';
    if (def_.n_mobile_kinetic > 0 || def_.n_immobile_kinetic > 0 || def_.n_kinetic_minerals > 0) {
      out_ << "COPY kinetics " << range << '\n';
    }
    out_ << "END\n";
  }

 private:
  void parms(const coupling_component& s) {
    if (s.parms.empty()) return;
    out_ << "\t-parms";
    for (const double p : s.parms) out_ << " " << number(p);
    out_ << '\n';
  }

  std::ostream& out_;
  const CouplingDefinition& def_;
  Positions pos_;
  int cells_;
  std::span<const double> conc_;
  std::span<const double> porosity_;
};

// Copies a user file between its markers; a file that is not there is skipped.
void copy_user_file(std::ostream& out, const std::filesystem::path& dir, const char* name) {
  std::ifstream in(dir / name, std::ios::binary);
  if (!in) return;
  out << "# Start of contents " << name << '\n';
  out << in.rdbuf();
  // The leading line break keeps the marker on its own line when the user's file does not end with
  // one.
  out << "\n# End of contents " << name << '\n';
}

}  // namespace

void krx_write_cell_blocks(std::ostream& out, const CouplingDefinition& def,
                           const CouplingGrid& grid, int N_COMPONENTS, std::span<const double> conc,
                           std::span<const double> porosity,
                           std::span<const std::int32_t> cell_boundary, int domain) {
  const int cells = grid.cells();
  // total_count() includes the kinetic surfaces, which have no position in the array. With 12
  // positions and 2 kinetic surfaces it is 14, and the limit of 12 components keeps the comparison
  // inside the data.
  const int compared = std::min(def.total_count(), N_COMPONENTS);
  BlockWriter w(out, def, grid, conc, porosity);
  bool open = false;
  int first = 0;
  int last = 0;
  for (int layer = 1; layer <= grid.N_LAYERS; ++layer) {
    for (int row = 1; row <= grid.N_ROWS; ++row) {
      for (int column = 1; column <= grid.N_COLUMNS; ++column) {
        const int c = ((layer - 1) * grid.N_ROWS + row - 1) * grid.N_COLUMNS + column - 1;
        // The domains get separate number ranges: with 100 cells the mobile ones are 1 to 100 and
        // the immobile ones 102 to 201.
        const int n = c + 1 + domain * (cells + 1);
        if (cell_boundary[c] != 0) {
          // Starting from open keeps the first active cell from being compared, so cell 0 does not
          // look at a cell before it.
          bool same = open;
          for (int k = 1; same && k <= compared; ++k) same = w.v(k, c) == w.v(k, c - 1);
          if (same) {
            last = n;
          } else {
            // The finished run must be written before first and last are moved to the new cell.
            if (open) w.copy(first, last);
            open = true;
            first = last = n;
            w.cell(n, c, layer, row, column);
          }
        }
        // Stands outside the test for active cells, so the last run is closed even when the grid
        // ends in an inactive cell.
        if (c == cells - 1 && open) w.copy(first, last);
      }
    }
  }
}

std::filesystem::path krx_write_engine_input(
    const std::filesystem::path& dir, const CouplingDefinition& def, const CouplingGrid& grid,
    int N_COMPONENTS, std::span<const double> conc, std::span<const double> porosity,
    std::span<const std::int32_t> cell_boundary, int SORPTION_TYPE,
    std::span<const double> immobile_conc, std::span<const double> immobile_porosity,
    std::ostream& screen) {
  screen << "Writing KALDERA input file.\n\n";
  const bool dual = SORPTION_TYPE == 5 || SORPTION_TYPE == 6;
  const auto cells = static_cast<std::size_t>(grid.cells());
  // A negative count would turn into a huge unsigned size, so it is raised to zero first; the next
  // test then rejects it by the component count.
  const auto values = cells * static_cast<std::size_t>(std::max(N_COMPONENTS, 0));
  if (N_COMPONENTS < def.vector_count() || conc.size() < values || porosity.size() < cells ||
      cell_boundary.size() < cells ||
      (dual && (immobile_conc.size() < values || immobile_porosity.size() < cells))) {
    quorax::UTL_STOP(screen, cformat("The concentration arrays hold %d components; the coupling "
                                     "definition needs %d.",
                                     N_COMPONENTS, def.vector_count()));
  }
  // Always in the working directory: the engine reads this very file, and a fixed name in
  // a shared temporary directory could be pre-created or linked by another user.
  const auto path = dir / "kainp.dat";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) quorax::UTL_STOP(screen, "Failed to create input file kainp.dat!");
  copy_user_file(out, dir, "prefix.kldx");
  krx_write_cell_blocks(out, def, grid, N_COMPONENTS, conc, porosity, cell_boundary, 0);
  if (dual) {
    // Immobile amounts are scaled by the immobile porosity, as the reacted values are
    // scaled back, so the mass of the immobile domain is kept.
    krx_write_cell_blocks(out, def, grid, N_COMPONENTS, immobile_conc, immobile_porosity,
                          cell_boundary, 1);
  }
  out << "PRINT\n\t-reset false\nEND\n";
  copy_user_file(out, dir, "postfix.kldx");
  // Buffered data may fail to reach the disk only at the close, so the stream is tested after it.
  out.close();
  if (!out) {
    std::error_code ec;
    std::filesystem::remove(path, ec);  // a half-written input must not be run
    quorax::UTL_STOP(screen, "Failed to write input file kainp.dat!");
  }
  return path;
}

// Only the first letter counts, in either case: " Day" gives 86400, and any word with m is taken
// as minutes. The year is 365.25 days of 86400 seconds.
double krx_set_time_unit(std::string_view time_unit, std::ostream& screen) {
  const std::size_t i = time_unit.find_first_not_of(' ');
  // A blank unit becomes a space and ends in the default branch. The cast is needed because
  // tolower is undefined for negative char values.
  const char ch = i == std::string_view::npos
                      ? ' '
                      : static_cast<char>(std::tolower(static_cast<unsigned char>(time_unit[i])));
  switch (ch) {
    case 'd':
      return 86400.0;
    case 'h':
      return 3600.0;
    case 'm':
      return 60.0;
    case 's':
      return 1.0;
    case 'y':
      return 31557600.0;
    default:
      break;
  }
  screen << cformat("\nUnknown time unit specified in BTN file %c. Defaulting to days.\n", ch);
  return 86400.0;
}

}  // namespace korva::coupling
