// The view keys of a page's "#ui" map: read with their clamps, malformed values skipped and
// named, and written back so that a second read gives the same state.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "ui/ui_state.h"

namespace {

// A state whose every view key differs from the initial values, to see what a read leaves alone.
UiState marked()
{
  // A key that a read skips or doesn't find keeps the value given here, so a check such as
  // zoomScale == 3 proves the read left it alone.
  UiState s;
  s.cursorPos = vec3(9, 8, 7);
  s.visCursIndex = 11;
  s.visMagnify = 5;
  s.zoomScale = 3;
  // Display limits take 7 and text limits 6, so a value that lands in the wrong group of limits
  // shows.
  s.vecDisplayLimit = s.matRowsDisplayLimit = s.matColsDisplayLimit = 7;
  s.vecTextLimit = s.matRowsTextLimit = s.matColsTextLimit = 6;
  s.enableVisCustomTypes = false;
  s.showAllSeeds = true;
  // This is the entry that the key showRerunsWindow reads into; it starts true, so a row with
  // false has something to change.
  s.toolWindows[TOOL_VIEW] = true;
  return s;
}

// Floats are compared exactly, with no tolerance, so a round trip has to keep every bit. A new
// view key belongs both here and in marked(), or these tests pass without looking at it.
bool sameViewKeys(UiState const &a, UiState const &b)
{
  return a.cursorPos == b.cursorPos && a.visCursIndex == b.visCursIndex && a.visMagnify == b.visMagnify &&
    a.zoomScale == b.zoomScale && a.vecDisplayLimit == b.vecDisplayLimit && a.matRowsDisplayLimit == b.matRowsDisplayLimit &&
    a.matColsDisplayLimit == b.matColsDisplayLimit && a.vecTextLimit == b.vecTextLimit &&
    a.matRowsTextLimit == b.matRowsTextLimit && a.matColsTextLimit == b.matColsTextLimit &&
    a.enableVisCustomTypes == b.enableVisCustomTypes && a.showAllSeeds == b.showAllSeeds &&
    a.toolWindows == b.toolWindows;
}

TEST(ViewKeys, ReadTable)
{
  struct Case {
    char const *yaml;
    std::function<bool(UiState const &)> check; // on the state after the read
    char const *problemKey;                     // the key the one problem names, or null for none
  };
  using S = UiState const &;
  // Numbers out of range are clamped without a problem: visMagnify to 1..1000000, zoomScale to
  // 0.1..100, the limits to 0..1000. Fractions of integer keys drop toward zero, so -2.5 gives -2
  // where rounding down would give -3. Non-finite numbers are refused instead of clamped.
  // cursorPos has no clamp, so 1e39, past the largest float (about 3.4e38), is a problem there,
  // while zoomScale turns 1e300 into 100.
  Case cases[] = {
    {"cursorPos: [1.5, -2, 0.25]", [](S s) { return s.cursorPos == vec3(1.5f, -2, 0.25f); }, nullptr},
    {"visCursIndex: 42", [](S s) { return s.visCursIndex == 42; }, nullptr},
    {"visCursIndex: -2.5", [](S s) { return s.visCursIndex == -2; }, nullptr},
    {"visCursIndex: 7.9", [](S s) { return s.visCursIndex == 7; }, nullptr},
    {"visCursIndex: 1e20", [](S s) { return s.visCursIndex == INT32_MAX; }, nullptr},
    {"visMagnify: 0", [](S s) { return s.visMagnify == 1; }, nullptr},
    {"visMagnify: -3", [](S s) { return s.visMagnify == 1; }, nullptr},
    {"visMagnify: 1.99", [](S s) { return s.visMagnify == 1; }, nullptr},
    {"visMagnify: 2", [](S s) { return s.visMagnify == 2; }, nullptr},
    {"visMagnify: 3.9", [](S s) { return s.visMagnify == 3; }, nullptr},
    {"visMagnify: 1e12", [](S s) { return s.visMagnify == 1000000; }, nullptr},
    {"zoomScale: 2.5", [](S s) { return s.zoomScale == 2.5f; }, nullptr},
    {"zoomScale: 0", [](S s) { return s.zoomScale == 0.1f; }, nullptr},
    {"zoomScale: -4", [](S s) { return s.zoomScale == 0.1f; }, nullptr},
    {"zoomScale: 1e300", [](S s) { return s.zoomScale == 100.0f; }, nullptr},
    {"showRerunsWindow: false", [](S s) { return !s.toolWindows[TOOL_VIEW]; }, nullptr},
    {"vecDisplayLimit: 25", [](S s) { return s.vecDisplayLimit == 25; }, nullptr},
    {"matRowsDisplayLimit: -5", [](S s) { return s.matRowsDisplayLimit == 0; }, nullptr},
    {"matColsDisplayLimit: 5000", [](S s) { return s.matColsDisplayLimit == 1000; }, nullptr},
    {"vecTextLimit: 0", [](S s) { return s.vecTextLimit == 0; }, nullptr},
    {"matRowsTextLimit: 99999999999999999999", [](S s) { return s.matRowsTextLimit == 1000; }, nullptr},
    {"matColsTextLimit: 3", [](S s) { return s.matColsTextLimit == 3; }, nullptr},
    {"enableVisCustomTypes: true", [](S s) { return s.enableVisCustomTypes; }, nullptr},
    {"showAllSeeds: false", [](S s) { return !s.showAllSeeds; }, nullptr},
    // Keys of others are not ours to read or complain about.
    {"numSeeds: lots\ninsets: 3\nsomeoneElse: {a: 1}", [](S s) { return sameViewKeys(s, marked()); }, nullptr},
    // Malformed values: the key is skipped, the rest of the map still applies.
    {"cursorPos: [1, 2]\nvisMagnify: 4", [](S s) { return s.cursorPos == vec3(9, 8, 7) && s.visMagnify == 4; }, "cursorPos"},
    {"cursorPos: [1, 2, 3, 4]", [](S s) { return s.cursorPos == vec3(9, 8, 7); }, "cursorPos"},
    {"cursorPos: [1, x, 3]", [](S s) { return s.cursorPos == vec3(9, 8, 7); }, "cursorPos[1]"},
    {"cursorPos: [1, .nan, 3]", [](S s) { return s.cursorPos == vec3(9, 8, 7); }, "cursorPos[1]"},
    {"cursorPos: [1, 1e39, 3]", [](S s) { return s.cursorPos == vec3(9, 8, 7); }, "cursorPos[1]"},
    {"cursorPos: {x: 1}", [](S s) { return s.cursorPos == vec3(9, 8, 7); }, "cursorPos"},
    {"cursorPos: here", [](S s) { return s.cursorPos == vec3(9, 8, 7); }, "cursorPos"},
    {"zoomScale: abc", [](S s) { return s.zoomScale == 3; }, "zoomScale"},
    {"zoomScale: .nan", [](S s) { return s.zoomScale == 3; }, "zoomScale"},
    {"zoomScale: .inf", [](S s) { return s.zoomScale == 3; }, "zoomScale"},
    {"zoomScale: {a: 1}", [](S s) { return s.zoomScale == 3; }, "zoomScale"},
    {"zoomScale: [1]", [](S s) { return s.zoomScale == 3; }, "zoomScale"},
    {"zoomScale:", [](S s) { return s.zoomScale == 3; }, "zoomScale"},
    {"visMagnify: -.inf", [](S s) { return s.visMagnify == 5; }, "visMagnify"},
    {"visCursIndex: ten", [](S s) { return s.visCursIndex == 11; }, "visCursIndex"},
    {"vecTextLimit: many", [](S s) { return s.vecTextLimit == 6; }, "vecTextLimit"},
    {"showAllSeeds: perhaps", [](S s) { return s.showAllSeeds; }, "showAllSeeds"},
    {"showRerunsWindow: [true]", [](S s) { return s.toolWindows[TOOL_VIEW]; }, "showRerunsWindow"},
  };
  for (auto const &c : cases) {
    // Names the row's YAML in any failure below, since all rows share the same lines.
    SCOPED_TRACE(c.yaml);
    // Fresh for each row, so no row sees what an earlier one read.
    UiState s = marked();
    std::vector<std::string> problems;
    YAML::Node ui = YAML::Load(c.yaml);
    ASSERT_NO_THROW(readViewKeys(ui, s, problems));
    EXPECT_TRUE(c.check(s));
    if (!c.problemKey) {
      // The streamed message is evaluated only when the expectation fails, so front() is never
      // called on an empty vector.
      EXPECT_TRUE(problems.empty()) << problems.front();
    }
    else {
      // Stops the test before problems[0] is touched if there is none; it also demands that one
      // bad key gives one message.
      ASSERT_EQ(problems.size(), 1u);
      // rfind from position 0 tests for a prefix. The colon belongs to it: "cursorPos: " doesn't
      // match "cursorPos[1]: ", which tells a bad whole value from a bad element.
      EXPECT_EQ(problems[0].rfind(std::string(c.problemKey) + ": ", 0), 0u) << problems[0];
    }
  }
}

TEST(ViewKeys, ProblemsSayWhatWasFound)
{
  UiState s = marked();
  std::vector<std::string> problems;
  readViewKeys(YAML::Load("cursorPos: [1, 2]\nzoomScale: abc\nshowAllSeeds: {}"), s, problems);
  // The whole vector is compared, so the order of the messages counts as well as their wording.
  EXPECT_EQ(problems, (std::vector<std::string>{"cursorPos: expected a sequence of 3 numbers, found a sequence of 2",
                        "zoomScale: expected a number, found \"abc\"", "showAllSeeds: expected true or false, found a map"}));
  // Emptied so that the exact comparison sees only the next read's message.
  problems.clear();
  readViewKeys(YAML::Load("- 1\n- 2"), s, problems);
  // A root of the wrong kind gives one message with no key before it.
  EXPECT_EQ(problems, (std::vector<std::string>{"expected a map of view keys, found a sequence of 2"}));
  problems.clear();
  // A default node and YAML's "~" are both null.
  readViewKeys(YAML::Node(), s, problems);
  readViewKeys(YAML::Load("~"), s, problems);
  EXPECT_TRUE(problems.empty()) << "no map at all is no view state, not a fault";
  // Holds after all four reads above: neither bad values nor a root that isn't a map changed the
  // state.
  EXPECT_TRUE(sameViewKeys(s, marked()));
}

TEST(ViewKeys, WrittenKeysReadBackTheSameThroughText)
{
  UiState s = marked();
  // 0.1 and -123.456 have no exact binary form and 1e-7 is tiny, so text with too few digits would
  // read back as another float.
  s.cursorPos = vec3(0.1f, -123.456f, 1e-7f);
  s.visCursIndex = -3;
  s.zoomScale = 0.3f;
  // This and the 0 below sit on the two ends of the limits' range, which the clamp must let
  // through unchanged.
  s.vecDisplayLimit = 1000;
  s.matColsTextLimit = 0;
  // The old zoomScale of 9 must give way to 0.3; the other keys are foreign, one of them nested.
  YAML::Node ui = YAML::Load("numSeeds: 4\nzoomScale: 9\ninsets: {R: [a]}\nmine: kept");
  writeViewKeys(s, ui);
  std::string text = YAML::Dump(ui);
  // Starts from the initial values, not from marked(), so a key that was never written shows as a
  // difference.
  UiState back;
  std::vector<std::string> problems;
  readViewKeys(YAML::Load(text), back, problems);
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_TRUE(sameViewKeys(back, s)) << text;
  // Others' keys stay; ours replace what was there.
  YAML::Node again = YAML::Load(text);
  EXPECT_EQ(again["numSeeds"].as<int>(), 4);
  EXPECT_EQ(again["mine"].as<std::string>(), "kept");
  EXPECT_EQ(again["insets"]["R"][0].as<std::string>(), "a");
  EXPECT_EQ(again["zoomScale"].as<float>(), 0.3f);
  // Read as a string to see the written form itself: "-3.0" would fail here.
  EXPECT_EQ(again["visCursIndex"].as<std::string>(), "-3") << "an integer";
  EXPECT_EQ(again["cursorPos"].size(), 3u);

  // A node that is not a map becomes one.
  YAML::Node scalar = YAML::Load("junk");
  writeViewKeys(s, scalar);
  // The node passed in is itself turned into a map, in place.
  ASSERT_TRUE(scalar.IsMap());
  UiState fromScalar;
  // Reads straight from the nodes this time, without passing through text.
  readViewKeys(scalar, fromScalar, problems);
  EXPECT_TRUE(sameViewKeys(fromScalar, s));
}

TEST(ViewKeys, ToolWindowTitlesByIndex)
{
  // The titles are looked up by the TOOL_ indices, so the array's order must follow them; a title
  // put in at the wrong place would shift those after it. EXPECT_STREQ compares the characters,
  // not the pointers.
  EXPECT_STREQ(toolWindowTitles[TOOL_UNDO_LOG], "Undo Log");
  EXPECT_STREQ(toolWindowTitles[TOOL_VIEW], "View");
  EXPECT_STREQ(toolWindowTitles[TOOL_LOAD_SHEET], "Load Sheet");
  EXPECT_STREQ(toolWindowTitles[TOOL_TOUR], "Tour");
}

} // namespace
