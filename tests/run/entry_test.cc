// End-to-end tests of the command line: the argument count, the reading of
// the numeric arguments and the choice of the data type.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dazizer/dazizer.h"
#include "support/binary_run.h"

namespace {

constexpr char kThresholdMessage[] =
    "Please specify a native number for the minimum support threshold\n";

std::string UsageText() {
  return std::string("Usage\n\t") + DAZIZER_BINARY +
         "  data_filename data_type nmin_sup  nmin_size [output_filename]\n";
}

// After an option error, the usage line names the options too.
std::string OptionUsageText() {
  return std::string("Usage\n\t") + DAZIZER_BINARY +
         " [-j N] [-q] [--] data_filename data_type nmin_sup  nmin_size "
         "[output_filename]\n";
}

TEST(EntryTest, WrongArgumentCountPrintsUsageAndCreatesNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"data.txt"},
      {"data.txt", "0", "1"},
      {"data.txt", "0", "1", "1", "out.txt", "extra"},
      {"data.txt", "0", "1", "1", "out.txt", "extra", "more"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    ScratchDir dir;
    WriteFile(dir.File("data.txt"), "1 2\n1 2\n");
    BinaryRun run = RunDazizer(dir.path, args);
    EXPECT_EQ(run.stdout_text, UsageText());
    EXPECT_EQ(run.exit_status, 255) << "a script must see the failure";
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"data.txt"});
  }
}

