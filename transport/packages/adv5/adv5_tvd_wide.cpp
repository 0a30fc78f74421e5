// The TVD sweep four cells of a row at a time, for processors with 256-bit vectors. This
// unit alone is compiled for them; the caller checks the processor before it calls.
#include "transport/packages/adv5/adv5_tvd_sweep.h"

namespace quorax::adv5_tvd_detail {

#if defined(__AVX2__)
typedef double Lanes4 __attribute__((vector_size(32)));

bool tvd_sweep_wide(const Sweep& s, const SweepOut& o) {
  tvd_sweep<Lanes4>(s, o);
  return true;
}
#else
bool tvd_sweep_wide(const Sweep&, const SweepOut&) {
  return false;
}
#endif

}  // namespace quorax::adv5_tvd_detail
