/*
 * Fills a two-dimensional real or integer array from input driven by a control record. One
 * template serves both element types: it reads the control record, whose code either sets a
 * constant or selects the unit and the form of the data, then echoes the choice to the listing and
 * reads the values. Scaling, the check for finite numbers and the optional printout follow in that
 * order, so the later steps see the scaled values. Zone numbers are replaced by their zone values
 * before scaling. Failed reads go through one error path that names the array and the record.
 */
#include "transport/framework/utl_array_read.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "platform/errors.h"
#include "platform/fortran_format.h"
#include "platform/list_read.h"
#include "transport/framework/reader_error.h"
#include "transport/framework/utl_array_print.h"
#include "transport/framework/utl_stop.h"

namespace quorax {

namespace {

// Capacity of the local table of zone values; the zone count is compared with it before the table
// is filled.
constexpr int NZMAX = 200;
constexpr std::size_t kLabelWidth = 24;
constexpr std::size_t kFormatWidth = 20;
constexpr std::size_t kStreamHeaderBytes = 48;  // 3 ints, a double, 16 characters, 3 ints

// Holds what differs by element type: the name used in messages, and the control format, whose
// second field is F10.0 for reals and I10 for integers.
template <class T>
struct Traits;

template <>
struct Traits<double> {
  static constexpr std::string_view name = "RARRAY";
  static constexpr std::string_view control = "(I10,F10.0,A20,I10)";
};

template <>
struct Traits<std::int32_t> {
  static constexpr std::string_view name = "IARRAY";
  static constexpr std::string_view control = "(I10,I10,A20,I10)";
};

std::string padded(std::string_view s, std::size_t width) {
  std::string out(s.substr(0, width));
  out.resize(width, ' ');
  return out;
}

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  // An all-blank text has to leave here, since substr with npos as its start would throw.
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(' ') - first + 1));
}

std::string value_text(double v) {
  return trimmed(korva::fmt_g(v, 15, 7));
}
std::string value_text(std::int32_t v) {
  return std::to_string(v);
}

template <class T>
constexpr std::string_view kExpected = std::is_same_v<T, double> ? "numbers" : "integers";

// The record of an array as the input guide names it.
std::string array_record(const std::string& what, const std::string& label) {
  return what + " of array " + trimmed(label);
}

template <class T>
void expect(korva::ReadStatus status, const korva::Unit& unit, const std::string& what,
            const std::string& label) {
  expect_read(unit, status, array_record(what, label), kExpected<T>);
}

// Every real of a grid array is a number: a NaN or an infinity would spread through
// every later step unnoticed.
void check_finite(std::span<const double> a, int columns, int layer, const korva::Unit& unit,
                  const std::string& label) {
  for (std::size_t n = 0; n < a.size(); ++n) {
    if (std::isfinite(a[n])) continue;
    const auto col = static_cast<int>(n % static_cast<std::size_t>(columns)) + 1;
    const auto row = static_cast<int>(n / static_cast<std::size_t>(columns)) + 1;
    std::string cell = "row " + std::to_string(row) + ", column " + std::to_string(col);
    if (layer > 0) cell = "layer " + std::to_string(layer) + ", " + cell;
    input_error(unit, array_record("values", label),
                "the value at " + cell + " is " + real_text(a[n]) +
                    "; array values must be finite numbers");
  }
}
// Integers have no NaN or infinity; the empty overload lets read_array make the same call for both
// types.
void check_finite(std::span<const std::int32_t>, int, int, const korva::Unit&, const std::string&) {
}

// The row format of the control record; it is checked only where rows are read with it.
korva::Format row_format(const std::string& text, const std::string& label, Console& console) {
  std::string why;
  if (text.find_first_not_of(' ') == std::string::npos) {
    why = "the format is blank";
  } else if (std::optional<korva::Format> f = korva::Format::parse(text, &why)) {
    return *f;
  }
  UTL_STOP(console.out, "ERROR: INVALID ROW FORMAT \"" + trimmed(text) + "\" FOR ARRAY \"" +
                            trimmed(label) + "\": " + why);
}

// Selects the heading text and its widths; the reading itself branches on the control code.
enum class Source { Formatted, Stream, Free, Zonal, Block };

