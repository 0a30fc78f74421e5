// The transport run: every piece of state of one run of the transport engine lives
// here, from the unit table and the work arrays to the settings several packages read.
// Stages receive the run and take typed views of their slices of X and IX.
#pragma once
#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <span>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "platform/units.h"
#include "transport/framework/utl_open_file.h"
#include "transport/framework/zeroed_array.h"

namespace quorax {

// ---- Fixed units, unit bases and limits ----
inline constexpr int kBtnUnit = 1;
inline constexpr int kListingUnit = 16;
inline constexpr int kLinkUnit = 10;
inline constexpr int kNameFileUnit = 99;
inline constexpr int kAdvUnit = 2;
inline constexpr int kDspUnit = 3;
inline constexpr int kSsmUnit = 4;
inline constexpr int kRctUnit = 8;
inline constexpr int kGcgUnit = 9;
inline constexpr int kTobUnit = 12;
inline constexpr int kKrxUnit = 13;
inline constexpr int kUcnUnitBase = 200;        // dissolved byte-stream concentrations
inline constexpr int kSorbedUcnUnitBase = 300;  // sorbed / immobile byte-stream concentrations
inline constexpr int kObsUnitBase = 400;
inline constexpr int kMasUnitBase = 600;
inline constexpr int kUnusedUnitBase = 800;  // passed to the BTN stages, not used
inline constexpr int kCnfUnit = 17;
inline constexpr int kAsciiUnitBase = 900;  // dissolved text concentrations
inline constexpr int kSorbedAsciiUnitBase = 1000;
inline constexpr int kTimeIndexUnit = kAsciiUnitBase + kSorbedAsciiUnitBase;  // 1900

inline constexpr int N_PACKAGE_SLOTS = 50;
inline constexpr int MXCOMP = 100;
inline constexpr int MXSTP = 900000;
inline constexpr int MXPRS = 100000;
inline constexpr int MXOBS = 200;
inline constexpr int kBudgetTerms = 122;
inline constexpr int kBudgetEntries = 2 * kBudgetTerms;  // in masses, then out masses
inline constexpr int kMassTotalsEntries = 12;            // 4 rows x 3 columns
inline constexpr int kFlowPackageFlags = 18;

// Logicals shared with the stages are stored as 4-byte integers, true = -1.
inline constexpr std::int32_t kTrue = -1;
inline constexpr std::int32_t kFalse = 0;

// Package slots (1-based, as in PACKAGE_UNITS).
enum PackageSlot : int {
  kSlotADV = 1,
  kSlotDSP = 2,
  kSlotSSM = 3,
  kSlotRCT = 4,
  kSlotGCG = 5,
  kSlotTOB = 11,
  kSlotKRX = 13,
};

// The 4-character, blank-padded code of a slot ("ADV ", ..., blanks for an empty slot).
std::string_view PACKAGE_CODE(int slot);
// Default unit of a slot's package (0 when the slot has no package).
int package_default_unit(int slot);

// ---- Work-array slices ----
// start is the 1-based index in X or IX; start 0 stands for an absent array. An array
// that was not reserved may hold the current index and length 0.
struct XSlice {
  std::int32_t start = 0;
  std::int32_t length = 0;
  bool present() const { return start > 0; }
};
struct IXSlice {
  std::int32_t start = 0;
  std::int32_t length = 0;
  bool present() const { return start > 0; }
};

// X (double) and IX (4-byte integers), indices 0..NEXT_X and 0..NEXT_IX once allocated.
struct WorkArrays {
  std::int32_t NEXT_X = 1;
  std::int32_t NEXT_IX = 1;
  ZeroedArray<double> X;
  ZeroedArray<std::int32_t> IX;
  bool allocated = false;
};

// ---- Dimensions (record 3 and 4 of the basic-transport input) ----
struct Dimensions {
  std::int32_t N_COLUMNS = 0;
  std::int32_t N_ROWS = 0;
  std::int32_t N_LAYERS = 0;
  std::int32_t N_PERIODS = 0;
  std::int32_t N_COMPONENTS = 1;
  std::int32_t N_MOBILE = 1;
  std::int32_t NODES = 0;
  std::array<std::string, 2> HEADINGS;
  std::string TIME_UNIT = "    ";
  std::string LENGTH_UNIT = "    ";
  std::string MASS_UNIT = "    ";
};

// Start indices of the basic-transport arrays, in reservation order.
struct BtnArrays {
  IXSlice LAYER_TYPE, CELL_BOUNDARY;
  XSlice DELR, DELC, TOP_ELEVATION, DZ, POROSITY, CELL_CENTRE_X, CELL_CENTRE_Y, CELL_CENTRE_Z;
  XSlice FLUX_X, FLUX_Y, FLUX_Z, STORAGE_FLOW, SAT_THICKNESS;
  XSlice CONC_OLD, CONC, CONC_WEIGHTED, CONC_ADVECTED, RETARDATION, SORBED_CONC;
  XSlice CELL_WORK, CELL_WORK_2;
};

// Driver state shared with the stages (loop counters, times, flags).
struct DriverState {
  std::int32_t PERIOD = 0;
  std::int32_t FLOW_STEP = 0;
  std::int32_t TRANSPORT_STEP = 0;
  std::int32_t ICOMP = 0;
  std::int32_t OUTER_ITERATION = 0;
  // stress-period timing
  std::int32_t N_FLOW_STEPS = 0;
  std::vector<double> FLOW_STEP_LENGTHS;
  double DT0 = 0.0;
  std::int32_t MXSTRN = 0;
  double STEP_MULTIPLIER = 1.0;
  double MAX_STEP_SIZE = 0.0;
  // times
  double FLOW_STEP_LENGTH = 0.0;
  double FLOW_STEP_START = 0.0;
  double FLOW_STEP_END = 0.0;
  double TRANSPORT_STEP_START = 0.0;
  double TRANSPORT_TIME = 0.0;
  double TRANSPORT_STEP_LENGTH = 0.0;
  std::int32_t OUTPUT_TIME_FLAG = kFalse;
  std::int32_t REBUILD_MATRIX = kFalse;
  // output control
  std::int32_t N_OUTPUT_TIMES = 0;
  std::vector<double> OUTPUT_TIMES;
  std::int32_t NEXT_OUTPUT_TIME = 1;
  std::int32_t N_OBS_POINTS = 0;
  std::int32_t OBS_INTERVAL = 0;
  std::vector<std::array<std::int32_t, 3>> OBS_POINTS;  // layer, row, column
  double INACTIVE_CONC = 0.0;
  double THKMIN = 0.0;
  double MIN_RETARDATION = 1.0;
  // stability limits of a flow time step (1e30: no limit)
  double PARTICLE_STEP_LIMIT = 1e30;
  double FD_ADVECTION_STEP_LIMIT = 1e30;
  double SINK_SOURCE_STEP_LIMIT = 1e30;
  double DISPERSION_STEP_LIMIT = 1e30;
  double REACTION_STEP_LIMIT = 1e30;
  // solution
  std::int32_t CONVERGED = 0;
  std::int32_t IMPLICIT_FLAG = 1;
  std::int32_t MATRIX_SYMMETRIC = 0;
  double LAST_REACTION_TIME = 0.0;
  bool REACTION_DUE = false;
  // observation names (12 characters each), sized after TOB5_ALLOCATE
  std::vector<std::string> COBSNAM;
  std::vector<std::string> FOBSNAM;
};

// Output control and grid block filled by the basic-transport read stage.
struct OutputControl {
  std::int32_t CONC_PRINT_CODE = 0;
  std::int32_t PARTICLE_PRINT_CODE = 0;
  std::int32_t RETARDATION_PRINT_CODE = 0;
  std::int32_t DISPERSION_PRINT_CODE = 0;
  std::int32_t SAVE_UCN = kFalse;
  std::int32_t SAVE_MASS_SUMMARY = kFalse;
  std::int32_t MASS_SUMMARY_INTERVAL = 0;
};
struct GridBlock {
  double GRID_TOP = 0.0;
  double GRID_LENGTH_X = 0.0;
  double GRID_LENGTH_Y = 0.0;
  double GRID_LENGTH_Z = 0.0;
  std::int32_t UNIFORM_DELR = kFalse;
  std::int32_t UNIFORM_DELC = kFalse;
  std::int32_t UNIFORM_LAYERS = kFalse;
};

// Link-file header values and the flow-package flags.
struct LinkHeader {
  std::int32_t STEADY_FLOW_FLAG = 1;
  std::int32_t FLOW_PERIOD_COUNT = 0;
  std::int32_t LINK_INTERFACE_LEVEL = 2;
  std::int32_t CONSTANT_HEAD_COUNT = 0;
  // flags 1..18 at index 0..17, true = -1
  std::array<std::int32_t, kFlowPackageFlags> FLOW_PACKAGE_FLAGS{};
  std::int32_t LINK_FREE_FORMAT = 0;
  char LINK_ECHO = ' ';
  std::string VERSION_TAG;
  // Single-precision values of one byte-stream record, sized once with the header so
  // that reading a flow step allocates nothing.
  std::vector<float> FLOAT_BUFFER;
  bool flag(int number) const {
    return FLOW_PACKAGE_FLAGS[static_cast<std::size_t>(number - 1)] != 0;
  }
};
// Flag numbers of FLOW_PACKAGE_FLAGS.
enum FlowFlag : int {
  kFlowWells = 1,
  kFlowDrains,
  kFlowRecharge,
  kFlowEvapotranspiration,
  kFlowRivers,
  kFlowGeneralHead,
  kFlowStreams,
  kFlowReservoirs,
  kFlowSpecifiedHeadFlow,
  kFlowInterbedStorage,
  kFlowTransientLeakage,
  kFlowLakes,
  kFlowMultiNodeWells,
  kFlowDrainsReturn,
  kFlowSegmentedEt,
  kFlowUser1,
  kFlowUser2,
  kFlowUser3,
};

// ---- Settings blocks read by several packages ----
struct AdvectionOptions {
  double PERCEL = 0.0;
  std::int32_t TRACKING_METHOD = 0;
  double WD = 0.0;
  std::int32_t RANDOM_SEED = 0;
  double DCEPS = 0.0;
  std::int32_t INITIAL_PLANES = 0;
  std::int32_t PARTICLES_LOW = 0;
  std::int32_t PARTICLES_HIGH = 0;
  std::int32_t PARTICLES_MIN = 0;
  std::int32_t PARTICLES_MAX = 0;
  double SOURCE_MULTIPLIER = 1.0;
  std::int32_t INTERPOLATION = 1;
  std::int32_t SINK_PLANES = 0;
  std::int32_t SINK_PARTICLES = 0;
  double DCHMOC = 0.0;
};
struct AdvectionSettings {
  std::int32_t MIXELM = 0;  // 0 also when the advection package is not active
  std::int32_t MXPART = 0;
  std::int32_t FD_WEIGHTING = 0;
  AdvectionOptions ADVECTION_OPTIONS;  // PERCEL is its first field
  // Particle counters per component (index component - 1), printed by the output stage.
  std::array<std::int32_t, MXCOMP> PARTICLE_COUNT{};
  std::array<std::int32_t, MXCOMP> PARTICLES_ADDED{};
  std::array<std::int32_t, MXCOMP> PARTICLES_REMOVED{};
  IXSlice CELL_PARTICLE_COUNT;  // one count per cell and mobile component
  double& PERCEL() { return ADVECTION_OPTIONS.PERCEL; }
  double PERCEL() const { return ADVECTION_OPTIONS.PERCEL; }
};
struct ReactionSettings {
  std::int32_t SORPTION_TYPE = 0;
  std::int32_t REACTION_TYPE = 0;
  std::int32_t COEF_LAYOUT = 0;
  std::int32_t IGETSC = 0;
  XSlice RHOB, IMMOBILE_POROSITY, IMMOBILE_RETARDATION;
};
struct SolverSettings {
  std::int32_t MAX_OUTER_ITERATIONS = 0;
  std::int32_t CROSS_TERMS = 0;
  XSlice IMPLICIT_MATRIX, IMPLICIT_RHS;
  std::array<std::int32_t, 19> STENCIL_OFFSETS{};
};
// A point sink or source as the link file gave it (volumetric flow), kept so that a new
// point list of the sink/source input can be matched again while the first flow step's
// terms stay in use.
struct SinkSourceFlowRecord {
  std::int32_t layer = 0, row = 0, column = 0;
  double flow = 0.0;
  std::int32_t type = 0, code = 0;
};
struct SinkSourceSettings {
  std::int32_t MXSS = 0;
  std::int32_t GROUP_OUTPUT_UNIT = 0;
  std::int32_t INPUT_POINT_COUNT = 0;
  std::int32_t POINT_COUNT = 0;
  IXSlice RECHARGE_LAYER, ET_LAYER;
  XSlice RECHARGE_FLUX, RECHARGE_CONC, ET_FLUX, ET_CONC;
  XSlice SINK_SOURCE_TABLE, SINK_SOURCE_CONC, LINKED_GROUP_TABLE;
  // Point records of the latest link-file read, in file order, and the step limit of its
  // areal terms with their location (layer, row, column).
  std::vector<SinkSourceFlowRecord> FLOW_RECORDS;
  bool FLOW_RECORDS_READ = false;
  double AREAL_STEP_LIMIT = 1e30;
  std::array<std::int32_t, 3> AREAL_LIMIT_CELL{};
};
struct ObservationSettings {
  std::int32_t CONC_OBS_UNIT = 0;
  std::int32_t FLUX_OBS_UNIT = 0;
  std::int32_t MAX_CONC_OBS = 0;
  std::int32_t MAX_FLUX_OBS = 0;
};
struct CouplingSettings {
  std::int32_t REACTION_MODE = 0;
  double CONC_TOL = 0.0;
  double PH_TOL = 0.0;
  std::int32_t REACT_ALL_CELLS = 1;  // the first reaction step reacts every active cell
  std::int32_t DOMAIN = 0;           // of the KRX1_REACT call under way: 0 mobile, 1 immobile
  IXSlice CELL_MARKS;
  XSlice MOBILE_CHANGE, MOBILE_PREVIOUS, IMMOBILE_CHANGE, IMMOBILE_PREVIOUS;
};

// Per-component results of the mass budget (index component - 1) and the output stage's
// one-layer byte buffer, sized once by the read stage.
struct BudgetResults {
  std::vector<double> TOTAL_MASS_IN;
  std::vector<double> TOTAL_MASS_OUT;
  std::vector<double> DISCREPANCY;
  std::vector<double> DISCREPANCY_ALT;
  std::vector<unsigned char> layer_bytes;
};

// A package's own state that no other package reads (particles, dispersion arrays...).
struct PackageState {
  virtual ~PackageState() = default;
};

// Passes screen text on unchanged and keeps what was written since the last mark, so
// that a stop can repeat its message at the end of the listing.
class ScreenRecord : public std::streambuf {
 public:
  explicit ScreenRecord(std::ostream& target) : target_(target) {}
  void mark() { since_mark_.clear(); }
  const std::string& since_mark() const { return since_mark_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  void keep(const char* s, std::size_t n);
  std::ostream& target_;
  std::string since_mark_;
};

class TransportRun {
 private:
  // First, so that screen can write through it.
  ScreenRecord screen_record_;
  std::ostream screen_stream_;