// The data file is missing on purpose: a rejected threshold must end the
// run before any file is opened, so no read error may appear either.
TEST(EntryTest, ThresholdBelowOneIsRejectedBeforeAnyFileIsOpened) {
  struct Case {
    std::string nmin_sup;
    std::string nmin_size;
  };
  const std::vector<Case> cases = {
      {"0", "1"},  {"-3", "1"},   {"abc", "1"}, {"", "1"},   {"1", "0"},
      {"1", "-2"}, {"1", "many"}, {"0", "0"},   {"-0", "4"}, {"x5", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("nmin_sup '" + c.nmin_sup + "' nmin_size '" + c.nmin_size +
                 "'");
    ScratchDir dir;
    BinaryRun run = RunDazizer(
        dir.path, {"missing.txt", "0", c.nmin_sup, c.nmin_size, "out.txt"});
    EXPECT_EQ(run.stdout_text, kThresholdMessage);
    EXPECT_EQ(run.exit_status, 255) << "a script must see the failure";
    EXPECT_TRUE(ListDir(dir.path).empty());
  }
}

// The thresholds are read the way atoi reads them; the summary line shows
// the values taken. An empty transaction file with nmin_size 2 or more ends
// early, so the whole line is fixed.
TEST(EntryTest, ThresholdsAreReadAsLeadingDecimalNumbers) {
  struct Case {
    std::string nmin_sup;
    std::string nmin_size;
    std::string thresholds_shown;
  };
  const std::vector<Case> cases = {
      {"5x", "7", "5 7 "},    {"3", "2abc", "3 2 "},   {" 3", "+4", "3 4 "},
      {"\t2", "  9", "2 9 "}, {"007", "010", "7 10 "}, {"+12", "3.9", "12 3 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("nmin_sup '" + c.nmin_sup + "' nmin_size '" + c.nmin_size +
                 "'");
    ScratchDir dir;
    WriteFile(dir.File("empty.txt"), "");
    BinaryRun run =
        RunDazizer(dir.path, {"empty.txt", "0", c.nmin_sup, c.nmin_size});
    EXPECT_EQ(run.stdout_text, "#closed itemsets: 0\n#Bipartites: 0\n");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(
        ReadFile(dir.File("dazizer.sum.txt")),
        "Tovalk-fp empty.txt " + c.thresholds_shown +
            "0 0 0\t0.00 0\t0.00MB 0.00MB 0.00MB\t0 0.00MB\t0.00 0 0\t\n");
  }
}

// An empty file tells the modes apart without any mining: in transaction
// mode it has one id, 0, contained in every one of its zero rows, which
// makes one closed pattern of support 0; in graph mode it has no vertex.
TEST(EntryTest, DataTypeZeroOrAWordSelectsTransactionMode) {
  struct Case {
    std::string data_type;
    bool transaction_mode;
  };
  const std::vector<Case> cases = {
      {"0", true},   {"graph", true}, {"x1", true},  {"+0", true},
      {"-0", true},  {"", true},      {"1", false},  {"2", false},
      {"-1", false}, {"1x", false},   {" 3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("data_type '" + c.data_type + "'");
    ScratchDir dir;
    WriteFile(dir.File("empty.txt"), "");
    BinaryRun run = RunDazizer(dir.path, {"empty.txt", c.data_type, "1", "1"});
    EXPECT_EQ(run.stdout_text, c.transaction_mode
                                   ? "#closed itemsets: 1\n#Bipartites: 0\n"
                                   : "#closed itemsets: 0\n#Bipartites: 0\n");
    EXPECT_EQ(run.exit_status, 0);
  }
}

// The summary line is appended to "dazizer.sum.txt" after the patterns are
// written: a pattern file of that name, under any path, is refused before
// anything is opened, and an earlier summary stays as it was.
TEST(EntryTest, PatternFileThatIsTheSummaryFileIsRefused) {
  for (const bool summary_exists : {false, true}) {
    for (const char* output :
         {"dazizer.sum.txt", "./dazizer.sum.txt", "sub/../dazizer.sum.txt"}) {
      SCOPED_TRACE(std::string(output) +
                   (summary_exists ? ", existing" : ", new"));
      ScratchDir dir;
      WriteFile(dir.File("data.txt"), "1 2\n1 2\n");
      std::filesystem::create_directory(dir.File("sub"));
      if (summary_exists) {
        WriteFile(dir.File("dazizer.sum.txt"), "earlier line\n");
      }
      BinaryRun run = RunDazizer(dir.path, {"data.txt", "0", "1", "1", output});
      EXPECT_EQ(run.stdout_text, std::string("Error: output file ") + output +
                                     " is the summary file dazizer.sum.txt\n");
      EXPECT_EQ(run.exit_status, 255);
      EXPECT_EQ(ReadFile(dir.File("dazizer.sum.txt")),
                summary_exists ? "earlier line\n" : "");
    }
  }
  ScratchDir dir;  // a file of that name elsewhere is no summary file
  WriteFile(dir.File("data.txt"), "1 2\n1 2\n");
  std::filesystem::create_directory(dir.File("sub"));
  BinaryRun run =
      RunDazizer(dir.path, {"data.txt", "0", "1", "1", "sub/dazizer.sum.txt"});
  EXPECT_EQ(run.stdout_text, "#closed itemsets: 1\n#Bipartites: 1\n");
}

TEST(EntryTest, WorkerOptionsComeBeforeTheArguments) {
  const std::string counts = "#closed itemsets: 1\n#Bipartites: 1\n";
  struct Case {
    std::vector<std::string> options;
    std::string stdout_text;  // empty: the usage after an error line
  };
  const std::vector<Case> cases = {
      {{"-j", "3"}, counts},
      {{"-j3"}, counts},
      {{"--threads", "2"}, counts},
      {{"--threads=4"}, counts},
      {{"-j", "0"}, counts},
      {{"-j", "2", "--"}, counts},
      {{"-j", "4096"}, counts},  // capped, with the same output
      {{"-j"}, ""},
      {{"-j", "x"}, ""},
      {{"-j", "-1"}, ""},
      {{"-j", "99999"}, ""},
      {{"--threads="}, ""},
      {{"-x"}, ""},
      {{"--fast"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    ScratchDir dir;
    WriteFile(dir.File("data.txt"), "1 2\n1 2\n");
    std::vector<std::string> args = c.options;
    for (const char* arg : {"data.txt", "0", "1", "2", "out.txt"}) {
      args.emplace_back(arg);
    }
    const BinaryRun run = RunDazizer(dir.path, args);
    if (!c.stdout_text.empty()) {
      EXPECT_EQ(run.stdout_text, c.stdout_text);
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_EQ(ReadFile(dir.File("out.txt")), "2 1 2 \n2 0 1 \n");
      continue;
    }
    EXPECT_EQ(run.stdout_text.rfind("Error: ", 0), 0u) << run.stdout_text;
    EXPECT_NE(run.stdout_text.find(OptionUsageText()), std::string::npos)
        << run.stdout_text;
    EXPECT_EQ(run.exit_status, 255);
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"data.txt"});
  }
  // After "--", a data file may be named like an option.
  ScratchDir dir;
  WriteFile(dir.File("-j"), "1 2\n1 2\n");
  const BinaryRun run = RunDazizer(dir.path, {"--", "-j", "0", "1", "2"});
  EXPECT_EQ(run.stdout_text, counts);
}

// An option after the arguments would otherwise name the pattern file; a
// pattern file named like an option comes after "--".
TEST(EntryTest, AnOutputNameLikeAnOptionNeedsTheEndOfOptions) {
  for (const char* name : {"-j3", "-q", "-", "--threads=2"}) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    WriteFile(dir.File("data.txt"), "1 2\n1 2\n");
    const BinaryRun refused =
        RunDazizer(dir.path, {"data.txt", "0", "1", "2", name});
    EXPECT_EQ(refused.stdout_text,
              std::string("Error: output file ") + name +
                  " starts with '-': options come before the arguments, "
                  "and a file named so after --\n" +
                  OptionUsageText());
    EXPECT_EQ(refused.exit_status, 255);
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"data.txt"});
    const BinaryRun taken =
        RunDazizer(dir.path, {"--", "data.txt", "0", "1", "2", name});
    EXPECT_EQ(taken.exit_status, 1) << taken.stdout_text;
    EXPECT_EQ(ReadFile(dir.File(name)), "2 1 2 \n2 0 1 \n");
  }
}