// The dash counts assume a label of 24 characters and a format of 20. The formatted heading with a
// layer is 24 + 13 + 16 + 16 + 20 + 1 = 90 long, and dropping the 13 characters of the layer part
// leaves 77.
void echo_heading(korva::Unit& lst, Source source, const std::string& label, int layer, int unit,
                  const std::string& format) {
  using korva::fmt_i;
  const bool by_layer = layer > 0;
  const std::string for_layer = by_layer ? " FOR LAYER" + fmt_i(layer, 3) : std::string();
  std::size_t indent = 0;
  std::size_t dashes = 0;
  std::string text;
  switch (source) {
    case Source::Formatted:
      indent = by_layer ? 21 : 27;
      dashes = by_layer ? 90 : 77;
      text =
          label + for_layer + " READ ON UNIT" + fmt_i(unit, 3) + " USING FORMAT: \"" + format + '"';
      break;
    case Source::Stream:
      indent = by_layer ? 33 : 40;
      dashes = by_layer ? 65 : 52;
      text = label + for_layer + " READ UNFORMATTED" + " ON UNIT" + fmt_i(unit, 3);
      break;
    case Source::Free:
    case Source::Zonal:
    case Source::Block: {
      indent = by_layer ? 29 : 35;
      const char* how = source == Source::Free    ? " USING FREE FORMAT"
                        : source == Source::Zonal ? " USING ZONAL FORMAT"
                                                  : " USING BLOCK FORMAT";
      // ZONAL and BLOCK are one letter longer than FREE.
      dashes = (by_layer ? 71 : 58) + (source == Source::Free ? 0 : 1);
      text = label + for_layer + " READ ON UNIT" + fmt_i(unit, 3) + how;
      break;
    }
  }
  lst.write_record("");
  lst.write_record(std::string(indent, ' ') + text);
  lst.write_record(std::string(indent, ' ') + std::string(dashes, '-'));
}

void read_stream(korva::Unit& src, std::span<double> a, const std::string& label) {
  // The header is read to move past it to the values; its contents are not compared with the
  // label, the layer or the grid size.
  unsigned char header[kStreamHeaderBytes];
  expect<double>(
      src.read_bytes(header, sizeof header) ? korva::ReadStatus::Ok : korva::ReadStatus::End, src,
      "the header", label);
  expect<double>(src.read_f64s(a) ? korva::ReadStatus::Ok : korva::ReadStatus::End, src,
                 "the values", label);
}

// Integer arrays have no header record on the byte stream.
void read_stream(korva::Unit& src, std::span<std::int32_t> a, const std::string& label) {
  expect<std::int32_t>(src.read_i32s(a) ? korva::ReadStatus::Ok : korva::ReadStatus::End, src,
                       "the values", label);
}

// Each row is a separate read that starts the format afresh, and an error can name the row it
// happened in.
template <class T>
void read_rows(korva::Unit& src, const korva::Format& fmt, std::span<T> a, int rows, int columns,
               const std::string& label) {
  const auto width = static_cast<std::size_t>(columns);
  for (int i = 0; i < rows; ++i) {
    const korva::ReadTarget row[1] = {a.subspan(static_cast<std::size_t>(i) * width, width)};
    expect<T>(korva::read_formatted(src, fmt, row), src, "row " + std::to_string(i + 1), label);
  }
}

// Zone numbers of a real array are truncated; anything outside 0..zones stops the run.
template <class T>
void apply_zones(std::span<T> a, std::span<const T> zone_values, int zones, int columns,
                 const std::string& label, Console& console) {
  for (std::size_t n = 0; n < a.size(); ++n) {
    const T read = a[n];
    const double zone = std::trunc(static_cast<double>(read));
    // Written as a negated range test so that a NaN, which fails both comparisons, is rejected
    // too. Truncation comes first: 2.9 selects zone 2, and -0.5 becomes zero and is accepted.
    if (!(zone >= 0.0 && zone <= static_cast<double>(std::max(zones, 0)))) {
      const auto col = static_cast<int>(n % static_cast<std::size_t>(columns)) + 1;
      const auto row = static_cast<int>(n / static_cast<std::size_t>(columns)) + 1;
      UTL_STOP(console.out, "ERROR: ZONE NUMBER " + value_text(read) + " IN ROW " +
                                std::to_string(row) + ", COLUMN " + std::to_string(col) +
                                " OF ARRAY \"" + trimmed(label) + "\" IS OUTSIDE 0 TO " +
                                std::to_string(std::max(zones, 0)));
    }
    const auto z = static_cast<std::size_t>(zone);
    // Zone 0 means the value zero and has no table entry, so zone 1 is found at index 0. The range
    // test above keeps the index within the zones that were read.
    a[n] = z == 0 ? T(0) : zone_values[z - 1];
  }
}

void scale(std::span<double> a, double multiplier) {
  for (double& v : a) v *= multiplier;
}

// Integer products wrap as the 4-byte arithmetic of the stored files would, without overflow.
void scale(std::span<std::int32_t> a, std::int32_t multiplier) {
  // The product is formed in 64 bits and then narrowed: 50000 * 50000 = 2500000000 is stored as
  // -1794967296.
  for (std::int32_t& v : a)
    v = static_cast<std::int32_t>(static_cast<std::int64_t>(v) *
                                  static_cast<std::int64_t>(multiplier));
}