 public:
  TransportRun(std::istream& keyboard, std::ostream& screen);
  TransportRun(const TransportRun&) = delete;
  TransportRun& operator=(const TransportRun&) = delete;

  // Screen and keyboard (std::cout / std::cin in the program, string streams in tests).
  std::istream& keyboard;
  std::ostream& screen;
  Console console;
  korva::UnitTable units;

  // Units of the run (replaced by name-file entries) and the package table.
  std::int32_t LISTING_UNIT = kListingUnit;
  std::int32_t BTN_UNIT = kBtnUnit;
  std::int32_t LINK_UNIT = kLinkUnit;
  std::array<std::int32_t, N_PACKAGE_SLOTS + 1> PACKAGE_UNITS{};  // index 1..50
  bool active(int slot) const { return PACKAGE_UNITS[static_cast<std::size_t>(slot)] > 0; }
  // What the implicit part of a step of component icomp (1-based) starts from: the result
  // of the explicit advection step when one ran for it (mobile components under every
  // scheme but finite differences), else the concentration at the start of the step.
  XSlice storage_source(int icomp) const {
    return adv.MIXELM != 0 && icomp <= dims.N_MOBILE ? btn.CONC_ADVECTED : btn.CONC_OLD;
  }

  std::string name_file;  // the 50-character field of the name file's name

