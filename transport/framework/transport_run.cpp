/*
 * Hands out and serves the shared storage of a run, and keeps track of its files and screen text.
 * Reservations give each array a consecutive range of X or IX, allocate_work_arrays then creates
 * both at their final size, and the view methods turn the stored slices into spans. That order is
 * binding: a reservation after allocation throws, and a view taken before it is empty. Input paths
 * collect in input_paths, against which each output is compared before it is emptied. Screen
 * output passes through ScreenRecord, which forwards it and keeps the latest part.
 */
#include "transport/framework/transport_run.h"

#include <limits>
#include <new>
#include <stdexcept>

#include "platform/runtime.h"
#include "transport/framework/reader_error.h"
#include "transport/framework/utl_stop.h"

namespace quorax {

namespace {

// Indexed directly by slot number, so entry 0 is unused and slots without a package keep four
// blanks.
constexpr std::array<std::string_view, N_PACKAGE_SLOTS + 1> kCodes = [] {
  std::array<std::string_view, N_PACKAGE_SLOTS + 1> codes{};
  for (auto& c : codes) c = "    ";
  codes[kSlotADV] = "ADV ";
  codes[kSlotDSP] = "DSP ";
  codes[kSlotSSM] = "SSM ";
  codes[kSlotRCT] = "RCT ";
  codes[kSlotGCG] = "GCG ";
  codes[kSlotTOB] = "TOB ";
  codes[kSlotKRX] = "KRX ";
  return codes;
}();

constexpr std::int64_t kIndexLimit = std::numeric_limits<std::int32_t>::max();

// Start index and new next index for a reservation, refused when it leaves 32 bits.
std::int32_t advance(std::ostream& screen, std::int32_t& next, std::int64_t length,
                     std::string_view array_name, std::string_view work_array) {
  // The sum is formed in 64 bits so that it can be compared before narrowing: next 2147483000 plus
  // length 1000 is above 2147483647 and stops the run instead of wrapping to a negative index.
  if (length < 0 || static_cast<std::int64_t>(next) + length > kIndexLimit) {
    std::string text = "STOP. ARRAY ";
    text += array_name;
    text += " DOES NOT FIT INTO THE ";
    text += work_array;
    text += " WORK ARRAY (32-BIT INDEX RANGE EXCEEDED)";
    screen << '\n';
    UTL_STOP(screen, text);
  }
  // With next 1 and length 100 the array gets indices 1 to 100 and next becomes 101; length 0
  // leaves next where it is.
  const std::int32_t start = next;
  next = static_cast<std::int32_t>(next + length);
  return start;
}

}  // namespace

std::string_view PACKAGE_CODE(int slot) {
  if (slot < 1 || slot > N_PACKAGE_SLOTS) return "    ";
  return kCodes[static_cast<std::size_t>(slot)];
}

int package_default_unit(int slot) {
  switch (slot) {
    case kSlotADV:
      return kAdvUnit;
    case kSlotDSP:
      return kDspUnit;
    case kSlotSSM:
      return kSsmUnit;
    case kSlotRCT:
      return kRctUnit;
    case kSlotGCG:
      return kGcgUnit;
    case kSlotTOB:
      return kTobUnit;
    case kSlotKRX:
      return kKrxUnit;
    default:
      return 0;
  }
}

// No put area is ever set, so single characters arrive here one by one; an eof argument writes
// nothing and still reports success.
ScreenRecord::int_type ScreenRecord::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  target_.put(ch);
  keep(&ch, 1);
  return c;
}

std::streamsize ScreenRecord::xsputn(const char* s, std::streamsize n) {
  target_.write(s, n);
  keep(s, static_cast<std::size_t>(n));
  return n;
}

int ScreenRecord::sync() {
  target_.flush();
  return 0;
}

void ScreenRecord::keep(const char* s, std::size_t n) {
  // A stop message is a few lines; a long tail would only be progress output.
  constexpr std::size_t kKeep = 4096;
  since_mark_.append(s, n);
  // Trimming waits until more than 8192 characters are held and then keeps the last 4096, so the
  // front is not erased on every small write.
  if (since_mark_.size() > 2 * kKeep) since_mark_.erase(0, since_mark_.size() - kKeep);
}

// Both screen and console refer to the recording stream rather than to screen_out, so text written
// through either is also kept for a stop.
TransportRun::TransportRun(std::istream& keyboard_in, std::ostream& screen_out)
    : screen_record_(screen_out),
      screen_stream_(&screen_record_),
      keyboard(keyboard_in),
      screen(screen_stream_),
      console{keyboard_in, screen_stream_} {}

void TransportRun::input_named(int unit) {
  input_paths.push_back(units.get(unit).path());
}

void TransportRun::output_named(int unit) {
  const korva::Unit& u = units.get(unit);
  // Only inputs named so far are compared, so input_named has to run for them first. The loop
  // finishes before truncate_here, so a refused file is not emptied.
  for (const std::string& in : input_paths) {
    if (same_file(u.path(), in)) {
      throw InputError{"output file " + u.path() + " (unit " + std::to_string(unit) +
                       ") is the input file " + in + " of this run; refused so the input is kept"};
    }
  }
  output_paths.push_back(u.path());
  units.get(unit).truncate_here();
}