// The zero layer suppresses the printer's own heading, since echo_heading has already written one.
// Rows and columns change places here, because the printers take columns first.
void print(korva::UnitTable& units, std::span<const double> a, const std::string& label, int rows,
           int columns, int code, int listing_unit) {
  UTL_PRINT_REAL_ARRAY(units, a, label, 0, 0, 0, columns, rows, 0, code, listing_unit);
}

void print(korva::UnitTable& units, std::span<const std::int32_t> a, const std::string& label,
           int rows, int columns, int code, int listing_unit) {
  UTL_PRINT_INT_ARRAY(units, a, label, 0, 0, 0, columns, rows, 0, code, listing_unit);
}

std::string constant_text(double v) {
  return korva::fmt_g(v, 15, 7);
}
std::string constant_text(std::int32_t v) {
  return korva::fmt_i(v, 15);
}

template <class T>
void read_array(korva::UnitTable& units, Console& console, std::span<T> array,
                std::string_view label_text, int rows, int columns, int layer, int input_unit,
                int listing_unit) {
  // Zero or negative dimensions give an empty array, yet the control record is still read, so the
  // input stays in step.
  const std::size_t count = rows > 0 && columns > 0
                                ? static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns)
                                : 0;
  if (array.size() < count)
    throw std::invalid_argument(std::string(Traits<T>::name) +
                                ": the array holds fewer values than rows x columns");
  // Elements beyond rows x columns are never touched, even when the caller's array is larger.
  const std::span<T> a = array.first(count);
  const std::string label = padded(label_text, kLabelWidth);
  korva::Unit& in = units.get(input_unit);
  korva::Unit& lst = units.get(listing_unit);

  // Control record: read code, multiplier (or constant), row format, print code.
  static const korva::Format control = *korva::Format::parse(Traits<T>::control);
  std::int32_t code = 0;
  T multiplier = 0;
  std::string format(kFormatWidth, ' ');
  std::int32_t print_code = 0;
  const korva::ReadTarget fields[4] = {&code, &multiplier, &format, &print_code};
  expect<T>(korva::read_formatted(in, control, fields), in,
            "control record (IREAD CNSTNT FMTIN IPRN, fields I10 " +
                std::string(std::is_same_v<T, double> ? "F10.0" : "I10") + " A20 I10)",
            label);
  // Brings the text to exactly 20 characters, which the heading's underline counts on.
  format = padded(format, kFormatWidth);

  // Code 0 makes the second field the value of the whole array. It returns before scaling, which
  // would square the constant, and before printing, so the print code has no effect here.
  if (code == 0) {
    std::fill(a.begin(), a.end(), multiplier);
    check_finite(a, columns, layer, in, label);
    std::string line = std::string(39, ' ') + label + " =" + constant_text(multiplier);
    if (layer > 0) line += " FOR LAYER" + korva::fmt_i(layer, 3);
    lst.write_record(line);
    return;
  }

  int unit = input_unit;
  // Codes 100 to 103 take the data from the input unit, right after the control record. Otherwise
  // the magnitude is the unit number and a negative sign means a byte stream: 25 reads text on
  // unit 25, -31 reads bytes on unit 31.
  if (code < 100 || code > 103) {
    unit = std::abs(code);
    // A unit that is already open is not reopened, so successive arrays can be read one after
    // another from the same unit.
    if (!units.is_open(unit)) {
      std::string name(50, ' ');
      UTL_OPEN_FILE(units, console, code, 1, name, 0, "");
    }
  }
  korva::Unit& src = units.get(unit);
  // A text unit read as a byte stream (or the reverse) would yield garbage values.
  const bool stream = code < 0;
  if (stream != (src.form() == korva::FileForm::Stream))
    throw korva::FatalIo{korva::kIoBadData,
                         std::string(stream ? "byte-stream read on a formatted unit"
                                            : "formatted read on a byte-stream unit") +
                             " for array \"" + trimmed(label) + "\", unit " + std::to_string(unit) +
                             ", file " + src.path()};

  if (code == 103) {
    echo_heading(lst, Source::Free, label, layer, unit, format);
    // The whole array is one read target here, so unlike the row form nothing in the call marks
    // where a grid row ends.
    const korva::ReadTarget values[1] = {a};
    expect<T>(korva::read_list(src, values), src, "the free-format values", label);
  } else if (code == 102) {
    echo_heading(lst, Source::Zonal, label, layer, unit, format);
    std::int32_t zones = 0;
    const korva::ReadTarget count_target[1] = {&zones};
    expect<T>(korva::read_list(src, count_target), src, "the number of zones", label);
    // Must come before the table is used: first() below needs a count no larger than the table,
    // and a larger one would be undefined behaviour.
    if (zones > NZMAX) {
      if constexpr (std::is_same_v<T, std::int32_t>) console.out << '\n';
      console.out << " ERROR: MAXIMUM NUMBER OF ZONES EXCEEDED\n";
      UTL_STOP(console.out, "INCREASE DIMENSION OF [NZMAX] IN SUBROUTINE [" +
                                std::string(Traits<T>::name) + "]");
    }
    std::array<T, NZMAX> zone_values{};
    // A count of zero or less gives an empty target, and then zone 0 is the one number that
    // apply_zones accepts.
    const korva::ReadTarget zone_target[1] = {
        std::span<T>(zone_values).first(static_cast<std::size_t>(std::max(zones, 0)))};
    expect<T>(korva::read_list(src, zone_target), src, "the zone values", label);
    // The array first receives the zone numbers themselves, read with the row format, and
    // apply_zones then replaces them in place.
    read_rows(src, row_format(format, label, console), a, rows, columns, label);
    apply_zones<T>(a, zone_values, zones, columns, label, console);
  } else if (code == 101) {
    echo_heading(lst, Source::Block, label, layer, unit, format);
    std::int32_t blocks = 0;
    const korva::ReadTarget count_target[1] = {&blocks};
    expect<T>(korva::read_list(src, count_target), src, "the number of blocks", label);
    // Blocks apply in input order, so where two overlap the later one wins. Cells that no block
    // covers keep what the caller's array held.
    for (std::int32_t b = 1; b <= blocks; ++b) {
      std::int32_t i1 = 0, i2 = 0, j1 = 0, j2 = 0;
      T value = 0;
      const korva::ReadTarget block[5] = {&i1, &i2, &j1, &j2, &value};
      expect<T>(korva::read_list(src, block), src, "block " + std::to_string(b), label);
      // All four limits are tested before any cell is written, because the index below has no
      // check of its own.
      const auto inside = [](std::int32_t v, int n) { return v >= 1 && v <= n; };
      if (!inside(i1, rows) || !inside(i2, rows) || !inside(j1, columns) || !inside(j2, columns))
        UTL_STOP(console.out, "ERROR: BLOCK " + std::to_string(b) + " OF ARRAY \"" +
                                  trimmed(label) + "\" (ROWS " + std::to_string(i1) + " TO " +
                                  std::to_string(i2) + ", COLUMNS " + std::to_string(j1) + " TO " +
                                  std::to_string(j2) + ") IS OUTSIDE THE GRID OF " +
                                  std::to_string(rows) + " ROWS AND " + std::to_string(columns) +
                                  " COLUMNS");
      // Limits are inclusive and start at 1: rows 2 to 3 of column 4, with 10 columns, set indices
      // 13 and 23. A first limit above the last sets nothing.
      for (std::int32_t i = i1; i <= i2; ++i)
        for (std::int32_t j = j1; j <= j2; ++j)
          a[static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(columns) +
            static_cast<std::size_t>(j - 1)] = value;
    }
  } else if (code < 0) {
    echo_heading(lst, Source::Stream, label, layer, unit, format);
    read_stream(src, a, label);
  } else {
    // Reached by code 100 and by positive unit numbers, which differ just in the unit being read.
    echo_heading(lst, Source::Formatted, label, layer, unit, format);
    read_rows(src, row_format(format, label, console), a, rows, columns, label);
  }

  // A zero multiplier means no scaling, not an array of zeros. With zones the factor applies to
  // the looked-up values: zone value 5 with multiplier 2 gives 10.
  if (multiplier != 0) scale(a, multiplier);
  // Checking after scaling also catches a finite value that the multiplier pushed to infinity.
  check_finite(a, columns, layer, code == 0 ? in : src, label);
  // A negative print code turns the printout off, while 0 prints in the printer's default layout.
  if (print_code >= 0) print(units, a, label, rows, columns, print_code, listing_unit);
}

}  // namespace

// The element type of the span selects the real form of read_array. An array shorter than rows x
// columns throws before any input is consumed.
void RARRAY(korva::UnitTable& units, Console& console, std::span<double> array,
            std::string_view label, int rows, int columns, int layer, int input_unit,
            int listing_unit) {
  read_array(units, console, array, label, rows, columns, layer, input_unit, listing_unit);
}

// The integer form differs in its I10 multiplier, in products that wrap, and in byte streams
// without a header.
void IARRAY(korva::UnitTable& units, Console& console, std::span<std::int32_t> array,
            std::string_view label, int rows, int columns, int layer, int input_unit,
            int listing_unit) {
  read_array(units, console, array, label, rows, columns, layer, input_unit, listing_unit);
}

}  // namespace quorax
