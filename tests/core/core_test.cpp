// SPDX-License-Identifier: GPL-2.0-or-later
// The base records: 1-based addressing of the storage types and the internal-fault check.
#include <gtest/gtest.h>

#include <string>

#include "core/core.hpp"

namespace stepco {
namespace {

TEST(Vec1, AddressesItsRangeAndBasePointsAtEntryZero) {
  for (const int lo : {0, 1}) {
    Vec1<int> v(lo, 4);
    for (int i = lo; i <= 4; ++i) v[i] = 10 * i;
    EXPECT_EQ(v.lo(), lo);
    EXPECT_EQ(v.hi(), 4);
    // base()[i] and v[i] are the same cell for every entry.
    for (int i = lo; i <= 4; ++i) {
      EXPECT_EQ(&v.base()[i], &v[i]);
      EXPECT_EQ(v.base()[i], 10 * i);
    }
  }
  const Vec1<double> empty;  // default: 1..0, still a valid base pointer
  EXPECT_EQ(empty.hi() - empty.lo() + 1, 0);
  EXPECT_NE(empty.base(), nullptr);
}

TEST(IntMatrix, RowsAreOneBasedAndContiguous) {
  IntMatrix m(3, 2, -1);
  EXPECT_EQ(m.rows(), 3);
  EXPECT_EQ(m.cols(), 2);
  EXPECT_EQ(m[3][2], -1);
  m[2][1] = 7;
  // Rows follow each other in one block: cell (2, 1) is one past cell (1, 2).
  EXPECT_EQ(&m.row(1)[2] + 1, &m.row(2)[1]);
  EXPECT_EQ(m.row(2)[1], 7);
}

TEST(FatalError, CarriesItsMessage) {
  try {
    fatal_error("the data file holds nothing");
    FAIL() << "fatal_error returned";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "the data file holds nothing");
  }
}

TEST(Assert, PassesQuietlyAndOtherwiseNamesConditionFileAndLine) {
  int evaluations = 0;
  STEPCO_ASSERT(++evaluations == 1);  // evaluated exactly once
  EXPECT_EQ(evaluations, 1);

  const int line = __LINE__ + 2;
  try {
    STEPCO_ASSERT(evaluations > 1);
    FAIL() << "a failed assertion returned";
  } catch (const InternalError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("core_test.cpp:" + std::to_string(line)), std::string::npos) << what;
    EXPECT_NE(what.find("evaluations > 1"), std::string::npos) << what;
    EXPECT_NE(what.find("internal error"), std::string::npos) << what;
  }
  // A broken invariant still ends a run through the fatal-error path.
  EXPECT_THROW(STEPCO_ASSERT(false), FatalError);
}

TEST(Assert, NamesSourcesFromTheirSrcFolder) {
  try {
    internal_error("x", "/any/build/path/src/genealogy/file.cpp", 12);
  } catch (const InternalError& e) {
    EXPECT_NE(std::string(e.what()).find(": src/genealogy/file.cpp:12:"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace stepco
