// What the Debug, API and View windows say, read back from the UI library's log of each offscreen
// frame: the Debug window's figures against the objects they describe, the API window's slot lines
// with their comments and the colour of slots no cell implements, and the View window's "Live"
// button with its tooltip, which starts a live run when pressed.
#include <cfloat>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "api/api_ref.h"
#include "compiler/compiled_sheet.h"
#include "ui/ui_state.h"
#include "ui/win_api.h"
#include "ui/win_debug.h"
#include "ui/win_view.h"
#include "values/type_tag.h"
#include "window_fixture.h"

namespace {

// A device API with a commented actuator, a section, a sensor without comment and a commented vec3.
struct ProbeApi : SheetApi {
  ApiRef<float, ApiDirection::actuator> grip{this, "grip", "N, at most 40"};
  ApiSection arm{this, "arm"};
  ApiRef<float, ApiDirection::sensor> angle{this, "angle"};
  ApiRef<Eigen::Vector3f, ApiDirection::sensor> tip{this, "tip", "m"};
  ProbeApi(CompiledSheet *cs, ApiSpec const &spec) : SheetApi(cs, spec, "probe.3") {}
};
// The colour of a slot no cell implements, in both schemes.
ColorPair const errCol{{1, 221 / 255.0f, 170 / 255.0f, 1}, {0.5833333f, 0.35f, 0, 1}};

ApiRegister regProbe("windowprobe", [](CompiledSheet *cs, ApiSpec const &spec) -> std::shared_ptr<SheetApi> {
  return std::make_shared<ProbeApi>(cs, spec);
});

// The text a window's contents draw, taken from the UI library's log, which hands it to the
// clipboard when a window ends (a tooltip's included).
struct DrawnText {
  std::string all;
  std::vector<std::string> lines() const
  {
    std::vector<std::string> out;
    std::istringstream in(all);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // The first line beginning with `head` (spaces included), or "" when there is none.
  std::string lineStarting(std::string const &head) const
  {
    for (auto const &l : lines())
      if (l.compare(0, head.size(), head) == 0) return l;
    return "";
  }
  bool has(std::string const &part) const { return all.find(part) != std::string::npos; }
};

// Two frames of a window at the top-left corner, without title bar, holding `contents`, with the
// pointer at `mouse`; the text of the second.
DrawnText drawnText(std::function<void()> const &contents, ImVec2 mouse = ImVec2(-FLT_MAX, -FLT_MAX))
{
  static std::string *sink = nullptr;
  std::string got;
  auto &io = ImGui::GetIO();
  auto const keep = io.SetClipboardTextFn;
  io.SetClipboardTextFn = [](void *, char const *text) {
    if (sink) *sink += std::string(text) + "\n";
  };
  io.MousePos = mouse;
  for (int i = 0; i < 2; i++) {
    got.clear();
    sink = &got;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::Begin("probe", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::LogToClipboard();
    contents();
    ImGui::LogFinish();
    ImGui::End();
    ImGui::EndFrame();
    sink = nullptr;
  }
  io.SetClipboardTextFn = keep;
  return DrawnText{got};
}

// The number after `key` in `line`; -1 when the key is missing.
double numberAfter(std::string const &line, std::string const &key)
{
  size_t at = line.find(key);
  if (at == std::string::npos) return -1;
  return std::strtod(line.c_str() + at + key.size(), nullptr);
}

struct ToolWindowLines : WindowFixture {
  // Vertices of the window's draw list in the colour c.
  static int verticesIn(char const *window, std::array<float, 4> const &c)
  {
    ImGuiWindow *w = ImGui::FindWindowByName(window);
    if (!w || !w->DrawList) return 0;
    ImU32 want = ImGui::ColorConvertFloat4ToU32(ImVec4(c[0], c[1], c[2], c[3]));
    int n = 0;
    for (auto const &v : w->DrawList->VtxBuffer) n += v.col == want ? 1 : 0;
    return n;
  }
  // Moves the pointer down the window's left edge until the item of that label is hovered.
  bool hover(char const *window, char const *label)
  {
    ImGuiWindow *w = ImGui::FindWindowByName(window);
    if (!w) return false;
    ImGuiID id = w->GetID(label);
    for (float y = w->Pos.y + 2; y < w->Pos.y + w->Size.y; y += 3) {
      ImGui::GetIO().MousePos = ImVec2(w->Pos.x + 16, y);
      in->frame();
      if (GImGui->HoveredIdPreviousFrame == id || GImGui->HoveredId == id) return true;
    }
    return false;
  }
};

TEST_F(ToolWindowLines, TheDebugWindowShowsTheSheetItsCompiledFormTheTraceAndTheReplays)
{
  open("#pos 0 0\ndt = 0.01\ntick_count = 20\n#pos 0 -1\nx = sin(time)\n#pos 0 -2\np = 0.5~1\n");
  auto const &cs = *sheet().compiled;
  Trace const &tr = *ui->model.activeTrace;
  DrawnText text = drawnText([&] { drawDebugWindowContents(ui->model, ui->data, &rig.win); });

  EXPECT_EQ(text.lineStarting("sheet files: "), "sheet files: [" + path + "]");
  EXPECT_EQ(text.lineStarting("  .nParams: "), "  .nParams: 1");
  EXPECT_GT(numberAfter(text.lineStarting("  .sheetlife.totalAlloc: "), ": "), 0) << text.all;
  EXPECT_EQ(text.lineStarting("  .dtCellVal="), "  .dtCellVal=0.01 .tickCountCellVal=20");
  EXPECT_GT(numberAfter(text.lineStarting("  .compiled.buildlife.totalAlloc: "), ": "), 0);
  EXPECT_EQ(numberAfter(text.lineStarting("  .compiled.valueDataSize: "), ": "), double(cs.valueDataSize));
  EXPECT_EQ(text.lineStarting("  .compiled.padSize: "), "  .compiled.padSize: " + std::to_string(cs.padSize[0]) + "/" +
                                                            std::to_string(cs.padSize[1]) + "/" + std::to_string(cs.padSize[2]));
  EXPECT_EQ(numberAfter(text.lineStarting("  .compiled.constants.size: "), ": "), double(cs.constData.size()));
  // The forward lists hold the sheet's kernels at three widths; nothing asked for gradients.
  std::string eval = text.lineStarting("  .compiled.evalFuncs.size: ");
  EXPECT_EQ(numberAfter(eval, "size: "), double(cs.lists.fwd1.count + cs.lists.fwd4.count + cs.lists.fwd8.count));
  EXPECT_GT(numberAfter(eval, "size: "), 0) << eval;
  EXPECT_EQ(numberAfter(eval, " bytes="), double(cs.lists.fwd1.used + cs.lists.fwd4.used + cs.lists.fwd8.used));
  EXPECT_NE(text.lineStarting("  .compiled.gradFuncs.size: ").find(" bytes="), std::string::npos);

  std::ostringstream traceAddr;
  traceAddr << static_cast<void const *>(&tr);
  EXPECT_EQ(text.lineStarting("activeTrace: "), "activeTrace: " + traceAddr.str());
  EXPECT_GT(numberAfter(text.lineStarting("  .tracelife.totalAlloc: "), ": "), 0);
  EXPECT_EQ(text.lineStarting("  .nVals: "), "  .nVals: " + std::to_string(tr.size()));
  EXPECT_EQ(text.lineStarting("liveClient: "), "liveClient: 0") << "no live run";
  EXPECT_EQ(text.lineStarting("  .label: "), "");

  // The pure sheet is selected with its one seed's trace.
  std::string sel = text.lineStarting("selectedRerun=");
  EXPECT_NE(sel.find(" seed=0/1 .traceName= .traceBySeed.size=1 .traceByFork.size=0 .running=0 enabled=1"), std::string::npos)
    << sel;
  // The live-object counters and the window's GPU figures close the window.
  EXPECT_TRUE(text.has("CompiledSheet")) << text.all;
  EXPECT_TRUE(text.has("gpuBufferCache.size=")) << text.all;
}

TEST_F(ToolWindowLines, TheApiWindowListsSlotsWithTheirCommentsAndMarksSlotsWithoutACell)
{
  struct Case {
    char const *what;
    std::string cells;
    bool tipMissing;
  } const cases[] = {
    {"every slot has its cell", "#pos 0 -2\ndev.tip = [0, 0, 0]\n", false},
    {"no cell for tip", "", true},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    open("#pos 0 0\ndev = api.windowprobe()\n#pos 0 -1\ndev.grip = 1\n#pos 5 -1\ndev.angle = 0\n" + c.cells +
         "#pos 0 -4\nrobot = api.test()\n#pos 0 -5\nrobot.force = 1\n#pos 5 -5\nrobot.pos = 0\n");
    ASSERT_EQ(sheet().compiled->apis.size(), 2u);
    DrawnText text = drawnText([&] { drawApiWindowContents(&sheet()); });
    EXPECT_EQ(text.lineStarting("API dev "), "API dev type=windowprobe version=probe.3");
    // Actuators on the left, sensors on the right, the section across both columns.
    std::string const elem = "\xe2\x88\x8a";
    EXPECT_NE(text.lineStarting("< grip " + elem + " F // N, at most 40"), "") << text.all;
    EXPECT_EQ(text.lineStarting("arm"), "arm");
    EXPECT_NE(text.lineStarting("> angle " + elem + " F"), "");
    EXPECT_EQ(text.lineStarting("> angle "), "> angle " + elem + " F") << "no comment, no \" // \"";
    EXPECT_NE(text.lineStarting("> tip " + elem + " " + typeName(typeVec3) + " // m"), "") << text.all;
    // A device API's own comments.
    EXPECT_NE(text.lineStarting("API robot type=test "), "");
    EXPECT_NE(text.lineStarting("< force " + elem + " F // force commanded"), "") << text.all;
    EXPECT_EQ(verticesIn("probe", errCol.cur()) > 0, c.tipMissing);
    TearDown();
  }
}

TEST_F(ToolWindowLines, TheViewWindowsLiveButtonNamesTheRobotHostAndStartsTheRun)
{
  // The button stands first in the window, where the pointer is.
  ImVec2 const overButton(14, 14);
  open("#pos 0 0\nx = 1\n");
  DrawnText text = drawnText([&] { drawRerunsWindowContents(ui->model, ui->data); }, overButton);
  EXPECT_TRUE(text.has("Seeds")) << text.all;
  EXPECT_FALSE(text.has("Live")) << "a sheet without a robot has no live runs";
  TearDown();

  // Port 70000 is refused before any connection is tried, so the run ends at once, in red.
  open("#pos 0 0\nrobot = api.test(){daemon_robot_host=\"127.0.0.1:70000\"}\n#pos 0 -1\nrobot.force = 1\n");
  text = drawnText([&] { drawRerunsWindowContents(ui->model, ui->data); }, overButton);
  EXPECT_TRUE(text.has("[ Live ]\nStart live run on 127.0.0.1:70000")) << text.all;
  // Pressed in the window itself.
  ui->data.view.toolWindows[TOOL_VIEW] = true;
  in->frame(2);
  ASSERT_TRUE(hover("View", "Live"));
  ASSERT_TRUE(ui->model.rerunSet->selected) << "the pure sheet is on show";
  windowLineq.clear();
  ImGui::GetIO().MouseDown[0] = true;
  in->frame();
  ImGui::GetIO().MouseDown[0] = false;
  in->frame();
  EXPECT_FALSE(ui->model.rerunSet->selected) << "the button shows no replay";
  bool started = false;
  for (auto const &l : logLines()) started |= l.rfind("Live robot: start run on 127.0.0.1", 0) == 0;
  EXPECT_TRUE(started) << (logLines().empty() ? "" : logLines().front());
}

} // namespace
