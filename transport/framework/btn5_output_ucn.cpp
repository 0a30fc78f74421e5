// The byte-stream concentration files: the writer of the output stage and the reader
// that the dump tool and the tests share, so both sides hold one layout.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "transport/framework/btn5.h"
#include "transport/framework/transport_run.h"

namespace quorax {

namespace {

constexpr char kLabel[] = "CONCENTRATION   ";  // 16 characters, in both files
constexpr std::size_t kLabelBytes = 16;

void put_u32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}
void put_i32(unsigned char* p, std::int32_t v) {
  put_u32(p, static_cast<std::uint32_t>(v));
}
void put_f32(unsigned char* p, float v) {
  put_u32(p, std::bit_cast<std::uint32_t>(v));
}

std::uint32_t get_u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::int32_t get_i32(const unsigned char* p) {
  return static_cast<std::int32_t>(get_u32(p));
}

// A layer larger than this cannot come from a grid whose work arrays use 4-byte indices.
constexpr std::int64_t kMaxLayerValues = INT32_MAX / 6;
constexpr std::size_t kChunk = 1 << 16;

}  // namespace

// Header and single-precision values of every layer of grid, one record per layer.
void write_ucn_layers(TransportRun& run, korva::Unit& unit, std::span<const double> grid) {
  const Dimensions& d = run.dims;
  const DriverState& st = run.state;
  const std::size_t layer =
      static_cast<std::size_t>(d.N_COLUMNS) * static_cast<std::size_t>(d.N_ROWS);
  std::vector<unsigned char>& buf = run.budget.layer_bytes;
  if (buf.size() != kUcnHeaderBytes + 4 * layer) buf.assign(kUcnHeaderBytes + 4 * layer, 0);
  unsigned char* p = buf.data();
  put_i32(p + 0, st.TRANSPORT_STEP);
  put_i32(p + 4, st.FLOW_STEP);
  put_i32(p + 8, st.PERIOD);
  put_f32(p + 12, static_cast<float>(st.TRANSPORT_TIME));
  std::memcpy(p + 16, kLabel, kLabelBytes);
  put_i32(p + 32, d.N_COLUMNS);
  put_i32(p + 36, d.N_ROWS);
  for (int k = 1; k <= d.N_LAYERS; ++k) {
    put_i32(p + 40, k);
    const auto values = grid.subspan(static_cast<std::size_t>(k - 1) * layer, layer);
    unsigned char* v = p + kUcnHeaderBytes;
    for (std::size_t n = 0; n < layer; ++n, v += 4) put_f32(v, static_cast<float>(values[n]));
    unit.write_bytes(buf.data(), buf.size());
  }
}

UcnReadStatus read_ucn_record(korva::Unit& unit, UcnRecord& record) {
  if (unit.at_end()) return UcnReadStatus::End;
  unsigned char h[kUcnHeaderBytes];
  if (!unit.read_bytes(h, sizeof h)) return UcnReadStatus::Truncated;
  record.TRANSPORT_STEP = get_i32(h + 0);
  record.FLOW_STEP = get_i32(h + 4);
  record.PERIOD = get_i32(h + 8);
  record.TIME = std::bit_cast<float>(get_u32(h + 12));
  record.LABEL.assign(reinterpret_cast<const char*>(h + 16), kLabelBytes);
  record.N_COLUMNS = get_i32(h + 32);
  record.N_ROWS = get_i32(h + 36);
  record.LAYER = get_i32(h + 40);
  record.values.clear();
  if (record.N_COLUMNS < 1 || record.N_ROWS < 1 ||
      static_cast<std::int64_t>(record.N_COLUMNS) * record.N_ROWS > kMaxLayerValues) {
    return UcnReadStatus::BadHeader;
  }
  // Read in pieces so that a damaged header cannot ask for memory the file does not hold.
  const auto count =
      static_cast<std::size_t>(record.N_COLUMNS) * static_cast<std::size_t>(record.N_ROWS);
  unsigned char bytes[4 * 1024];
  while (record.values.size() < count) {
    const std::size_t n = std::min({count - record.values.size(), kChunk, sizeof bytes / 4});
    if (!unit.read_bytes(bytes, 4 * n)) return UcnReadStatus::Truncated;
    for (std::size_t i = 0; i < n; ++i)
      record.values.push_back(std::bit_cast<float>(get_u32(bytes + 4 * i)));
  }
  return UcnReadStatus::Ok;
}

}  // namespace quorax
