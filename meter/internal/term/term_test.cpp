#include <gtest/gtest.h>

#include <cstdlib>

#include "internal/term/term.hpp"

using namespace brevane_meter::term;

TEST(Format, CountsBytesAndSparklines) {
  struct { int64_t n; const char* want; } counts[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {-1234, "-1,234"}, {1234567, "1,234,567"}};
  for (auto& c : counts) EXPECT_EQ(fmt_count(c.n), c.want);
  struct { int64_t n; const char* want; } bytes[] = {
      {1023, "1023 B"}, {1024, "1.0 KB"}, {1536, "1.5 KB"}, {1280, "1.2 KB"}, {1048575, "1,024.0 KB"},
      {1073741824, "1.0 GB"}, {1024LL * 1024 * 1024 * 1024 * 1024, "1,024.0 TB"}, {-5, "-5 B"}};
  for (auto& c : bytes) EXPECT_EQ(fmt_bytes(c.n), c.want) << c.n;
  EXPECT_EQ(sparkline({0, 0, 0}, 10), "▁▁▁");
  EXPECT_EQ(sparkline({1, 2, 3, 4, 5, 6, 7, 8}, 4), "▅▆▇█");
  EXPECT_EQ(sparkline({-1, 2}, 4), "▁█");
  EXPECT_EQ(sparkline({}, 4), "");
}

TEST(Detect, PlainForPipesAndTheVariables) {
  FILE* f = std::tmpfile();
  EXPECT_EQ(detect(f, false), Mode::Plain);  // not a terminal, whatever the variables say
  std::fclose(f);
  EXPECT_EQ(detect(stdout, true), Mode::Plain);
  Theme plain = new_theme(Mode::Plain);
  EXPECT_EQ(plain.error("x"), "x");
  Theme live = new_theme(Mode::Live);
  EXPECT_NE(live.error("x"), "x");
  auto box = panel(plain, "hi", 10);
  EXPECT_NE(box.find("╭"), std::string::npos);
  EXPECT_NE(box.find("│ hi     │"), std::string::npos);
}
