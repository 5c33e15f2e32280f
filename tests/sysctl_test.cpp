// Integer sysctl entries read and written as a user process does, at the ends
// of the int range.
#include <gtest/gtest.h>

#include "linux/sysctl.h"
#include "user/process.h"

using namespace boardtest;

namespace {

// Two ints behind one entry, so a write of a single number leaves the second as it was.
int values[2];
// Limits for the bounded entry, both inclusive: -10 is accepted and 11 is refused.
int lo = -10, hi = 10;
int bounded;
// The empty last element ends the list, here and in dir.
ctl_table entries[] = {
    {.ctl_name = CTL_UNNUMBERED, .procname = "pair", .data = values, .maxlen = sizeof values, .mode = 0644,
     .child = NULL, .proc_handler = proc_dointvec, .strategy = NULL, .extra1 = NULL, .extra2 = NULL},
    {.ctl_name = CTL_UNNUMBERED, .procname = "bounded", .data = &bounded, .maxlen = sizeof bounded, .mode = 0644,
     .child = NULL, .proc_handler = proc_dointvec_minmax, .strategy = NULL, .extra1 = &lo, .extra2 = &hi},
    {},
};
// Puts the entries in a directory of their own, which gives the /proc/sys/tsys/ paths the test
// opens.
ctl_table dir[] = {
    {.ctl_name = CTL_UNNUMBERED, .procname = "tsys", .data = NULL, .maxlen = 0, .mode = 0555, .child = entries,
     .proc_handler = NULL, .strategy = NULL, .extra1 = NULL, .extra2 = NULL},
    {},
};

struct IntCase {
  const char *name, *file, *written;
  long result;  // of the write; 0 for all of it
  const char *read_back;
};

class IntSysctl : public ::testing::TestWithParam<IntCase> {};

// The variables are globals shared by all cases, so each case zeroes them first; the refused
// writes rely on this when they expect "0\n" back.
TEST_P(IntSysctl, WrittenTextReadsBack) {
  boot();
  values[0] = values[1] = 0;
  bounded = 0;
  struct ctl_table_header *h = register_sysctl_table(dir);
  ASSERT_NE(h, nullptr);
  UserProcess p("sysctl");
  const std::string path = std::string("/proc/sys/tsys/") + GetParam().file;
  std::string w = GetParam().written;
  // A result of 0 stands for the full length, so writing "-1" must return 2.
  EXPECT_EQ(p.write_file(path, w), GetParam().result ? GetParam().result : (long)w.size());
  EXPECT_EQ(p.read_file(path), GetParam().read_back);
  // The checks above are EXPECTs, so a mismatch still reaches this line and the table does not
  // stay registered for the next case.
  unregister_sysctl_table(h);
}

// The lambda turns each case's name into part of the test's name, so names must be unique and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, IntSysctl,
    ::testing::Values(IntCase{"RangeEnds", "pair", "-2147483648 2147483647", 0, "-2147483648\t2147483647\n"},
                      IntCase{"Negative", "pair", "-1", 0, "-1\t0\n"},
                      // Taken modulo 2^32, as the kernel does.
                      IntCase{"Wraps", "pair", "4294967295 -0", 0, "-1\t0\n"},
                      IntCase{"AtTheBound", "bounded", "-10", 0, "-10\n"},
                      // Out of bounds: refused, the value unchanged.
                      IntCase{"IntMinBelowTheBound", "bounded", "-2147483648", -EINVAL, "0\n"},
                      IntCase{"AboveTheBound", "bounded", "11", -EINVAL, "0\n"}),
    [](const ::testing::TestParamInfo<IntCase> &info) { return std::string(info.param.name); });

}  // namespace
