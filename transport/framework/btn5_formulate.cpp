// The storage term opens the implicit system of a component: right-hand side every
// outer iteration, diagonal and stencil offsets whenever the matrix is rebuilt.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "transport/framework/btn5.h"
#include "transport/framework/transport_run.h"

namespace quorax {

namespace {

void set_stencil_offsets(std::array<std::int32_t, 19>& offsets, int N_COLUMNS, int N_ROWS) {
  const std::int32_t nc = N_COLUMNS;
  const std::int32_t nrc = N_COLUMNS * N_ROWS;
  offsets = {0,         -nrc,     nrc,      -nc,      nc,       -1,      1,
             -nc - nrc, -nrc - 1, -nrc + 1, nc - nrc, nrc - nc, nrc - 1, nrc + 1,
             nrc + nc,  -nc - 1,  -nc + 1,  nc - 1,   nc + 1};
}

}  // namespace

void BTN5_FORMULATE(TransportRun& run) {
  const Dimensions& d = run.dims;
  const DriverState& st = run.state;
  const int icomp = st.ICOMP;
  const int nc = d.N_COLUMNS, nr = d.N_ROWS, nl = d.N_LAYERS;
  const auto nodes = static_cast<std::size_t>(d.NODES);

  const auto boundary = run.ix_component(run.btn.CELL_BOUNDARY, icomp);
  // After an explicit advection step the storage term starts from its result. Immobile
  // components are never advected, so their CONC_ADVECTED is stale: they start from
  // their own concentration of the step whatever the scheme.
  const auto source = run.x_component(run.storage_source(icomp), icomp);
  const auto retardation = run.x_component(run.btn.RETARDATION, icomp);
  const auto porosity = run.x(run.btn.POROSITY);
  const auto delr = run.x(run.btn.DELR);
  const auto delc = run.x(run.btn.DELC);
  const auto thickness = run.x(run.btn.SAT_THICKNESS);
  const auto matrix = run.x(run.gcg.IMPLICIT_MATRIX);
  const auto rhs = run.x(run.gcg.IMPLICIT_RHS);
  const std::size_t width = run.gcg.CROSS_TERMS > 0 ? 19 : 7;
  if (boundary.size() < nodes || source.size() < nodes || retardation.size() < nodes ||
      porosity.size() < nodes || thickness.size() < nodes || rhs.size() < nodes ||
      matrix.size() < width * nodes)
    return;  // an empty grid or a run without the solver's arrays
  const double dt = st.TRANSPORT_STEP_LENGTH;

  for (int k = 0; k < nl; ++k)
    for (int i = 0; i < nr; ++i)
      for (int j = 0; j < nc; ++j) {
        const std::size_t n = (static_cast<std::size_t>(k) * nr + i) * nc + j;
        if (boundary[n] > 0) {
          rhs[n] =
              -(source[n] * retardation[n] / dt * porosity[n] * delr[j] * delc[i]) * thickness[n];
        } else {
          rhs[n] = -source[n];
        }
      }

  if ((st.REBUILD_MATRIX & 1) == 0) return;
  std::fill(matrix.begin(), matrix.begin() + static_cast<std::ptrdiff_t>(width * nodes), 0.0);
  for (int k = 0; k < nl; ++k)
    for (int i = 0; i < nr; ++i)
      for (int j = 0; j < nc; ++j) {
        const std::size_t n = (static_cast<std::size_t>(k) * nr + i) * nc + j;
        matrix[n] = boundary[n] > 0
                        ? -(retardation[n] / dt * porosity[n] * delr[j] * delc[i] * thickness[n])
                        : -1.0;
      }
  set_stencil_offsets(run.gcg.STENCIL_OFFSETS, nc, nr);
}

}  // namespace quorax
