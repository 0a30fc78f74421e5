// ADV5 input: record 1 with the reservation of the particle arrays (allocation stage),
// then the options heading and the records of the particle options (read stage).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/fortran_format.h"
#include "platform/units.h"
#include "transport/framework/reader_error.h"
#include "transport/framework/transport_run.h"
#include "transport/framework/utl_stop.h"
#include "transport/packages/adv5/adv5.h"
#include "transport/packages/adv5/adv5_tvd.h"

namespace quorax {

namespace {

// Reads the ADV5 input in two stages that share one input unit and the settings in run.adv. The
// allocation stage reads record 1, checks it and reserves the particle arrays in the X and IX work
// arrays. The read stage goes on from there on the same unit with the records that MIXELM calls
// for, so it has to run second. The starts of the reserved arrays and a reusable buffer are kept
// in a state object in the package slot of the run. Record 1 values that fail a check stop the run
// before anything is reserved.
struct Adv5State : PackageState {
  Adv5ParticleArrays arrays;
  std::vector<double> tvd_cells;
};

Adv5State& state_of(TransportRun& run) {
  return run.package_state<Adv5State>(kSlotADV);
}

// Formats of the records, fixed fields of 10 columns; 0 is the older, shorter record 1.
const korva::Format& record_format(int record) {
  // Being static, the formats are parsed once, on the first call, and the returned reference stays
  // valid afterwards. The index is not range-checked, so a caller has to pass 0 to 5.
  static const korva::Format formats[6] = {
      *korva::Format::parse("(I10,F10.0,I10)"), *korva::Format::parse("(I10,F10.0,2I10)"),
      *korva::Format::parse("(I10,F10.0)"),     *korva::Format::parse("(F10.0,5I10)"),
      *korva::Format::parse("(3I10)"),          *korva::Format::parse("(F10.0)")};
  return formats[record];
}

// Runs parallel to the format table: the same index picks the format and the text for the error
// report, so an entry added to one needs its partner in the other.
constexpr std::string_view kRecordNames[6] = {
    "record 1: MIXELM PERCEL MXPART NADVFD, fixed 10-column fields",
    "record 1: MIXELM PERCEL MXPART NADVFD, fixed 10-column fields",
    "record 2: ITRACK WD, fixed 10-column fields",
    "record 3: DCEPS NPLANE NPL NPH NPMIN NPMAX, fixed 10-column fields",
    "record 4: INTERP NLSINK NPSINK, fixed 10-column fields",
    "record 5: DCHMOC, 10 columns"};

void read_or_fail(korva::Unit& in, int record, std::span<const korva::ReadTarget> list) {
  expect_read(in, korva::read_formatted(in, record_format(record), list), kRecordNames[record],
              "numbers");
}

// The option line of the allocation echo and of the options heading.
void option_line(TransportRun& run) {
  // MIXELM and FD_WEIGHTING must both be set before the call. A MIXELM outside -1 to 3 prints
  // nothing, which matters in the allocation stage, where this line is written before the range
  // check.
  const AdvectionSettings& a = run.adv;
  switch (a.MIXELM) {
    case 1:
      run.listing(" ADVECTION IS SOLVED WITH THE [MOC] SCHEME");
      break;
    case 2:
      run.listing(" ADVECTION IS SOLVED WITH THE [MMOC] SCHEME");
      break;
    case 3:
      run.listing(" ADVECTION IS SOLVED WITH THE HYBRID [MOC]/[MMOC] SCHEME");
      break;
    case 0:
      run.listing(a.FD_WEIGHTING == 2
                      ? " ADVECTION IS SOLVED WITH THE CENTRAL FINITE DIFFERENCE SCHEME"
                      : " ADVECTION IS SOLVED WITH THE UPSTREAM FINITE DIFFERENCE SCHEME");
      break;
    case -1:
      run.listing(" ADVECTION IS SOLVED WITH THE ULTIMATE SCHEME");
      break;
    default:
      break;
  }
}

void courant_line(TransportRun& run) {
  run.listing(" COURANT NUMBER ALLOWED IN SOLVING THE ADVECTION TERM =" +
              korva::fmt_g(run.adv.PERCEL(), 10, 3));
}

void particles_line(TransportRun& run) {
  run.listing(" MAXIMUM NUMBER OF MOVING PARTICLES ALLOWED =" + korva::fmt_i(run.adv.MXPART, 8));
}

// Marked noreturn because UTL_STOP ends the run; the checks that call it rely on this and let the
// code below them assume good values.
[[noreturn]] void stop_with(TransportRun& run, const std::string& first,
                            const std::string& second) {
  run.screen << "\n " << first << "\n " << second << '\n';
  UTL_STOP(run.screen, "");
}

// Reserves storage for all mobile components at once, then records the start of each array and the
// total taken. A 10 by 20 by 1 grid with MXPART 1000 and 2 mobile components asks for 400 cell
// counts, 2000 column and 2000 row indices, 2000 x and 2000 y coordinates and 4000 concentration
// entries.
void reserve_particle_arrays(TransportRun& run) {
  AdvectionSettings& a = run.adv;
  Adv5ParticleArrays& p = state_of(run).arrays;
  const Dimensions& d = run.dims;
  // The positions are noted before the first reservation, so that the differences taken at the end
  // give the elements used by this package alone.
  const std::int32_t first_x = run.work.NEXT_X;
  const std::int32_t first_ix = run.work.NEXT_IX;

  // The slices begin as skipped ones, so a run without a particle option still stores defined
  // starts for each array.
  IXSlice count = run.skip_ix(), column = count, row = count, layer = count;
  XSlice x = run.skip_x(), y = x, z = x, conc = x;
  if (a.MIXELM > 0) {
    // The products are formed in 64 bits, since columns times rows times layers, or MXPART times
    // components, can pass the 32-bit range before the reservation sees them.
    const std::int64_t cells = static_cast<std::int64_t>(d.N_COLUMNS) * d.N_ROWS * d.N_LAYERS;
    const std::int64_t mobile = d.N_MOBILE;
    const std::int64_t particles = static_cast<std::int64_t>(a.MXPART) * mobile;
    count = run.reserve_ix(cells * mobile, "CELL_PARTICLE_COUNT");
    // An axis with one cell needs neither an index nor a coordinate per particle. The tests here
    // must match those in adv5_particle_set, which leaves the same spans empty.
    column = d.N_COLUMNS > 1 ? run.reserve_ix(particles, "PARTICLE_COLUMN") : run.skip_ix();
    row = d.N_ROWS > 1 ? run.reserve_ix(particles, "PARTICLE_ROW") : run.skip_ix();
    layer = d.N_LAYERS > 1 ? run.reserve_ix(particles, "PARTICLE_LAYER") : run.skip_ix();
    x = d.N_COLUMNS > 1 ? run.reserve_x(particles, "PARTICLE_X") : run.skip_x();
    y = d.N_ROWS > 1 ? run.reserve_x(particles, "PARTICLE_Y") : run.skip_x();
    z = d.N_LAYERS > 1 ? run.reserve_x(particles, "PARTICLE_Z") : run.skip_x();
    // Two values per particle: within the block of a component the first MXPART entries are
    // concentrations and the next MXPART are the volumes used as weights.
    conc = run.reserve_x(2 * particles, "PARTICLE_CONC");
  }
  a.CELL_PARTICLE_COUNT = count;
  p.CELL_PARTICLE_COUNT = count.start;
  p.PARTICLE_COLUMN = column.start;
  p.PARTICLE_ROW = row.start;
  p.PARTICLE_LAYER = layer.start;
  p.PARTICLE_X = x.start;
  p.PARTICLE_Y = y.start;
  p.PARTICLE_Z = z.start;
  p.PARTICLE_CONC = conc.start;
  p.X_USED = run.work.NEXT_X - first_x;
  p.IX_USED = run.work.NEXT_IX - first_ix;
}

}  // namespace

// Hands out a buffer that grows on demand and is not shrunk or cleared. After a request for 500
// values, one for 300 returns the first 300 of the same storage with their old contents. A later,
// longer request may move the storage and so end the validity of spans handed out earlier.
std::span<double> adv5_tvd_cells(TransportRun& run, std::size_t length) {
  std::vector<double>& cells = state_of(run).tvd_cells;
  if (cells.size() < length) cells.resize(length);
  return {cells.data(), length};
}

const Adv5ParticleArrays& adv5_particle_arrays(TransportRun& run) {
  return state_of(run).arrays;
}

// Reads and checks record 1, echoes it to the listing and reserves the arrays. The order matters:
// the settings are stored first because the echo lines read them from run.adv, and the reservation
// comes last because its lengths depend on checked values.
void adv5_read_first_record(TransportRun& run) {
  AdvectionSettings& a = run.adv;
  const int unit = run.PACKAGE_UNITS[kSlotADV];
  run.listing(" ADV5 -- ADVECTION PACKAGE, VERSION 5, FEBRUARY 2005, INPUT READ FROM UNIT" +
              korva::fmt_i(unit, 3));

  korva::Unit& in = run.units.get(unit);
  std::int32_t mixelm = 0, mxpart = 0, weighting = 0;
  double percel = 0.0;
  const korva::ReadTarget full[4] = {&mixelm, &percel, &mxpart, &weighting};
  // A record that fails in full is reported: the older three-field form would only
  // succeed by dropping what stands in the weighting field.
  read_or_fail(in, 1, full);
  // Has to come before the lower limit on PERCEL is tested, because a comparison with NaN is false
  // and such a value would pass that test.
  require_finite(in, kRecordNames[1], "PERCEL", percel);
  a.MIXELM = mixelm;
  a.PERCEL() = percel;
  a.MXPART = mxpart;
  // Particle schemes are given weighting 1 whatever the record holds. For finite differences 1 and
  // 2 are kept and other values become 1, so a blank field read as 0 selects upstream. With MIXELM
  // -1 the value is stored as read.
  if (mixelm > 0)
    weighting = 1;
  else if (mixelm == 0 && weighting != 1 && weighting != 2)
    weighting = 1;
  a.FD_WEIGHTING = weighting;

  option_line(run);
  if (a.MIXELM < -1 || a.MIXELM > 3)
    stop_with(run, "ERROR: INPUT VALUE FOR [MIXELM] =" + korva::fmt_i(a.MIXELM, 3),
              "ENTER A VALUE BETWEEN -1 AND 3");

  // The value is echoed before it is tested, so the listing shows the number that caused a stop.
  courant_line(run);
  if (a.PERCEL() <= 1.0e-5)
    stop_with(run, "ERROR: COURANT NUMBER [PERCEL] MUST BE >0.",
              "ENTER A VALID VALUE OF [PERCEL] IN ADVECTION INPUT FILE.");
  run.screen << adv5_tvd_limit_courant(a.MIXELM, a.PERCEL());

  // Only these two schemes move stored particles, so they alone need a positive MXPART. MIXELM 2
  // may leave it at 0 and then reserves particle arrays of length zero.
  if (a.MIXELM == 1 || a.MIXELM == 3) {
    particles_line(run);
    if (a.MXPART <= 0)
      stop_with(run, "ERROR: MAXIMUM NUMBER OF PARTICLES MUST BE >0  FOR MOC/HMOC SOLUTION OPTION",
                "ENTER A VALID VALUE FOR [MXPART] IN ADVECTION INPUT FILE");
  }
  // A negative count would give the particle arrays negative lengths and let them overlap.
  if (a.MIXELM == 2 && a.MXPART < 0)
    stop_with(run, "ERROR: MAXIMUM NUMBER OF PARTICLES [MXPART] MUST NOT BE NEGATIVE",
              "ENTER A VALID VALUE FOR [MXPART] IN ADVECTION INPUT FILE");

  reserve_particle_arrays(run);
  const Adv5ParticleArrays& p = state_of(run).arrays;
  run.listing(korva::fmt_i(p.X_USED, 10) + " ELEMENTS OF THE  X ARRAY USED BY THE ADV PACKAGE");
  run.listing(korva::fmt_i(p.IX_USED, 10) + " ELEMENTS OF THE IX ARRAY USED BY THE ADV PACKAGE");
  run.listing("");
}

void ADV5_ALLOCATE(TransportRun& run) {
  adv5_read_first_record(run);
}

// Reads the options left after record 1: records 2 and 3 for MIXELM 1, records 2 and 4 for MIXELM
// 2, and records 2 to 5 for MIXELM 3. The blocks must stay in this order, because the records are
// taken one after another from the unit.
void ADV5_READ_OPTIONS(TransportRun& run) {
  AdvectionSettings& a = run.adv;
  AdvectionOptions& o = a.ADVECTION_OPTIONS;
  const Dimensions& d = run.dims;
  using korva::fmt_g;
  using korva::fmt_i;

  run.listing("");
  run.listing("");
  run.listing(" ADVECTION SOLUTION OPTIONS");
  run.listing(" " + std::string(26, '-'));
  run.listing("");
  option_line(run);
  courant_line(run);
  if (a.MIXELM > 0) particles_line(run);

  // The pointer stays null without a particle option. Each read below sits under a MIXELM test
  // that implies a value above 0, so the null pointer is not dereferenced.
  korva::Unit* in = a.MIXELM > 0 ? &run.units.get(run.PACKAGE_UNITS[kSlotADV]) : nullptr;
  if (a.MIXELM >= 1 && a.MIXELM <= 3) {
    std::int32_t method = 0;
    double wd = 0.0;
    const korva::ReadTarget record2[2] = {&method, &wd};
    read_or_fail(*in, 2, record2);
    require_finite(*in, kRecordNames[2], "WD", wd);
    switch (method) {
      case 1:
        run.listing(" METHOD FOR PARTICLE TRACKING IS [1ST ORDER]");
        break;
      case 2:
        run.listing(" METHOD FOR PARTICLE TRACKING IS [4TH ORDER]");
        break;
      case 3:
        run.listing(" METHOD FOR PARTICLE TRACKING IS [MIXED ORDER]");
        break;
      default:
        run.listing(" METHOD FOR PARTICLE TRACKING IS UNDEFINED.");
        run.listing(" THE 1ST ORDER METHOD IS USED AS DEFAULT.");
        // The replacement is made before the value is stored, so TRACKING_METHOD holds 1, 2 or 3
        // once the record has been read.
        method = 1;
        break;
    }
    o.TRACKING_METHOD = method;
    run.listing(" CONCENTRATION WEIGHTING FACTOR [WD] =" + korva::fmt_f(wd, 10, 3));
    // A factor that is too small is raised and the run goes on: 0.3 is echoed as read, then stored
    // as 0.5. The finite check above is needed because NaN would not compare as below 0.5.
    if (wd < 0.5) {
      run.listing(" ERROR: [WD] MUST BE GREATER OR EQUAL TO 0.5;");
      run.listing("        THE DEFAULT VALUE OF 0.5 IS USED.");
      wd = 0.5;
    }
    o.WD = wd;
  } else {
    o.WD = 0.0;
  }

  if (a.MIXELM == 1 || a.MIXELM == 3) {
    std::int32_t planes = 0, low = 0, high = 0, least = 0, most = 0;
    double dceps = 0.0;
    const korva::ReadTarget record3[6] = {&dceps, &planes, &low, &high, &least, &most};
    read_or_fail(*in, 3, record3);
    require_finite(*in, kRecordNames[3], "DCEPS", dceps);
    o.DCEPS = dceps;
    o.INITIAL_PLANES = planes;
    o.PARTICLES_LOW = low;
    o.PARTICLES_HIGH = high;
    o.PARTICLES_MIN = least;
    o.PARTICLES_MAX = most;
    // Not part of record 3, so it is set here; with 1.0 the generation leaves the particle number
    // of source cells unchanged.
    o.SOURCE_MULTIPLIER = 1.0;
    run.listing(" THE CONCENTRATION GRADIENT CONSIDERED NEGLIGIBLE [DCEPS] =" +
                fmt_g(o.DCEPS, 15, 7));
    // The sign of this number selects the placement later on: above 0 the generation uses the
    // fixed pattern, otherwise the random one.
    if (o.INITIAL_PLANES > 0)
      run.listing(" INITIAL PARTICLES ARE PLACED ON " + fmt_i(o.INITIAL_PLANES, 2) +
                  " VERTICAL PLANE(S) WITHIN CELL BLOCK");
    else
      run.listing(" INITIAL PARTICLES ARE PLACED RANDOMLY WITHIN CELL BLOCK");
    run.listing(" PARTICLE NUMBER PER CELL IF DCCELL =< DCEPS =" + fmt_i(o.PARTICLES_LOW, 5));
    run.listing(" PARTICLE NUMBER PER CELL IF DCCELL  > DCEPS =" + fmt_i(o.PARTICLES_HIGH, 5));
    run.listing(" MINIMUM PARTICLE NUMBER ALLOWD PER CELL     =" + fmt_i(o.PARTICLES_MIN, 5));
    run.listing(" MAXIMUM PARTICLE NUMBER ALLOWD PER CELL     =" + fmt_i(o.PARTICLES_MAX, 5));
    run.listing(" MULTIPLIER OF PARTICLE NUMBER AT SOURCE     =" +
                fmt_g(o.SOURCE_MULTIPLIER, 10, 3));
  }

  if (a.MIXELM == 2 || a.MIXELM == 3) {
    std::int32_t interpolation = 0, planes = 0, particles = 0;
    const korva::ReadTarget record4[3] = {&interpolation, &planes, &particles};
    read_or_fail(*in, 4, record4);
    // The first field of the record is still read, to keep the other two in their columns, but its
    // value has no effect.
    o.INTERPOLATION = 1;  // linear is the only scheme
    o.SINK_PLANES = planes;
    o.SINK_PARTICLES = particles;
    run.listing(" SCHEME FOR CONCENTRATION INTERPOLATION IS [LINEAR]");
    run.listing(" PARTICLES FOR APPROXIMATING A SINK CELL IN THE [MMOC] SCHEME");
    if (o.SINK_PLANES > 0)
      run.listing(" ARE PLACED ON " + fmt_i(o.SINK_PLANES, 2) +
                  " VERTICAL PLANE(S) WITHIN CELL BLOCK");
    else
      run.listing(" ARE PLACED RANDOMLY WITHIN CELL BLOCK");
    run.listing(" NUMBER OF PARTICLES USED TO APPROXIMATE A SINK CELL IN THE [MMOC] SCHEME =" +
                fmt_i(o.SINK_PARTICLES, 4));
  }

  if (a.MIXELM == 3) {
    double dchmoc = 0.0;
    const korva::ReadTarget record5[1] = {&dchmoc};
    read_or_fail(*in, 5, record5);
    require_finite(*in, kRecordNames[5], "DCHMOC", dchmoc);
    o.DCHMOC = dchmoc;
    run.listing(" CRITICAL CONCENTRATION GRADIENT USED IN THE \"HMOC\" SCHEME [DCHMOC] =" +
                fmt_g(o.DCHMOC, 11, 4));
    run.listing(" THE \"MOC\"  SOLUTION IS USED WHEN DCCELL  > DCHMOC");
    run.listing(" THE \"MMOC\" SOLUTION IS USED WHEN DCCELL =< DCHMOC");
  }

  // Zero counts make the first generation start with no particles to carry over. The second bound
  // keeps the loop inside the per-component arrays.
  for (int c = 0; c < d.N_MOBILE && c < MXCOMP; ++c)
    a.PARTICLE_COUNT[static_cast<std::size_t>(c)] = 0;
  // The seed is the negated cell count, so runs on the same grid start from the same seed. A grid
  // of 10 by 20 by 3 cells gives -600.
  o.RANDOM_SEED =
      -static_cast<std::int32_t>(static_cast<std::int64_t>(d.N_COLUMNS) * d.N_ROWS * d.N_LAYERS);
}

}  // namespace quorax