// --stages adds the stage lines on standard error and changes nothing
// else: not the counts, the pattern file, the summary's counts nor the
// exit status, whatever the workers and however early the run ends.
TEST(EntryTest, StagesArePrintedOnStandardErrorAlone) {
  struct Case {
    std::string data;
    std::vector<std::string> options;
  };
  const std::string mined = "1 2 3\n1 2\n2 3 4\n1 2 3 4\n3 4\n";
  const std::vector<Case> cases = {
      {mined, {}},        {mined, {"-j", "3"}}, {mined, {"-q", "-j", "40"}},
      {"1 2\n1 2\n", {}},  // every id in every row: no mining stage
      {"", {}},            // ends before the rows are read
  };
  const std::regex stage_line(
      "stage (count|rows|layout|setup|mine|write) [0-9]+\\.[0-9]{3} s");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options) + " on " + c.data);
    ScratchDir dir;
    WriteFile(dir.File("data.txt"), c.data);
    std::vector<std::string> plain = c.options;
    for (const char* arg : {"data.txt", "0", "1", "2", "plain.txt"}) {
      plain.emplace_back(arg);
    }
    std::vector<std::string> staged = plain;
    staged.insert(staged.begin(), "--stages");
    staged.back() = "staged.txt";
    const ProgramRun without = RunProgram(DAZIZER_BINARY, dir.path, plain);
    const std::string counts_without = SummaryCounts(dir.path);
    const ProgramRun with = RunProgram(DAZIZER_BINARY, dir.path, staged);
    EXPECT_EQ(with.exit_status, without.exit_status);
    EXPECT_EQ(with.stdout_text, without.stdout_text);
    EXPECT_EQ(ReadFile(dir.File("staged.txt")),
              ReadFile(dir.File("plain.txt")));
    EXPECT_EQ(SummaryCounts(dir.path), counts_without);
    EXPECT_EQ(without.stderr_text, "");
    std::istringstream lines(with.stderr_text);
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(std::regex_match(line, stage_line)) << line;
      names.push_back(line.substr(6, line.find(' ', 6) - 6));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"count", "rows", "layout",
                                               "setup", "mine", "write"}));
  }
}

TEST(EntryTest, HelpAndVersionExitZero) {
  ScratchDir dir;
  for (const char* flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    BinaryRun run = RunDazizer(dir.path, {flag});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(
        run.stdout_text.rfind("Usage: dazizer [-j N] [-q] data_filename", 0),
        0u);
    for (const char* part : {"data_type", "nmin_sup", "output_filename",
                             "dazizer.sum.txt", "Exit status"}) {
      EXPECT_NE(run.stdout_text.find(part), std::string::npos) << part;
    }
  }
  BinaryRun run = RunDazizer(dir.path, {"--version"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.stdout_text,
            "dazizer " + std::string(dazizer::Version()) + "\n");
  EXPECT_TRUE(ListDir(dir.path).empty());
}

}  // namespace
