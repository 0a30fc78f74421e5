/*
 * Writes one grid layer as text records on a listing unit. Both array printers turn their print
 * code into a layout, then hand the values, a number formatter and the sign of the code to one
 * shared routine. That routine checks the array size, writes the optional heading, and for each
 * block of columns writes the column numbers and then the rows. Nothing is kept between calls; the
 * column header looks up the same unit by its number, so its records fall in sequence with those
 * of the caller.
 */
#include "transport/framework/utl_array_print.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/fortran_format.h"

namespace quorax {

namespace {

// Column numbers and the line of periods are cut to this many positions, not counting the blank
// that starts the record.
constexpr int kLineWidth = 130;

// How one value is written: general form with a leading digit (w, d) or fixed (w, d).
struct Layout {
  int per_line;
  bool general;
  int w;
  int d;
};

// Codes 3 to 6 give one to four decimals in 7 characters, codes 7 to 11 none to four in 5. Code 5,
// for example, prints 15 values a line with 3 decimals.
Layout real_layout(int magnitude) {
  switch (magnitude) {
    case 1:
      return {11, true, 10, 3};
    case 2:
      return {9, true, 13, 6};
    case 3:
    case 4:
    case 5:
    case 6:
      return {15, false, 7, magnitude - 2};
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
      return {20, false, 5, magnitude - 7};
    default:
      return {10, true, 11, 4};
  }
}

struct IntLayout {
  int per_line;
  int w;
};

// The default field of 11 characters holds the longest 32-bit value, -2147483648, with its sign.
IntLayout int_layout(int magnitude) {
  switch (magnitude) {
    case 1:
      return {60, 1};
    case 2:
      return {40, 2};
    case 3:
      return {30, 3};
    case 4:
      return {25, 4};
    case 5:
      return {20, 5};
    default:
      return {10, 11};
  }
}

std::string label_text(std::string_view label) {
  std::string s(label.substr(0, 16));
  s.resize(16, ' ');
  return s;
}

void write_heading(korva::Unit& out, std::string_view label, int transport_step, int flow_step,
                   int period, int layer) {
  if (layer <= 0) return;
  out.write_record("");
  if (transport_step > 0) {
    out.write_record(std::string(21, ' ') + label_text(label) + " IN LAYER" +
                     korva::fmt_i(layer, 3) + " AT END OF TRANSPORT STEP" +
                     korva::fmt_i(transport_step, 5) + ", TIME STEP" + korva::fmt_i(flow_step, 3) +
                     ", STRESS PERIOD" + korva::fmt_i(period, 3));
    // The dashes match the text above: 16 for the label, 9 + 3 for the layer, 25 + 5, 11 + 3 and
    // 15 + 3 for the steps and period make 90. New wording or field widths need a new count.
    out.write_record(std::string(21, ' ') + std::string(90, '-'));
  } else {
    out.write_record(std::string(35, ' ') + label_text(label) + " IN LAYER" +
                     korva::fmt_i(layer, 3) + " FOR TIME STEP" + korva::fmt_i(flow_step, 3) +
                     ", STRESS PERIOD" + korva::fmt_i(period, 3));
    out.write_record(std::string(35, ' ') + std::string(63, '-'));
  }
}

// Zero or negative dimensions pass, because no value is read then. The product is taken in size_t
// so that a large grid does not overflow int.
void check_size(std::size_t size, int columns, int rows) {
  if (columns > 0 && rows > 0 &&
      size < static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows))
    throw std::invalid_argument("array printer: the array holds fewer values than columns x rows");
}

// Shared by both printers: blocks (one, or vertical strips of per_line columns), each
// with its column heading, then per row a first line and, when wrapped, continuations.
template <class T, class Edit>
void print_layer(korva::UnitTable& units, std::span<const T> array, std::string_view label,
                 int transport_step, int flow_step, int period, int columns, int rows, int layer,
                 bool strips, int per_line, int offset, int listing_unit, Edit edit) {
  check_size(array.size(), columns, rows);
  korva::Unit& out = units.get(listing_unit);
  write_heading(out, label, transport_step, flow_step, period, layer);

  // Room for one value, a blank plus its field: 129 / 10 = 12 for 11-character values. A new
  // layout must keep 129 / per_line equal to w + 1, or the column numbers drift away from the
  // values.
  const int width = 129 / per_line;
  const bool split = strips && columns > per_line;
  // With 25 columns and 10 to a line, strips give blocks 1-10, 11-20 and 21-25, the wrapped form
  // one block 1-25. The lower limit of 1 keeps the loop step above zero when there are no columns.
  const int block = split ? per_line : std::max(columns, 1);
  std::string line;
  for (int first = 1; first <= std::max(columns, 1); first += block) {
    const int last = std::min(columns, first + block - 1);
    UTL_PRINT_COLUMN_HEADER(units, first, last, offset, per_line, width, listing_unit);
    for (int row = 1; row <= rows; ++row) {
      const std::size_t base =
          static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(columns);
      line = ' ' + korva::fmt_i(row, 3) + ' ';
      int on_line = 0;
      for (int col = first; col <= last; ++col) {
        // Testing before a value is added keeps a row that exactly fills its line from leaving an
        // empty line behind. The five blanks stand in for the row number.
        if (on_line == per_line) {
          out.write_record(line);
          line.assign(5, ' ');
          on_line = 0;
        }
        line += ' ';
        line += edit(array[base + static_cast<std::size_t>(col - 1)]);
        ++on_line;
      }
      out.write_record(line);
    }
  }
}

}  // namespace

