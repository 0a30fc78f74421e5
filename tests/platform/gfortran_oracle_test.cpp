// The Fortran runtime as a second opinion: a small program writes a table of values
// through edit descriptors and reads tables of formatted and list-directed inputs; our
// platform must produce the same text, the same values and the same outcomes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fortran_format.h"
#include "platform/list_read.h"

namespace korva {
namespace {

// The first loop answers each line of write_cases.txt, laid out as kind, format, count and values,
// with the formatted records followed by a line "@@". The second answers each line of
// list_cases.txt with one line: a status of 0 for success, -1 for end and 1 for error, then the
// values. Reals are written as the 16 hex digits of their bits, so that no decimal rounding hides
// a difference. A case must fit the 300 characters of line and the 20 elements of x or n.
const char* kProgram = R"(program oracle
  implicit none
  character(len=300) :: line, fmt
  real(8) :: x(20), d(5)
  integer(8) :: n(20)
  integer :: iv(3), p, q, ios, k, cnt
  logical :: lv(3)
  character(len=20) :: sv(2)
  open(10, file='write_cases.txt', status='old')
  do
    read(10, '(A)', iostat=ios) line
    if (ios /= 0) exit
    p = index(line, '|')
    q = index(line(p+1:), '|') + p
    fmt = line(3:p-1)
    read(line(p+1:q-1), *) cnt
    if (line(1:1) == 'R') then
      read(line(q+1:), *) x(1:cnt)
      write(*, fmt) x(1:cnt)
    else
      read(line(q+1:), *) n(1:cnt)
      write(*, fmt) n(1:cnt)
    end if
    write(*, '(A)') '@@'
  end do
  close(10)
  open(11, file='list_cases.txt', status='old')
  do
    read(11, '(A)', iostat=ios) line
    if (ios /= 0) exit
    select case (line(1:1))
    case ('D')
      d = -1d0
      read(line(3:), *, iostat=ios) d
      write(*, '(I0,5(1X,Z16.16))') merge(0, merge(-1, 1, ios < 0), ios == 0), (transfer(d(k), 0_8), k = 1, 5)
    case ('I')
      iv = -1
      read(line(3:), *, iostat=ios) iv
      write(*, '(I0,3(1X,I0))') merge(0, merge(-1, 1, ios < 0), ios == 0), iv
    case ('L')
      lv = .false.
      read(line(3:), *, iostat=ios) lv
      write(*, '(I0,3(1X,L1))') merge(0, merge(-1, 1, ios < 0), ios == 0), lv
    case ('F')
      p = index(line, '|')
      d = -1d0
      read(line(p+1:), line(3:p-1), iostat=ios) d(1)
      write(*, '(I0,1X,Z16.16)') merge(0, merge(-1, 1, ios < 0), ios == 0), transfer(d(1), 0_8)
    case ('J')
      p = index(line, '|')
      iv = -1
      read(line(p+1:), line(3:p-1), iostat=ios) iv(1)
      write(*, '(I0,1X,I0)') merge(0, merge(-1, 1, ios < 0), ios == 0), iv(1)
    case ('A')
      sv = 'unset'
      read(line(3:), *, iostat=ios) sv
      write(*, '(I0,2(1X,"[",A,"]"))') merge(0, merge(-1, 1, ios < 0), ios == 0), (trim(sv(k)), k = 1, 2)
    end select
  end do
end program
)";

// One case fills either reals or ints; an empty ints marks it as real, both when the input file is
// written and when the values are passed to our writer.
struct WriteCase {
  const char* format;
  std::vector<double> reals;  // used when ints is empty
  std::vector<long long> ints;
};

// Some lists are longer than their format, to force reversion: seven integers under (3I4) give
// records of three, three and one. Others sit on either side of a change of form: under G12.4,
// 9999.4 rounds to 9999 and keeps the F form, while 9999.5 rounds to 10000 and takes the E form.
std::vector<WriteCase> write_cases() {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<WriteCase> c = {
      {"(F5.2)", {0.125}, {}},
      {"(F5.2)", {-0.001}, {}},
      {"(F2.2)", {0.5}, {}},
      {"(F3.2)", {-0.5}, {}},
      {"(F8.3)", {-1234.5678}, {}},
      {"(F10.4)", {1e-5}, {}},
      {"(F6.0)", {-0.5}, {}},
      {"(F6.0)", {2.5}, {}},
      {"(F7.2)", {1e30}, {}},
      {"(1PF10.3)", {3.14159}, {}},
      {"(-1PF10.3)", {3.14159}, {}},
      {"(E12.4)", {-3.14159e-7}, {}},
      {"(E10.3)", {9.9996e99}, {}},
      {"(E12.4)", {1e-100}, {}},
      {"(E13.4E3)", {6.02e23}, {}},
      {"(E9.2E1)", {5e-3}, {}},
      {"(E9.2E1)", {5e-30}, {}},
      {"(E8.3)", {1.0}, {}},
      {"(1PE12.4)", {-0.000123456}, {}},
      {"(3PE12.4)", {123.456}, {}},
      {"(D15.6)", {2.718281828}, {}},
      {"(G12.4)", {0.1}, {}},
      {"(G12.4)", {0.09999}, {}},
      {"(G12.4)", {9999.4}, {}},
      {"(G12.4)", {9999.5}, {}},
      {"(G12.4)", {12345.0}, {}},
      {"(G15.7)", {2.5}, {}},
      {"(G15.7)", {-1.0e-12}, {}},
      {"(G11.4)", {1e6}, {}},
      {"(G10.3E3)", {1.5}, {}},
      {"(G12.3E3)", {1.5e-200}, {}},
      {"(G8.2)", {-0.05}, {}},
      {"(1PG12.4)", {1e-3}, {}},
      {"(1PG11.4)", {1e6}, {}},
      {"(1PG13.5)", {12345.6}, {}},
      {"(1PG13.5)", {123456.7}, {}},
      {"(1PG10.3)", {0.0}, {}},
      {"(2PG12.4)", {1e-3}, {}},
      {"(F10.2)", {inf}, {}},
      {"(F10.2)", {-inf}, {}},
      {"(E6.2)", {inf}, {}},
      {"(F3.1)", {inf}, {}},
      {"(G8.2)", {-inf}, {}},
      {"(F6.2)", {std::nan("")}, {}},
      {"(I5)", {}, {-42}},
      {"(I6.4)", {}, {42}},
      {"(I3.0)", {}, {0}},
      {"(I2)", {}, {100}},
      {"(I20)", {}, {-9223372036854775807LL}},
      {"(3I4)", {}, {1, 2, 3, 4, 5, 6, 7}},
      {"(I3,2(1X,I2))", {}, {1, 2, 3, 4, 5, 6, 7}},
      {"(1X,'T=',F6.2,3X,'N=',F4.1)", {1.5, 2.0}, {}},
      {"(2F6.1/F6.1)", {1, 2, 3, 4}, {}},
      {"(F6.1,T2,F3.0,TR2,F4.1)", {1, 2, 3}, {}},
      {"(1P,2E11.3,0P,F8.3)", {1, 2, 3, 4}, {}},
      {"(10F8.2)", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {}},
      {"(5X,F6.2,5X)", {3}, {}},
  };
  return c;
}

// The first letter picks the target type and the input starts at the third character. F and J
// lines hold a format up to the bar and the record after it; the other kinds are list-directed. A
// new letter needs a branch both in the Fortran select and in ours_list: without a case there the
// program writes no line, and all later comparisons shift.
const char* kListCases[] = {
    "D 1.5, 2  ,,4",
    "D 3*7.25 2*",
    "D 1 2 / 3 4",
    "D ,5,",
    "D 1.5D+03 -2.5e-1 1E5 .5 5.",
    "D 1+5 1.5-3 +7 -0 1d0",
    "D 2*,3*1",
    "D 1 2",
    "D 1 abc",
    "D 1 1.2.3",
    "D 1 'x'",
    "I 1 2 3",
    "I 1.5 2 3",
    "I 1e3",
    "I -7,+8,",
    "I 2*5 9",
    "I 1 2",
    "I 3000000000",
    "L T F .TRUE.",
    "L .false. t f",
    "L true false tiger",
    "L 1 2 3",
    "A 'it''s' \"x,y\"",
    "A word1 word2",
    "A 'a/b' /",
    "F (F8.2)|   12345",
    "F (F8.2)|  123.4",
    "F (F8.2)|   15E01",
    "F (F8.0)|  1.5-03",
    "F (F8.3)| 1 2 3 4",
    "F (BZ,F8.3)| 1 2 3 4",
    "F (E10.3)|    123456",
    "F (2PF8.2)|     123",
    "F (2PF8.2)|   1.E02",
    "F (-1PE10.2)|      7.5",
    "F (F8.2)|  1.5D3",
    "F (F8.2)|",
    "F (F3.0)|  -",
    "F (F3.0)|  .",
    "F (F8.2)|  1.2.3",
    "F (F8.2)|  1.5E",
    "F (F8.2)|   abc",
    "F (G12.4)| 0.31415E+01",
    "F (F25.0)|0.1000000000000000055511",
    "F (4X,F4.1)|abcd 2.5",
    "F (T3,F4.1)|xx 7.5",
    "J (I10)|       1.5",
    "J (I5)|  1 2",
    "J (BZ,I5)|  1 2",
    "J (I5)|  -12",
    "J (I3)|  -",
    "J (I5)|",
    "J (I4)|+007",
};

// Matches the Z16.16 output of the program, so 1.0 becomes 3FF0000000000000. Comparing bits also
// tells -0.0 from 0.0, which a numeric comparison would not.
std::string bits_hex(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%016llX",
                static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v)));
  return buf;
}