  Dimensions dims;
  WorkArrays work;
  BtnArrays btn;
  DriverState state;
  OutputControl output;
  GridBlock grid;
  LinkHeader link;
  AdvectionSettings adv;
  ReactionSettings rct;
  SolverSettings gcg;
  SinkSourceSettings ssm;
  ObservationSettings tob;
  CouplingSettings krx;

  // Shared budget arrays, per component: 244 (in terms 1..122, out terms 1..122) and 12.
  std::vector<double> MASS_BUDGET_TOTAL;
  std::vector<double> MASS_BUDGET_STEP;
  std::vector<double> MASS_TOTALS;
  BudgetResults budget;

  double cpu_start = 0.0;

  // Where the time loop is (0: not yet reached), for the message of a stop.
  struct Place {
    std::int32_t period = 0, flow_step = 0, transport_step = 0;
    bool finished = false;  // past the last step, in the end of the run
  } place;

  // ---- Reservation (before allocate) ----
  // Records NEXT_X (NEXT_IX) as the start index and advances past length elements.
  // A negative length or an index beyond 32 bits stops the run naming the array.
  XSlice reserve_x(std::int64_t length, std::string_view array_name);
  IXSlice reserve_ix(std::int64_t length, std::string_view array_name);
  // An array left out: the current index and length 0.
  XSlice skip_x() const { return XSlice{work.NEXT_X, 0}; }
  IXSlice skip_ix() const { return IXSlice{work.NEXT_IX, 0}; }
  // Allocates X(0..NEXT_X) and IX(0..NEXT_IX), all zero; "STOP. NOT ENOUGH MEMORY" on failure,
  // and before trying when they would not fit into the machine's memory.
  void allocate_work_arrays();
  // Bytes the work arrays may take; 0: the machine's physical memory.
  unsigned long long memory_limit = 0;
  // The longest array reserved so far (a damaged count shows here).
  std::string largest_array;
  std::int64_t largest_length = 0;

