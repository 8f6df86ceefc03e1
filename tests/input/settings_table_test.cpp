// SPDX-License-Identifier: GPL-2.0-or-later
// The settings table: rows that agree with themselves, and every key read into its field.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "helpers.hpp"
#include "input/settings_table.hpp"

namespace stepco {
namespace {

// The type a kind's field must have.
template <class T>
bool field_fits(SettingKind kind) {
  switch (kind) {
    case SettingKind::kFileName:
    case SettingKind::kWord:
    case SettingKind::kText: return std::is_same_v<T, std::string>;
    case SettingKind::kInt:
    case SettingKind::kSwitch: return std::is_same_v<T, int>;
    case SettingKind::kReal:
    case SettingKind::kStep: return std::is_same_v<T, double>;
    case SettingKind::kPrior:
    case SettingKind::kProbabilityPrior: return std::is_same_v<T, Prior>;
  }
  return false;
}

TEST(SettingsTable, RowsAgreeWithThemselves) {
  std::set<std::string_view> keys;
  std::set<int> ranks;
  for (const Setting& row : settings_table()) {
    SCOPED_TRACE(std::string(row.key));
    EXPECT_TRUE(keys.insert(row.key).second) << "a key twice";
    EXPECT_TRUE(ranks.insert(row.echo_rank).second) << "two rows in one place of the echo";
    EXPECT_EQ(find_setting(row.key), &row);
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(RunParams{}.*member)>;
          EXPECT_TRUE(field_fits<T>(row.kind));
          // The default is of the field's type (a file name's is text).
          const bool default_fits = std::is_same_v<T, std::string>
                                        ? std::holds_alternative<std::string_view>(row.default_value)
                                        : std::visit([](auto d) { return std::is_same_v<decltype(d), T>; },
                                                     row.default_value);
          EXPECT_TRUE(default_fits);
        },
        row.field);
    // A count's least value is checked on int fields only, and the echo's rule of
    // "not 0" only on numbers.
    EXPECT_TRUE(row.least == INT_MIN || row.kind == SettingKind::kInt);
    EXPECT_TRUE(row.echo != EchoWhen::kIfNonZero || row.kind != SettingKind::kPrior);
    // A default message ends with the default it gives.
    if (row.missing_message != nullptr && row.kind != SettingKind::kPrior) {
      std::string message = row.missing_message;
      if (message.ends_with('\n')) message.pop_back();
      EXPECT_TRUE(message.ends_with(" " + default_text(row))) << message;
    }
  }
  // The data is read as soon as its file is named, before every other setting.
  EXPECT_EQ(settings_table().front().kind, SettingKind::kFileName);
  EXPECT_EQ(settings_in_echo_order().size(), settings_table().size());
  EXPECT_EQ(known_keys().size(), settings_table().size());
}

TEST(SettingsTable, DefaultsOfARecordAreThoseOfTheTable) {
  const RunParams p;
  EXPECT_EQ(p.datafile, "indat");
  EXPECT_EQ(p.samples, 1000);
  EXPECT_EQ(p.Nbetsamp, 10);
  EXPECT_EQ(p.tunemu, 0.001);  // the double constant
  EXPECT_EQ(p.tuneridge, 1.0);
  EXPECT_EQ(p.tunescale, 0.0);  // not given
  EXPECT_EQ(p.muprior.type, kUniform);
  EXPECT_EQ(default_text(*find_setting("tunescale")), "3/sqrt(haplotypes)");
  EXPECT_EQ(default_text(*find_setting("Nprior")), "uniform");
  EXPECT_EQ(default_text(*find_setting("tunemu")), "0.001");
  EXPECT_EQ(missing_message(*find_setting("samples"), "my.param"),
            "reps not found in parameter file my.param, using 1000\n");
  EXPECT_EQ(missing_message(*find_setting("treegap"), "my.param"), "");
}

// Each key alone in a file: its field gets the value, the message of its default is not
// sent, every other setting keeps its default.
TEST(SettingsTable, EveryKeyIsReadIntoItsField) {
  const RunParams defaults;
  for (const Setting& row : settings_table()) {
    SCOPED_TRACE(std::string(row.key));
    const char* value = row.kind == SettingKind::kFileName ? "haps.txt"
                        : row.kind == SettingKind::kWord   ? "exponential"
                        : row.kind == SettingKind::kText   ? "dirichlet(7)"
                        : row.kind == SettingKind::kPrior  ? "gamma(3,4)"
                        : row.kind == SettingKind::kProbabilityPrior ? "beta(3,4)"
                        : row.kind == SettingKind::kSwitch ? "1"
                                                           : "7";
    CollectedMessages messages;
    const RunParams p = parse_settings(std::string(row.key) + ": " + value + "\n", "param", messages);
    EXPECT_EQ(messages.err_text, "");
    if (const std::string missing = missing_message(row, "param"); !missing.empty()) {
      EXPECT_EQ(messages.out_text.find(missing), std::string::npos);
    }
    EXPECT_EQ(p.mixing_keys, row.mixing_key);
    EXPECT_EQ(p.given_keys, std::vector<std::string_view>{row.key});
    for (const Setting& other : settings_table()) {
      std::visit(
          [&](auto member) {
            using T = std::remove_cvref_t<decltype(p.*member)>;
            if constexpr (std::is_same_v<T, Prior>) {
              const int read = row.kind == SettingKind::kProbabilityPrior ? kBeta : kGamma;
              EXPECT_EQ((p.*member).type, &other == &row ? read : kUniform) << other.key;
            } else if constexpr (std::is_same_v<T, std::string>) {
              EXPECT_EQ(p.*member, &other == &row ? std::string(value) : defaults.*member) << other.key;
            } else {
              EXPECT_EQ(p.*member, &other == &row ? T(value[0] - '0') : defaults.*member) << other.key;
            }
          },
          other.field);
    }
  }
}

}  // namespace
}  // namespace stepco
