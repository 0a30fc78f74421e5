// GCG5: preconditioned generalized conjugate-gradient solver of the implicit transport
// equation of one component. Stage functions take explicit arguments; the driver passes
// the slices it reserved through GCG5_ALLOCATE.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <span>

#include "platform/units.h"

namespace quorax {

// Start indices in X (and, for the change locations, in IX) of the package's arrays.
struct Gcg5Starts {
  int IMPLICIT_MATRIX = 0;
  int MIC_FACTOR = 0;  // zero-length unless the preconditioner is MIC
  int WORK_VECTORS = 0;
  int MAX_CHANGES = 0;
  int MAX_CHANGE_LOCATIONS = 0;  // in IX
  int IMPLICIT_RHS = 0;
};

// Lengths of the arrays GCG5_ALLOCATE reserves, for the driver's views.
struct Gcg5Lengths {
  long long IMPLICIT_MATRIX = 0;
  long long MIC_FACTOR = 0;
  long long WORK_VECTORS = 0;
  long long MAX_CHANGES = 0;
  long long MAX_CHANGE_LOCATIONS = 0;
  long long IMPLICIT_RHS = 0;
};
Gcg5Lengths gcg5_lengths(int N_COLUMNS, int N_ROWS, int N_LAYERS, int MAX_OUTER_ITERATIONS,
                         int MAX_INNER_ITERATIONS, int PRECONDITIONER_TYPE, int CROSS_TERMS);

// Reads record 1 of the solver input, echoes it, checks it, applies the one-dimensional
// test to CROSS_TERMS and reserves the arrays from NEXT_X / NEXT_IX.
void GCG5_ALLOCATE(korva::UnitTable& units, int solver_unit, korva::Unit& listing,
                   std::ostream& screen, int& NEXT_X, int& NEXT_IX, int N_COLUMNS, int N_ROWS,
                   int N_LAYERS, int& MAX_OUTER_ITERATIONS, int& MAX_INNER_ITERATIONS,
                   int& CROSS_TERMS, int& PRECONDITIONER_TYPE, Gcg5Starts& starts);

// Reads record 2 and echoes every solver setting.
void GCG5_READ_PARAMETERS(korva::UnitTable& units, int solver_unit, korva::Unit& listing,
                          int MAX_OUTER_ITERATIONS, int MAX_INNER_ITERATIONS,
                          int PRECONDITIONER_TYPE, double& RELAXATION_FACTOR,
                          double& CLOSURE_CRITERION, int& CHANGE_PRINT_INTERVAL);

// Settings read by the two input stages. RELAXATION_FACTOR becomes 1 for good once the
// MIC preconditioner has run.
struct Gcg5Settings {
  int MAX_OUTER_ITERATIONS = 1;
  int MAX_INNER_ITERATIONS = 1;
  int PRECONDITIONER_TYPE = 1;
  int CROSS_TERMS = 0;
  double RELAXATION_FACTOR = 1.0;
  double CLOSURE_CRITERION = 1e-6;
  int CHANGE_PRINT_INTERVAL = 999;
};

// One outer iteration: what the driver passes in and what comes back.
struct Gcg5Call {
  int N_COLUMNS = 1;
  int N_ROWS = 1;
  int N_LAYERS = 1;
  int OUTER_ITERATION = 1;
  int INNER_ITERATION_TOTAL = 0;  // in/out: restarts at outer iteration 1
  int TRANSPORT_STEP = 1;
  int FLOW_STEP = 1;
  int PERIOD = 1;
  double TRANSPORT_TIME = 0.0;
  double FLOW_STEP_END = 0.0;
  bool REBUILD_MATRIX = true;
  int MATRIX_SYMMETRIC = 1;
  double INACTIVE_CONC = 0.0;
  int CONVERGED = 0;       // out
  bool BREAKDOWN = false;  // out: the iteration stopped on a zero pivot or a zero product
  bool DIVERGED = false;   // out: stopped on a residual that grew, or stalled above closure
  // in/out: whether the nonsymmetric iteration may judge its shadow (-1 not known yet);
  // it depends on the matrix and the factor alone, so the caller keeps it between calls
  // and it is found again whenever the matrix is rebuilt.
  int SHADOW_JUDGED = -1;
  // in/out, the same way: whether the masked seven-point matrix is symmetric to the last
  // bit (-1 not known yet), so that its products can read the upper coefficients from the
  // lower ones.
  int SYMMETRIC_BITS = -1;
};

// The solver's views. With REBUILD_MATRIX the solver factors IMPLICIT_MATRIX and then masks
// it (GCG5_MASK_MATRIX) in place; a call without it expects the matrix and the factor the
// last rebuilding call left. Lengths: NODES for CELL_BOUNDARY, CONC and IMPLICIT_RHS; NODES x W
// for IMPLICIT_MATRIX (and MIC_FACTOR with the MIC preconditioner); 7 x NODES for WORK;
// MAX_OUTER x MAX_INNER for MAX_CHANGES and three times that for MAX_CHANGE_LOCATIONS.
struct Gcg5Arrays {
  std::span<const std::int32_t> STENCIL_OFFSETS;  // 19 entries
  std::span<const std::int32_t> CELL_BOUNDARY;
  std::span<double> IMPLICIT_MATRIX;
  std::span<double> CONC;
  std::span<double> IMPLICIT_RHS;
  std::span<double> MIC_FACTOR;
  std::span<double> WORK;
  std::span<double> MAX_CHANGES;
  std::span<std::int32_t> MAX_CHANGE_LOCATIONS;  // layer, row, column per inner iteration
};

void GCG5_SOLVE(korva::Unit& listing, std::ostream& screen, Gcg5Settings& settings, Gcg5Call& call,
                const Gcg5Arrays& arrays);

// y := A x over the active neighbours (CELL_BOUNDARY not 0), every row.
void GCG5_MATRIX_PRODUCT(int NODES, int CROSS_TERMS, std::span<const std::int32_t> offsets,
                         std::span<const std::int32_t> CELL_BOUNDARY, std::span<const double> A,
                         std::span<const double> x, std::span<double> y);
// y := A^T x, written only into active nodes.
void GCG5_MATRIX_PRODUCT_TRANSPOSE(int NODES, int CROSS_TERMS,
                                   std::span<const std::int32_t> offsets,
                                   std::span<const std::int32_t> CELL_BOUNDARY,
                                   std::span<const double> A, std::span<const double> x,
                                   std::span<double> y);
// Zeroes the coefficients whose neighbour is inactive (CELL_BOUNDARY 0) or outside the
// arrays, so that the products need no test per term.
void GCG5_MASK_MATRIX(int NODES, int CROSS_TERMS, std::span<const std::int32_t> offsets,
                      std::span<const std::int32_t> CELL_BOUNDARY, std::span<double> A);
// y := A x and y := A^T x of a masked matrix, one pass over the rows: the same values as
// the products above for finite x.
void GCG5_MASKED_PRODUCT(int NODES, int CROSS_TERMS, std::span<const std::int32_t> offsets,
                         std::span<const double> A, std::span<const double> x, std::span<double> y);
void GCG5_MASKED_PRODUCT_TRANSPOSE(int NODES, int CROSS_TERMS,
                                   std::span<const std::int32_t> offsets, std::span<const double> A,
                                   std::span<const double> x, std::span<double> y);
// Whether every upper coefficient of a masked seven-point matrix has the bits of the lower
// coefficient of the neighbour it points at (false for the 19-point stencil).
bool GCG5_MASKED_SYMMETRIC(int NODES, int CROSS_TERMS, std::span<const std::int32_t> offsets,
                           std::span<const double> A);
// GCG5_MASKED_PRODUCT of such a matrix, the rows with every neighbour inside the arrays
// reading the upper coefficients from the lower ones: the same values, four coefficient
// streams instead of seven.
void GCG5_MASKED_PRODUCT_SYMMETRIC(int NODES, std::span<const std::int32_t> offsets,
                                   std::span<const double> A, std::span<const double> x,
                                   std::span<double> y);
// y := M^-1 x (type 1 Jacobi, 2 SSOR on A, 3 MIC with the factor as M); y must not alias x.
void GCG5_PRECONDITION(int NODES, int PRECONDITIONER_TYPE, double& RELAXATION_FACTOR,
                       int CROSS_TERMS, std::span<const std::int32_t> offsets,
                       std::span<const double> M, std::span<const double> x, std::span<double> y);
// y := M^-T x.
void GCG5_PRECONDITION_TRANSPOSE(int NODES, int PRECONDITIONER_TYPE, double& RELAXATION_FACTOR,
                                 int CROSS_TERMS, std::span<const std::int32_t> offsets,
                                 std::span<const double> M, std::span<const double> x,
                                 std::span<double> y);
// Modified incomplete Cholesky factor F of A, laid out like A.
void GCG5_MIC_FACTOR(int NODES, int CROSS_TERMS, std::span<const std::int32_t> offsets,
                     std::span<const double> A, std::span<double> F);

// The table of the largest change of every inner iteration so far.
void GCG5_PRINT_MAX_CHANGES(std::span<const double> max_changes,
                            std::span<const std::int32_t> locations, int INNER_ITERATION_TOTAL,
                            int MAX_OUTER_ITERATIONS, int MAX_INNER_ITERATIONS,
                            korva::Unit& listing);

}  // namespace quorax