  // ---- Typed views (empty for an absent array or before allocation) ----
  std::span<double> x(XSlice s);
  std::span<std::int32_t> ix(IXSlice s);
  // The grid of component icomp (1-based) of a per-component array.
  std::span<double> x_component(XSlice s, int icomp);
  std::span<std::int32_t> ix_component(IXSlice s, int icomp);
  // One component's 244 budget entries / 12 mass totals.
  std::span<double> budget_step(int icomp);
  std::span<double> budget_total(int icomp);
  std::span<double> mass_totals(int icomp);

  // ---- Files of the run ----
  // An output file other than the listing, now connected to unit: emptied at once, so
  // that nothing of an earlier run stays in it, then written as the run goes (a stop
  // leaves what the steps before it wrote). Refused (InputError) when it is one of the
  // run's inputs.
  void output_named(int unit);
  // An input file now connected to unit.
  void input_named(int unit);
  std::vector<std::string> output_paths;
  std::vector<std::string> input_paths;
  // Every file the name file connects (inputs, listing, data files).
  std::vector<std::string> name_file_paths;
  // Screen text since the last mark (the driver marks before each stage).
  void mark_screen() { screen_record_.mark(); }
  const std::string& screen_since_mark() const { return screen_record_.since_mark(); }

  // ---- Output helpers ----
  // One record on the listing unit.
  void listing(std::string_view line);
  korva::Unit& listing_unit();

  // ---- Package state ----
  template <class T>
  T& package_state(int slot) {
    auto& p = package_states_[static_cast<std::size_t>(slot)];
    if (!p) p = std::make_unique<T>();
    return dynamic_cast<T&>(*p);  // one state type per slot; a mix-up throws
  }

 private:
  std::array<std::unique_ptr<PackageState>, N_PACKAGE_SLOTS + 1> package_states_;
};

}  // namespace quorax
