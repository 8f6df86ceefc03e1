// SPDX-License-Identifier: GPL-2.0-or-later
// stepco-convert's library: tables, cells, the conversion options and the refusals, on
// small tables shaped like database exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "convert/convert.hpp"
#include "input/input.hpp"
#include "support/support.hpp"

namespace stepco::convert {
namespace {

std::string fixture(const std::string& name) {
  return stepco::testing::read_file(std::string(STEPCO_CONVERT_FIXTURES) + "/" + name);
}

Conversion convert_text(const std::string& text, const Options& options = {}) {
  return convert_table(read_table(text, Delimiter::kAuto, "t"), options, "t");
}

std::string refusal(const std::string& text, const Options& options = {}) {
  try {
    convert_text(text, options);
  } catch (const ConvertError& e) {
    return e.what();
  }
  return "<no refusal>";
}

TEST(ReadTable, DetectsTheDelimiterAndSplitsCells) {
  const struct {
    std::string text;
    Delimiter delimiter;
    std::vector<std::vector<std::string>> rows;  // header first
  } cases[] = {
      {"a,b\n1,2\n", Delimiter::kComma, {{"a", "b"}, {"1", "2"}}},
      {"a\tb c\n1\t\n", Delimiter::kTab, {{"a", "b c"}, {"1", ""}}},
      {"a;b\n 1 ; 2 \n", Delimiter::kSemicolon, {{"a", "b"}, {"1", "2"}}},
      {"  a   b\n\n1 2\n", Delimiter::kBlank, {{"a", "b"}, {"1", "2"}}},
      // Quotes, a quoted comma and doubled quotes, CRLF, a byte-order mark, a row of
      // empty cells at the end (as spreadsheets write them).
      {"\xEF\xBB\xBFid,\"x\"\r\n\"a,b\",\"say \"\"hi\"\"\"\r\n,\r\n", Delimiter::kComma,
       {{"id", "x"}, {"a,b", "say \"hi\""}}},

      // Empty columns without a header, as spreadsheets write them: ";;" ending every row
      // (or only some), ",," past the header, an empty column between two others.
      {"a;b;;\r\n1;2;;\r\n3;4\r\n", Delimiter::kSemicolon, {{"a", "b"}, {"1", "2"}, {"3", "4"}}},
      {"a,b\n1,2,,\n", Delimiter::kComma, {{"a", "b"}, {"1", "2"}}},
      {"a\t\tb\n1\t\t2\n", Delimiter::kTab, {{"a", "b"}, {"1", "2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(detect_delimiter(c.text), c.delimiter);
    const Table t = read_table(c.text, Delimiter::kAuto, "t");
    std::vector<std::vector<std::string>> rows = {t.header.cells};
    for (const auto& r : t.rows) rows.push_back(r.cells);
    EXPECT_EQ(rows, c.rows);
  }
  // Lines are those of the file, blank lines counted.
  const Table t = read_table("a b\n\n1 2\n3 4\n", Delimiter::kBlank, "t");
  EXPECT_EQ(t.rows[0].line, 3);
  EXPECT_EQ(t.rows[1].line, 4);
  // A chosen delimiter overrides the detected one.
  EXPECT_EQ(read_table("a,b c\n1,2 3\n", Delimiter::kBlank, "t").header.cells, (std::vector<std::string>{"a,b", "c"}));
}

TEST(ReadTable, RefusesMalformedTablesNamingTheLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "t: the table is empty; it needs a header row of locus names"},
      {"a,b\n1,2\n3\n", "t, line 3: 1 cells where the header has 2 (cells separated by commas; --delimiter chooses another)"},
      {"a,,b\n1,2,3\n", "t, line 1: column 2 of the header has no name"},
      {"a;b;;\n1;2;;5\n", "t, line 1: column 4 of the header has no name"},
      {"a,b\n1,2,,3\n",
       "t, line 2: 4 cells where the header has 2 (cells separated by commas; --delimiter chooses another)"},
      {"DYS19,DYS19\n1,2\n", "t, line 1: columns 1 and 2 are both named \"DYS19\""},
      {"a,b\n\"1,2\n", "t, line 2: a quoted cell does not end"},
  };
  for (const auto& [text, message] : cases) {
    try {
      read_table(text, Delimiter::kAuto, "t");
      ADD_FAILURE() << "no refusal: " << text;
    } catch (const ConvertError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(ClassifyCell, KindsAndCounts) {
  const struct {
    const char* text;
    CellKind kind;
    std::vector<int> counts;
  } cases[] = {
      {"14", CellKind::kCount, {14}},         {"0", CellKind::kCount, {0}},
      {"100000", CellKind::kCount, {100000}}, {"100001", CellKind::kOther, {}},
      {"", CellKind::kMissing, {}},           {"?", CellKind::kMissing, {}},
      {"NA", CellKind::kMissing, {}},         {"na", CellKind::kMissing, {}},
      {"-", CellKind::kMissing, {}},          {"17.2", CellKind::kMicrovariant, {}},
      {"11-14", CellKind::kMultiCopy, {11, 14}}, {"14/11", CellKind::kMultiCopy, {14, 11}},
      {"12, 15", CellKind::kMultiCopy, {12, 15}}, {"12-15-16-17", CellKind::kMultiCopy, {12, 15, 16, 17}},
      {"11-14.2", CellKind::kMicrovariant, {}}, {"11-", CellKind::kOther, {}},
      {"-3", CellKind::kOther, {}},           {"R1b", CellKind::kOther, {}},
      {"1e3", CellKind::kOther, {}},          {"17.", CellKind::kOther, {}},
      // A whole count as a spreadsheet may write it.
      {"14.0", CellKind::kCount, {14}},       {"9.00", CellKind::kCount, {9}},
      {"11.0-14.0", CellKind::kMultiCopy, {11, 14}}, {"14.01", CellKind::kMicrovariant, {}},
  };
  for (const auto& c : cases) {
    const Cell cell = classify_cell(c.text);
    EXPECT_EQ(cell.kind, c.kind) << c.text;
    EXPECT_EQ(cell.counts, c.counts) << c.text;
  }
}

TEST(ConvertTable, CommaExportWithSampleIdsMultiCopyAndMissingCells) {
  const Conversion c = convert_text(fixture("yhrd_like.csv"));
  EXPECT_EQ(c.id_column, "Sample ID");
  EXPECT_EQ(c.loci, (std::vector<std::string>{"DYS19", "DYS389I", "DYS389II-DYS389I", "DYS390", "DYS391", "DYS392",
                                              "DYS393", "DYS385a", "DYS385b", "DYS438", "DYS439"}));
  // A0004 (empty DYS390) and A0007 (NA) dropped; "14-11" written in increasing order.
  EXPECT_EQ(ids_file_text(c), "A0001\nA0002\nA0003\nA0005\nA0006\nA0008\n");
  EXPECT_EQ(data_file_text(c),
            "14 13 16 24 11 13 13 11 14 12 12\n"
            "15 13 17 23 10 11 13 13 16 10 11\n"
            "14 12 16 24 11 13 14 11 14 12 12\n"
            "14 13 16 24 11 13 13 11 14 12 12\n"
            "16 14 17 22 10 11 14 13 14 10 12\n"
            "14 13 16 25 11 13 13 11 14 12 12\n");
  EXPECT_EQ(c.rows_read, 8u);
  EXPECT_EQ(c.dropped_missing, 2u);
  EXPECT_EQ(distinct_haplotypes(c), 5u);  // A0001 and A0005 are one haplotype
  EXPECT_EQ(c.notes, (std::vector<std::string>{
                         "split DYS385 into 2 columns, the copies in increasing order",
                         "left out column 12 (Population): it holds no repeat counts (\"Denmark\" in row 1)",
                         "wrote DYS389II-DYS389I: DYS389II counts DYS389I's repeats too (--dys389 keep leaves it as "
                         "it is)",
                         "left out 2 haplotype(s) with missing values (--missing refuse stops instead): A0004, A0007",
                     }));
  const std::string report = format_report(c, "in.csv", "out.txt");
  EXPECT_NE(report.find("haplotypes: 8 read, 6 kept, 2 dropped for missing values\n"), std::string::npos) << report;
  EXPECT_NE(report.find("distinct haplotypes: 5\n"), std::string::npos);
  EXPECT_NE(report.find("loci: 11 (allele range)\n  DYS19             14-16\n"), std::string::npos) << report;
  EXPECT_NE(report.find("  DYS389II-DYS389I  16-17\n"), std::string::npos);
}

// --missing keep: the missing cells become "?" (DYS389II - DYS389I is missing where
// either part is), the report says how many, and the parameter file sets missing: 1 so
// that stepco reads the data. A haplotype with nothing but missing cells is left out,
// a locus missing in every haplotype refused.
TEST(ConvertTable, MissingCellsKeptAsQuestionMarks) {
  Options keep;
  keep.missing = Missing::kKeep;
  const Conversion c = convert_text(fixture("yhrd_like.csv"), keep);
  EXPECT_EQ(ids_file_text(c), "A0001\nA0002\nA0003\nA0004\nA0005\nA0006\nA0007\nA0008\n");
  EXPECT_EQ(data_file_text(c),
            "14 13 16 24 11 13 13 11 14 12 12\n"
            "15 13 17 23 10 11 13 13 16 10 11\n"
            "14 12 16 24 11 13 14 11 14 12 12\n"
            "14 13 16 ? 11 13 13 11 15 12 13\n"
            "14 13 16 24 11 13 13 11 14 12 12\n"
            "16 14 17 22 10 11 14 13 14 10 12\n"
            "? 13 16 24 11 13 13 11 14 12 12\n"
            "14 13 16 25 11 13 13 11 14 12 12\n");
  EXPECT_EQ(c.dropped_missing, 0u);
  EXPECT_EQ(c.kept_missing, 2u);
  EXPECT_EQ(c.notes.back(), "kept 2 missing allele(s), written as ?: stepco sums them out with missing: 1 in the "
                            "parameter file");
  const std::string report = format_report(c, "in.csv", "out.txt");
  EXPECT_NE(report.find("haplotypes: 8 read, 8 kept; 2 allele(s) kept missing (?)\n"), std::string::npos) << report;
  EXPECT_NE(report.find("  DYS19             14-16\n"), std::string::npos) << report;
  EXPECT_NE(report.find("  DYS390            22-25\n"), std::string::npos) << report;

  // The parameter file reads the data with the key; without missing cells it is left out.
  testing::TempDir dir;
  testing::write_file(dir.file("haps.txt"), data_file_text(c));
  const std::string params = params_template(dir.file("haps.txt"), c);
  CollectedMessages messages;
  const RunParams p = parse_params(params, "run.param", messages);
  EXPECT_EQ(p.missing, 1);
  EXPECT_EQ(p.nhap, 8);
  EXPECT_EQ(p.data[4][4], kSummedOutAllele);
  EXPECT_EQ(params_template("haps.txt", convert_text(fixture("yhrd_like.csv"))).find("missing"), std::string::npos);

  const std::string dys389 = "ID,DYS19,DYS389I,DYS389II\na,14,13,29\nb,15,?,30\nc,,,\nd,14,12,\n";
  const Conversion d = convert_text(dys389, keep);
  EXPECT_EQ(data_file_text(d), "14 13 16\n15 ? ?\n14 12 ?\n");
  EXPECT_EQ(d.kept_missing, 3u);  // alleles written as ?, the difference included
  EXPECT_NE(std::find(d.notes.begin(), d.notes.end(), "left out 1 haplotype(s) missing at every locus: c"),
            d.notes.end());
  EXPECT_EQ(refusal("ID,DYS19,DYS390\na,14,?\nb,15,NA\n", keep),
            "t: the locus DYS390 is missing in every haplotype kept; leave it out (--loci)");
}

TEST(ConvertTable, OptionsChooseLociCopiesAndDys389) {
  const std::string table = fixture("yhrd_like.csv");
  Options o;
  o.loci = {"DYS390", "dys19", "DYS385"};  // in this order; names match whatever the case
  Conversion c = convert_text(table, o);
  EXPECT_EQ(c.loci, (std::vector<std::string>{"DYS390", "DYS19", "DYS385a", "DYS385b"}));
  EXPECT_EQ(data_file_text(c).substr(0, 12), "24 14 11 14\n");
  EXPECT_EQ(c.haplotypes.size(), 6u);  // A0004 misses DYS390, A0007 DYS19

  o = {};
  o.loci = {"DYS389I", "DYS389II", "DYS392"};
  o.dys389 = Dys389::kKeep;
  c = convert_text(table, o);
  EXPECT_EQ(c.loci, (std::vector<std::string>{"DYS389I", "DYS389II", "DYS392"}));
  EXPECT_EQ(data_file_text(c).substr(0, 9), "13 29 13\n");
  EXPECT_EQ(c.haplotypes.size(), 8u);  // no missing cell among these loci

  o = {};
  o.multi_copy = MultiCopy::kDrop;
  c = convert_text(table, o);
  EXPECT_EQ(std::count(c.loci.begin(), c.loci.end(), "DYS385a"), 0);
  EXPECT_EQ(c.loci.size(), 9u);
  EXPECT_EQ(c.notes.front(), "left out the multi-copy locus DYS385 (--multi-copy drop)");

  // No id column: ids are the row numbers.
  o = {};
  o.id_column = "none";
  o.loci = {"DYS19", "DYS391"};
  c = convert_text("DYS19,DYS391\n14,11\n15,?\n13,10\n", o);
  EXPECT_EQ(ids_file_text(c), "row1\nrow3\n");
}

TEST(ConvertTable, TabExportWithCopyColumnsAndAMicrovariant) {
  const std::string table = fixture("ftdna_like.tsv");
  EXPECT_EQ(refusal(table),
            "t, row 2 (line 3, sample N1002), column 11 (DYS458): the microvariant \"17.2\" is no whole repeat count, "
            "which the stepwise model needs (--microvariant drop-locus or drop-haplotype leaves it out)");

  Options o;
  o.microvariant = Microvariant::kDropLocus;
  Conversion c = convert_text(table, o);
  EXPECT_EQ(c.id_column, "Kit Number");
  // Lower-case roman numerals are DYS389I and DYS389II all the same.
  EXPECT_EQ(c.loci, (std::vector<std::string>{"DYS393", "DYS390", "DYS19", "DYS391", "DYS385a", "DYS385b", "DYS389i",
                                              "DYS392", "DYS389ii-DYS389i"}));
  EXPECT_EQ(ids_file_text(c), "N1001\nN1002\nN1003\nN1005\n");
  EXPECT_EQ(data_file_text(c).substr(0, 26), "13 24 14 11 11 14 13 13 16");

  o.microvariant = Microvariant::kDropHaplotype;
  c = convert_text(table, o);
  EXPECT_EQ(ids_file_text(c), "N1001\nN1003\nN1005\n");
  EXPECT_EQ(c.dropped_microvariant, 1u);
  EXPECT_EQ(c.dropped_missing, 1u);
  EXPECT_EQ(c.loci.back(), "DYS458");

  o.multi_copy = MultiCopy::kDrop;
  c = convert_text(table, o);
  EXPECT_EQ(std::count(c.loci.begin(), c.loci.end(), "DYS385a") + std::count(c.loci.begin(), c.loci.end(), "DYS385b"), 0);
}

TEST(ConvertTable, BlankSeparatedWithoutIds) {
  const Conversion c = convert_text(fixture("plain_blanks.txt"));
  EXPECT_EQ(c.delimiter, Delimiter::kBlank);
  EXPECT_EQ(c.id_column, "");
  EXPECT_EQ(ids_file_text(c), "row1\nrow2\nrow3\nrow5\n");
  EXPECT_EQ(data_file_text(c), "14 24 11 13\n15 23 10 13\n14 24 11 14\n14 24 10 12\n");
}

// The id column is found by its header wherever it stands, even holding numbers (which
// would otherwise be read as a locus); without one the report says how to name it.
TEST(ConvertTable, FindsTheIdColumnByItsHeaderAnywhere) {
  const std::string no_header_note =
      "no column header names the sample ids (Kit, Sample, ID, Name, ...): the ids are the row numbers row1, "
      "row2, ...; ";
  const struct {
    std::string text;
    std::string id_column;
    std::string ids;
    std::string loci;      // joined by blanks
    std::string id_note;   // the note on the ids, or "" for none
  } cases[] = {
      {"DYS19,Kit Number,DYS390\n14,N1,24\n15,N2,23\n", "Kit Number", "N1\nN2\n", "DYS19 DYS390", ""},
      {"DYS19,DYS390,Kit #\n14,24,123456\n15,23,654321\n", "Kit #", "123456\n654321\n", "DYS19 DYS390", ""},
      {"DYS19;DYS390;sample_id;;\n14;24;A;;\n15;23;B;;\n", "sample_id", "A\nB\n", "DYS19 DYS390", ""},
      // The header wins over a first column of text, which is left out.
      {"Population\tKit No.\tDYS19\nDK\t A1 \t14\nDK\tA2\t15\n", "Kit No.", "A1\nA2\n", "DYS19", ""},
      {"DYS19,DYS390\n14,24\n15,23\n", "none", "row1\nrow2\n", "DYS19 DYS390", ""},  // --id-column none
      // "Code" names the ids only in the first column; elsewhere it is a column of text.
      {"Code,DYS19\nA1,14\nA2,15\n", "Code", "A1\nA2\n", "DYS19", ""},
      {"DYS19,Code\n14,DK\n15,DK\n", "", "row1\nrow2\n", "DYS19",
       no_header_note + "if column 2 (Code) holds them, give --id-column Code"},
      {"DYS19,DYS390,Donor code\n14,24,x1\n15,23,x2\n", "", "row1\nrow2\n", "DYS19 DYS390",
       no_header_note + "if column 3 (Donor code) holds them, give --id-column 'Donor code'"},
      {"DYS19,DYS390\n14,24\n15,23\n", "", "row1\nrow2\n", "DYS19 DYS390",
       no_header_note + "--id-column NAME takes them from a column"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Options o;
    if (c.id_column == "none") o.id_column = "none";
    const Conversion conv = convert_text(c.text, o);
    EXPECT_EQ(conv.id_column, c.id_column == "none" ? "" : c.id_column);
    EXPECT_EQ(ids_file_text(conv), c.ids);
    std::string loci;
    for (const auto& l : conv.loci) loci += (loci.empty() ? "" : " ") + l;
    EXPECT_EQ(loci, c.loci);
    std::vector<std::string> id_notes;
    for (const auto& n : conv.notes)
      if (n.find("--id-column") != std::string::npos) id_notes.push_back(n);
    EXPECT_EQ(id_notes, c.id_note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.id_note});
  }
}

// DYS389II under its usual names: the data file gets the part past DYS389I.
TEST(ConvertTable, Dys389UnderItsUsualNames) {
  const std::pair<std::string, std::string> names[] = {
      {"DYS389I", "DYS389II"}, {"dys389i", "dys389ii"}, {"DYS389 I", "DYS389 II"}, {"DYS389-1", "DYS389-2"},
      {"DYS389.1", "DYS389.2"}, {"DYS389a", "DYS389b"},  {"DYS389_I", "DYS389_II"},
  };
  for (const auto& [i, ii] : names) {
    SCOPED_TRACE(ii);
    const std::string table = "id," + ii + ",DYS19," + i + "\nA,29,14,13\nB,31,15,14\n";
    const Conversion c = convert_text(table);
    EXPECT_EQ(c.loci, (std::vector<std::string>{ii + "-" + i, "DYS19", i}));
    EXPECT_EQ(data_file_text(c), "16 14 13\n17 15 14\n");
    Options drop;
    drop.multi_copy = MultiCopy::kDrop;  // DYS389a and DYS389b are no copies of one locus
    EXPECT_EQ(convert_text(table, drop).loci.size(), 3u);
  }
  // A column that held the difference already is shorter than DYS389I in every row.
  const Conversion c = convert_text("id,DYS389I,DYS389b\nA,13,16\nB,14,17\nC,12,17\n");
  EXPECT_EQ(data_file_text(c), "13 3\n14 3\n12 5\n");
  EXPECT_EQ(c.notes.back(),
            "DYS389b-DYS389I is shorter than DYS389I in every haplotype (at most 5 repeats, DYS389I at least 12): if "
            "DYS389b holds DYS389II - DYS389I already, give --dys389 keep");
  EXPECT_EQ(convert_text("id,DYS389I,DYS389b\nA,13,29\nB,14,17\n").notes.size(), 1u);  // one row long enough
}

TEST(ConvertTable, IdsOfMoreThanOneHaplotypeAreNoted) {
  const Conversion c = convert_text("id,DYS19,DYS390\nA7,14,24\nB2,15,23\nA7,14,24\nC1,14,25\nB2,15,23\nA7,14,24\n");
  EXPECT_EQ(ids_file_text(c), "A7\nB2\nA7\nC1\nB2\nA7\n");  // kept as they are, in order
  EXPECT_EQ(c.notes, (std::vector<std::string>{"ids given to more than one kept haplotype: A7 (3 haplotypes), B2 (2 "
                                               "haplotypes); if a sample was entered twice, remove the copies"}));
  EXPECT_TRUE(convert_text("id,DYS19,DYS390\nA7,14,24\nB2,15,23\n").notes.empty());
}

TEST(ConvertTable, RefusalsNameTheRowAndTheColumn) {
  Options refuse_missing;
  refuse_missing.missing = Missing::kRefuse;
  Options loci;
  loci.loci = {"DYS19", "DYS999"};
  Options id;
  id.id_column = "Kit";
  // A locus taken twice, by the same name, another case or as a copy of a multi-copy one.
  Options twice, twice_case, twice_copy;
  twice.loci = {"DYS19", "DYS390", "DYS19"};
  twice_case.loci = {"DYS19", "dys19"};
  twice_copy.loci = {"DYS385", "DYS385b"};
  const struct {
    std::string text;
    Options options;
    std::string message;
  } cases[] = {
      {"id,DYS19,DYS390\nA,14,24\nB,14,2x4\n", {},
       "t, row 2 (line 3, sample B), column 3 (DYS390): \"2x4\" is no repeat count (whole numbers; a missing value is "
       "written as nothing, ?, NA or -)"},
      {"id,DYS19,DYS390\nA,14,24\nB,NA,24\n", refuse_missing,
       "t, row 2 (line 3, sample B), column 2 (DYS19): a missing value (\"NA\"; --missing drop-haplotype leaves such "
       "haplotypes out)"},
      {"DYS19,DYS385\n14,11-14\n15,12\n", {},
       "t, row 2 (line 3), column 2 (DYS385): \"12\" holds 1 value where t, row 1 (line 2) holds 2 (\"11-14\"); a "
       "multi-copy locus needs every copy in every row"},
      {"id,DYS389I,DYS389II\nA,13,29\nB,13,12\n", {},
       "t, row 2 (line 3, sample B), column 3 (DYS389II): DYS389II (12) is not above DYS389I (13); if the table "
       "holds DYS389II without DYS389I already, use --dys389 keep"},
      {"id,DYS19\nA,14\n", {}, "t: 1 of 1 haplotypes left to write; stepco needs at least two"},
      {"id,DYS19\nA,14\nB,?\n", {},
       "t: 1 of 2 haplotypes left to write; stepco needs at least two (left out 1 haplotype(s) with missing values "
       "(--missing refuse stops instead): B)"},
      {"id,DYS19,DYS390\nA,14,24\nB,15,23\n", loci, "t: no locus \"DYS999\" (--loci); the loci are DYS19, DYS390"},
      {"id,DYS19\nA,14\nB,15\n", id, "t: no column is named \"Kit\" (--id-column)"},
      {"id,Population\nA,Danish\nB,Danish\n", {}, "t: no locus is left to write"},
      {"id,DYS19,DYS390\nA,14,24\nB,15,23\n", twice,
       "t: --loci takes the locus DYS19 twice (by \"DYS19\" and by \"DYS19\"); name each locus once"},
      {"id,DYS19,DYS390\nA,14,24\nB,15,23\n", twice_case,
       "t: --loci takes the locus DYS19 twice (by \"DYS19\" and by \"dys19\"); name each locus once"},
      {"id,DYS19,DYS385\nA,14,11-14\nB,15,12-13\n", twice_copy,
       "t: --loci takes the locus DYS385b twice (by \"DYS385\" and by \"DYS385b\"); name each locus once"},
      // Ids go one per line into the ids file: a quoted cell with a line break or a tab
      // would split it.
      {"id,DYS19\n\"A\nB\",14\nC,15\n", {},
       "t, row 1 (line 3, sample A\\nB), column 1 (id): the sample id \"A\\nB\" holds a control character (a line "
       "break or a tab, say), which the ids file cannot hold; remove it from the table"},
      {"id;DYS19\nC;15\n\"A\tB\";14\n", {},
       "t, row 2 (line 3, sample A\\tB), column 1 (id): the sample id \"A\\tB\" holds a control character (a line "
       "break or a tab, say), which the ids file cannot hold; remove it from the table"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.text, c.options), c.message) << c.text;
}

// The schedule grows with the haplotypes and the loci; the parameter file written with
// it is read by stepco as it is meant, its notes ignored without a warning.
// OUT.loci names the loci in the data's column order; the DYS389II column of the
// difference keeps DYS389II's own name, which a published rates table gives it.
TEST(LociAndRates, TheLocusNamesAndTheirRatesInTheDataOrder) {
  const std::string rates =
      "# rates\n"
      "DYS19 0.00437   # comment\n"
      "\n"
      "  DYS389II\t3.83e-3\r\n"
      "dys389i 0.00551\n"
      "DYS385a 0.002\n"
      "DYS385b 0.004\n"
      "DYS390 0.00152\n";
  const std::vector<RateEntry> table = read_rates_table(rates, "r.txt");
  ASSERT_EQ(table.size(), 6u);
  EXPECT_EQ(table[1].name, "DYS389II");
  EXPECT_EQ(table[1].rate, "3.83e-3");
  EXPECT_EQ(table[1].line, 4);
  const struct {
    std::string table;
    std::string loci, rates;
  } cases[] = {
      {"id,DYS389b,DYS19,DYS389a\nA,29,14,13\nB,31,15,14\n", "DYS389b\nDYS19\nDYS389a\n",
       "DYS389b 3.83e-3\nDYS19 0.00437\nDYS389a 0.00551\n"},
      {"id,DYS390,DYS385\nA,24,11-14\nB,23,13-12\n", "DYS390\nDYS385a\nDYS385b\n",
       "DYS390 0.00152\nDYS385a 0.002\nDYS385b 0.004\n"},
      {"id,DYS389-2,DYS389-1\nA,29,13\nB,31,14\n", "DYS389-2\nDYS389-1\n", "DYS389-2 3.83e-3\nDYS389-1 0.00551\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    const Conversion conv = convert_text(c.table);
    EXPECT_EQ(loci_file_text(conv), c.loci);
    EXPECT_EQ(rates_file_text(conv, table, "r.txt"), c.rates);
  }
  Options keep;
  keep.loci = {"DYS19"};
  EXPECT_EQ(loci_file_text(convert_text("id,DYS390,DYS19\nA,24,14\nB,23,15\n", keep)), "DYS19\n");
}

TEST(LociAndRates, RefusalsNameTheFileTheLineAndTheLocus) {
  const struct {
    std::string rates;
    std::string message;
  } cases[] = {
      {"DYS19 0.004\nDYS390 0\n", "r.txt, line 2: the rate 0 of DYS390 is not above 0; every locus needs a positive rate"},
      {"DYS19 -1e-3\n", "r.txt, line 1: the rate -1e-3 of DYS19 is not above 0"},
      {"#\nDYS19 inf\n", "r.txt, line 2: the rate inf of DYS19 is not a finite number"},
      {"DYS19 nan\n", "r.txt, line 1: the rate nan of DYS19 is not a finite number"},
      {"DYS19 1e999\n", "r.txt, line 1: the rate 1e999 of DYS19 is not a finite number"},
      {"DYS19 0.004x\n", "r.txt, line 1: \"0.004x\" is no rate"},
      {"DYS19\n", "r.txt, line 1: expected a locus name and its rate, found \"DYS19\""},
      {"DYS19 0.1 0.2\n", "r.txt, line 1: expected a locus name and its rate"},
      {"DYS389b 0.1\nDYS19 0.1\nDYS389II 0.2\n", "r.txt, line 3: the locus DYS389II has a rate on line 1 already"},
  };
  for (const auto& c : cases) {
    std::string what = "<no refusal>";
    try {
      read_rates_table(c.rates, "r.txt");
    } catch (const ConvertError& e) {
      what = e.what();
    }
    EXPECT_TRUE(what.starts_with(c.message)) << what;
  }
  const Conversion conv = convert_text("id,DYS19,DYS390\nA,14,24\nB,15,23\n");
  const auto missing = [&](const std::string& rates) {
    try {
      rates_file_text(conv, read_rates_table(rates, "r.txt"), "r.txt");
    } catch (const ConvertError& e) {
      return std::string(e.what());
    }
    return std::string("<no refusal>");
  };
  EXPECT_EQ(missing("DYS19 0.1\nDYS391 0.2\n"),
            "r.txt: no rate for the locus DYS390; it gives the rates of DYS19, DYS391 (add a line \"DYS390 RATE\", "
            "or leave the locus out with --loci)");
  EXPECT_EQ(missing("# nothing\n"),
            "r.txt: no rate for the locus DYS19; the file names no locus (add a line \"DYS19 RATE\", or leave the "
            "locus out with --loci)");
  std::string long_table;
  for (int k = 1; k <= 40; ++k) long_table += "DYS" + std::to_string(500 + k) + " 0.1\n";
  EXPECT_EQ(missing("DYS19 0.1\n" + long_table),
            "r.txt: no rate for the locus DYS390 (add a line \"DYS390 RATE\", or leave the locus out with --loci)");
}

TEST(ParamsTemplate, TheScheduleFollowsTheDataAndStepcoReadsIt) {
  const struct {
    std::size_t haplotypes, loci;
    long samples, warmup, treegap;
  } cases[] = {
      {2, 1, 2000, 400, 8},             // the least
      {22, 9, 3000, 600, 12},           // 7 x 22 x 19 = 2926
      {185, 10, 26000, 5200, 104},      // 25900, rounded up
      {300, 20, 63000, 12600, 252},     // exactly
      {1000, 30, 280000, 56000, 1120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.haplotypes) + " x " + std::to_string(c.loci));
    const Schedule s = recommended_schedule(c.haplotypes, c.loci);
    EXPECT_EQ(s.samples, c.samples);
    EXPECT_EQ(s.warmup, c.warmup);
    EXPECT_EQ(s.treegap, c.treegap);
    EXPECT_EQ(s.checkpoint, 2000);

    Conversion conv;
    conv.loci.assign(c.loci, "DYS19");
    conv.haplotypes.assign(c.haplotypes, std::vector<int>(c.loci, 14));
    const std::string text = params_template("haps.txt", conv);
    CollectedMessages messages;
    const RunParams p = parse_settings(text, "run.param", messages);
    EXPECT_EQ(messages.err_text, "");
    EXPECT_EQ(messages.out_text.find("default"), std::string::npos) << messages.out_text;
    EXPECT_EQ(p.datafile, "haps.txt");
    EXPECT_EQ(p.samples, s.samples);
    EXPECT_EQ(p.warmup, s.warmup);
    EXPECT_EQ(p.treegap, s.treegap);
    EXPECT_EQ(p.checkpoint, s.checkpoint);
    EXPECT_EQ(p.seed, 1);
    EXPECT_EQ(p.picgap, 0);
    EXPECT_EQ(p.rescale + p.adapt + p.jointnode, 3);
    EXPECT_EQ(p.muprior.p1, 4);
    EXPECT_EQ(p.Nprior.p2, 0.0002f);
    EXPECT_NE(text.find("for " + std::to_string(c.haplotypes) + " haplotypes at " + std::to_string(c.loci) + " loci"),
              std::string::npos);
    // The walk-through makes each chain's file by replacing this line.
    EXPECT_NE(text.find("\nseed: 1\n"), std::string::npos);
    EXPECT_EQ(p.locusrates, "");
    const RunParams with_rates =
        parse_settings(params_template("d/haps.txt", conv, "d/haps.txt.rates"), "run.param", messages);
    EXPECT_EQ(with_rates.locusrates, "d/haps.txt.rates");
    EXPECT_EQ(messages.err_text, "");
  }
}

}  // namespace
}  // namespace stepco::convert