XSlice TransportRun::reserve_x(std::int64_t length, std::string_view array_name) {
  // Both arrays get their size once, at allocation; a later range would lie beyond their end.
  if (work.allocated) throw std::logic_error("reservation after the work arrays were allocated");
  const std::int32_t start = advance(screen, work.NEXT_X, length, array_name, "X");
  // Runs after advance, so only accepted lengths count; of equal lengths the first name stays.
  if (length > largest_length) {
    largest_length = length;
    largest_array = array_name;
  }
  return XSlice{start, static_cast<std::int32_t>(length)};
}

IXSlice TransportRun::reserve_ix(std::int64_t length, std::string_view array_name) {
  if (work.allocated) throw std::logic_error("reservation after the work arrays were allocated");
  const std::int32_t start = advance(screen, work.NEXT_IX, length, array_name, "IX");
  if (length > largest_length) {
    largest_length = length;
    largest_array = array_name;
  }
  return IXSlice{start, static_cast<std::int32_t>(length)};
}

void TransportRun::allocate_work_arrays() {
  // A damaged count (MXPART, MXSS, ...) must fail here, not after gigabytes were zeroed.
  const unsigned long long need = (static_cast<unsigned long long>(work.NEXT_X) + 1) * 8ULL +
                                  (static_cast<unsigned long long>(work.NEXT_IX) + 1) * 4ULL;
  const unsigned long long have = memory_limit > 0 ? memory_limit : korva::physical_memory_bytes();
  // A value of 0 for have means the limit is unknown; the check is then skipped and a failed
  // allocation is caught below.
  if (have > 0 && need > have) {
    screen << "\n THE WORK ARRAYS NEED " << need / 1048576 << " MB, THE MACHINE HAS "
           << have / 1048576 << " MB; THE LARGEST ARRAY IS " << largest_array << " WITH "
           << largest_length << " ELEMENTS\n";
    UTL_STOP(screen, "STOP. NOT ENOUGH MEMORY");
  }
  try {
    work.X.allocate_zeroed(static_cast<std::size_t>(work.NEXT_X) + 1);
    work.IX.allocate_zeroed(static_cast<std::size_t>(work.NEXT_IX) + 1);
  } catch (const std::bad_alloc&) {
    // X may already be held when IX fails, so both are given back before the stop.
    work.X.release();
    work.IX.release();
    UTL_STOP(screen, "STOP. NOT ENOUGH MEMORY");
  }
  work.allocated = true;
}

std::span<double> TransportRun::x(XSlice s) {
  if (!work.allocated || s.start <= 0 || s.length <= 0) return {};
  // The 1-based start is used without subtracting 1 because index 0 exists; element 0 of the span
  // is the array's first value.
  return std::span<double>(work.X).subspan(static_cast<std::size_t>(s.start),
                                           static_cast<std::size_t>(s.length));
}

std::span<std::int32_t> TransportRun::ix(IXSlice s) {
  if (!work.allocated || s.start <= 0 || s.length <= 0) return {};
  return std::span<std::int32_t>(work.IX).subspan(static_cast<std::size_t>(s.start),
                                                  static_cast<std::size_t>(s.length));
}

std::span<double> TransportRun::x_component(XSlice s, int icomp) {
  const auto all = x(s);
  const auto n = static_cast<std::size_t>(dims.NODES);
  const auto offset = static_cast<std::size_t>(icomp - 1) * n;
  // For icomp 0 the unsigned offset has wrapped, so icomp is tested before the offset is used.
  // With NODES 1000, component 3 covers elements 2000 to 2999; a slice too short for that gives an
  // empty span, not a partial one.
  if (icomp < 1 || offset + n > all.size()) return {};
  return all.subspan(offset, n);
}

std::span<std::int32_t> TransportRun::ix_component(IXSlice s, int icomp) {
  const auto all = ix(s);
  const auto n = static_cast<std::size_t>(dims.NODES);
  const auto offset = static_cast<std::size_t>(icomp - 1) * n;
  if (icomp < 1 || offset + n > all.size()) return {};
  return all.subspan(offset, n);
}

namespace {
std::span<double> per_component(std::vector<double>& v, int icomp, std::size_t width) {
  // With width 244, component 2 starts at entry 244. The span points into the vector, so resizing
  // the vector invalidates it.
  const auto offset = static_cast<std::size_t>(icomp - 1) * width;
  if (icomp < 1 || offset + width > v.size()) return {};
  return std::span<double>(v).subspan(offset, width);
}
}  // namespace

std::span<double> TransportRun::budget_step(int icomp) {
  return per_component(MASS_BUDGET_STEP, icomp, kBudgetEntries);
}
std::span<double> TransportRun::budget_total(int icomp) {
  return per_component(MASS_BUDGET_TOTAL, icomp, kBudgetEntries);
}
std::span<double> TransportRun::mass_totals(int icomp) {
  return per_component(MASS_TOTALS, icomp, kMassTotalsEntries);
}

korva::Unit& TransportRun::listing_unit() {
  // Looked up on each call, because a name-file entry may replace LISTING_UNIT.
  return units.get(LISTING_UNIT);
}

void TransportRun::listing(std::string_view line) {
  listing_unit().write_record(line);
}

}  // namespace quorax