// Same coding as the nested merge in the Fortran program.
int status_code(ReadStatus s) {
  return s == ReadStatus::Ok ? 0 : s == ReadStatus::End ? -1 : 1;
}

// Runs one list case through our readers and returns the line the program should print for it. The
// starting values must equal those in the program, because items that a read skips stay visible:
// "D 1 2 / 3 4" stops at the slash and leaves the last three elements at -1.
std::string ours_list(const std::string& line) {
  char kind = line[0];
  std::vector<std::string> recs{line.substr(2)};
  std::ostringstream o;
  if (kind == 'D') {
    double d[5] = {-1, -1, -1, -1, -1};
    ReadTarget t[] = {std::span<double>(d)};
    o << status_code(read_list(recs, t));
    for (double x : d) o << ' ' << bits_hex(x);
  } else if (kind == 'I') {
    std::int32_t iv[3] = {-1, -1, -1};
    ReadTarget t[] = {std::span<std::int32_t>(iv)};
    o << status_code(read_list(recs, t));
    for (auto x : iv) o << ' ' << x;
  } else if (kind == 'F' || kind == 'J') {
    // For "F (F8.2)|   12345" the bar is at index 8, so six characters from index 2 give the
    // format and the rest is the record. The program reads the same record padded with blanks to
    // the end of its 300-character line, while ours stays short, so agreement relies on missing
    // columns reading as blanks.
    std::size_t bar = line.find('|');
    auto fmt = Format::parse(line.substr(2, bar - 2));
    if (!fmt) return "bad format";
    std::vector<std::string> rec{line.substr(bar + 1)};
    double d = -1;
    std::int32_t i = -1;
    ReadTarget t[] = {kind == 'F' ? ReadTarget{&d} : ReadTarget{&i}};
    o << status_code(read_formatted(rec, *fmt, t));
    if (kind == 'F')
      o << ' ' << bits_hex(d);
    else
      o << ' ' << i;
  } else if (kind == 'L') {
    bool lv[3] = {false, false, false};
    ReadTarget t[] = {&lv[0], &lv[1], &lv[2]};
    o << status_code(read_list(recs, t));
    for (bool x : lv) o << ' ' << (x ? 'T' : 'F');
  } else {
    std::string sv[2] = {"unset", "unset"};
    ReadTarget t[] = {&sv[0], &sv[1]};
    o << status_code(read_list(recs, t));
    for (auto& x : sv) {
      // The program's strings hold 20 characters and are trimmed on output; cutting and stripping
      // ours gives the same text.
      std::string s = x.substr(0, 20);
      while (!s.empty() && s.back() == ' ') s.pop_back();
      o << " [" << s << "]";
    }
  }
  return o.str();
}