void UTL_PRINT_COLUMN_HEADER(korva::UnitTable& units, int first, int last, int offset, int per_line,
                             int width, int listing_unit) {
  korva::Unit& out = units.get(listing_unit);
  out.write_record(" ");
  const int count = std::max(last - first + 1, 0);
  const int shown = std::min(count, std::max(per_line, 1));
  // When the numbers would not fit, they are left out and the line of periods is still written.
  if (offset + width * shown <= kLineWidth && per_line > 0) {
    for (int start = first; start <= last; start += per_line) {
      std::string positions(kLineWidth, ' ');
      const int end = std::min(last, start + per_line - 1);
      int used = 0;
      for (int number = start, k = 1; number <= end; ++number, ++k) {
        const int at = offset + k * width;  // 1-based position of the units digit
        // Only three digit positions exist; a larger number is shown as asterisks.
        const bool fits = number >= 0 && number < 1000;
        const int digits = !fits ? 3 : number >= 100 ? 3 : number >= 10 ? 2 : 1;
        int rest = number;
        // Digits go in from right to left: 127 with at = 36 puts 7 at 36, 2 at 35 and 1 at 34.
        for (int i = 0; i < digits; ++i) {
          const int p = at - i;
          if (p >= 1 && p <= kLineWidth)
            positions[static_cast<std::size_t>(p - 1)] =
                fits ? static_cast<char>('0' + rest % 10) : '*';
          rest /= 10;
        }
        used = std::min(at, kLineWidth);
      }
      out.write_record(' ' + positions.substr(0, static_cast<std::size_t>(used)));
    }
  }
  const int periods = std::min(kLineWidth, offset + width * shown + 5);
  out.write_record(' ' + std::string(static_cast<std::size_t>(std::max(periods, 0)), '.'));
}

void UTL_PRINT_REAL_ARRAY(korva::UnitTable& units, std::span<const double> array,
                          std::string_view label, int transport_step, int flow_step, int period,
                          int columns, int rows, int layer, int print_code, int listing_unit) {
  // Clamping keeps the sign, so -20 becomes -12 and still prints strips.
  int code = std::clamp(print_code, -12, 12);
  if (code == 0) code = 12;
  const Layout lay = real_layout(std::abs(code));
  const int offset = lay.per_line > 12 ? 3 : 0;
  print_layer(units, array, label, transport_step, flow_step, period, columns, rows, layer,
              code < 0, lay.per_line, offset, listing_unit, [&lay](double v) {
                return lay.general ? korva::fmt_g(v, lay.w, lay.d, 1)
                                   : korva::fmt_f(v, lay.w, lay.d);
              });
}

void UTL_PRINT_INT_ARRAY(korva::UnitTable& units, std::span<const std::int32_t> array,
                         std::string_view label, int transport_step, int flow_step, int period,
                         int columns, int rows, int layer, int print_code, int listing_unit) {
  const int code = print_code > 5 || print_code < -5 ? 0 : print_code;
  const IntLayout lay = int_layout(std::abs(code));
  // Offset 4 and the blank that starts the header record equal the five characters before a row's
  // first value, so column numbers end above the last digit of their values.
  print_layer(units, array, label, transport_step, flow_step, period, columns, rows, layer,
              code < 0, lay.per_line, 4, listing_unit,
              [&lay](std::int32_t v) { return korva::fmt_i(v, lay.w); });
}

}  // namespace quorax