TEST(GfortranOracle, WritesAndReadsAgree) {
  // The comparison needs a Fortran compiler, so without one the test is skipped instead of
  // failing.
  if (std::system("command -v gfortran >/dev/null 2>&1") != 0) GTEST_SKIP() << "gfortran not found";
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("korva_oracle_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Has to be called by hand on each way out once the directory exists. The error code overload
  // keeps a failed removal from throwing.
  auto cleanup = [&] {
    std::error_code ec;
    fs::remove_all(dir, ec);
  };
  // The temporary stream is closed at the end of this statement, so the source is complete on disk
  // before the compiler runs.
  std::ofstream(dir / "oracle.f90") << kProgram;
  auto cases = write_cases();
  {
    // The enclosing block closes both input files, and so flushes them, before the program opens
    // them.
    std::ofstream w(dir / "write_cases.txt");
    for (const auto& c : cases) {
      bool real = c.ints.empty();
      // The first case becomes "R (F5.2)|1| 0.125". The count tells the program how many values to
      // read.
      w << (real ? 'R' : 'I') << ' ' << c.format << '|' << (real ? c.reals.size() : c.ints.size())
        << '|';
      char buf[64];
      if (real) {
        for (double v : c.reals) {
          // Spelled out in a form that a Fortran list-directed read accepts.
          if (std::isnan(v))
            w << " NaN";
          else if (std::isinf(v))
            w << (v < 0 ? " -Infinity" : " Infinity");
          else {
            // Seventeen significant digits bring back the same double when read, so both sides
            // format the same binary value.
            std::snprintf(buf, sizeof buf, " %.17g", v);
            w << buf;
          }
        }
      } else {
        for (long long v : c.ints) w << ' ' << v;
      }
      w << '\n';
    }
    std::ofstream l(dir / "list_cases.txt");
    for (const char* s : kListCases) l << s << '\n';
  }
  // The program opens its inputs by bare name, hence the cd. A failed build stops the chain, so
  // one exit status covers both compiling and running.
  std::string cmd =
      "cd '" + dir.string() +
      "' && gfortran -o oracle oracle.f90 >build.log 2>&1 && ./oracle >out.txt 2>err.txt";
  if (std::system(cmd.c_str()) != 0) {
    // The logs are in the directory about to be removed, so they are collected before the cleanup.
    std::string all;
    for (const char* f : {"build.log", "err.txt"}) {
      std::ifstream log(dir / f);
      all += std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    }
    cleanup();
    FAIL() << "oracle program failed: " << all;
  }
  std::ifstream out(dir / "out.txt");
  std::vector<std::string> lines;
  for (std::string s; std::getline(out, s);) lines.push_back(s);
  cleanup();

  // Both loops below share this position in the output, so they must walk the cases in the order
  // in which they were written to the input files.
  std::size_t at = 0;
  for (const auto& c : cases) {
    std::vector<std::string> theirs;
    while (at < lines.size() && lines[at] != "@@") theirs.push_back(lines[at++]);
    // Steps over the "@@" line. If the output was cut short, the position ends up past the last
    // line and the size check in the next loop stops the test.
    ++at;
    std::vector<WriteValue> values;
    if (c.ints.empty())
      for (double v : c.reals) values.emplace_back(v);
    else
      for (long long v : c.ints) values.emplace_back(v);
    auto fmt = Format::parse(c.format);
    ASSERT_TRUE(fmt) << c.format;
    EXPECT_EQ(write_formatted(*fmt, values), theirs) << c.format;
  }
  for (const char* s : kListCases) {
    ASSERT_LT(at, lines.size());
    std::string theirs = lines[at++];
    std::string ours = ours_list(s);
    // A first character of 1 means an error and a minus sign means the end status -1. Two
    // characters then cover the whole status, "1 " or "-1"; a successful read is compared in full.
    if (theirs[0] == '1' || theirs[0] == '-') {
      // After an error or an end the values left behind are the runtime's business.
      EXPECT_EQ(ours.substr(0, 2), theirs.substr(0, 2)) << s;
    } else {
      EXPECT_EQ(ours, theirs) << s;
    }
  }
  EXPECT_EQ(at, lines.size());  // every line of the oracle was compared
}

}  // namespace
}  // namespace korva
