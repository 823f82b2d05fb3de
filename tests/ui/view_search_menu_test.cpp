// The search views' context menu: it offers the best candidate until a click on another one's
// score label picks that one (and opens the menu), and again after the search is cleared; the
// status texts with the search's message.
#include <cfloat>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "base/repr.h"
#include "runtime/draw_op_handle.h"
#include "search/nomad_server.h"
#include "search/particle_search.h"
#include "ui/view_draw_trace.h"
#include "ui/view_search.h"
#include "value_fixture.h"

namespace {

struct SearchMenu : ValueSheet {
  std::unique_ptr<G8DrawList> list;
  mat4 id = mat4::Identity();
  PolicySearchDim dims[2];

  void SetUp() override
  {
    open("#pos 0 0\na = 0.5~1\n#pos 0 -1\nb = -0.5~1\n#pos 0 -2\ncost = a * a + b * b\n#pos 40 0\ndt = 0.01\n#pos 40 -1\n"
         "tick_count = 200\n",
      vec3(2, -1, 0));
    auto const &s = *ui->model.sheet;
    dims[0] = PolicySearchDim{int32_t(s.cellParams.at(s.getCell("a")).at(0)), typeF, 0.25f};
    dims[1] = PolicySearchDim{int32_t(s.cellParams.at(s.getCell("b")).at(0)), typeF, 0.25f};
    list = rig.listLookingDown(vec3(0, 0, 0), 10, 0.6f);
    list->setProjView();
  }

  // Where a candidate's score label stands when the command's transform is the identity.
  vec3 labelAt(std::vector<Eigen::MatrixXf> const &tweaks, float score) const
  {
    vec3 p(0, 0, 0);
    for (size_t j = 0; j < tweaks.size(); j++) {
      if (tweaks[j].norm() == 0) continue;
      vec3 dir = getParticleSearchAxis(*ui->model.sheet, dims[j].param).dir;
      p += dir * axis_nonlin(tweaks[j]).norm();
    }
    return vec3(p.x(), p.y(), scoreColumnHeight(score) + 0.035f);
  }

  // One frame drawing the record hovered, with the pointer's ray straight down onto `over` and the
  // left button pressed in it when `click` (after a frame with it up); the "pickItem" menu opened
  // first when `openMenu`, as a right click does. The pointer itself stands at `mouse`.
  template <typename Op>
  void frame(Op const &op, vec3 over, bool click, bool openMenu)
  {
    auto &io = ImGui::GetIO();
    io.MousePos = mouse;
    if (click) {
      io.MouseDown[0] = false;
      ImGui::NewFrame();
      ImGui::EndFrame();
    }
    io.MouseDown[0] = click;
    ImGui::NewFrame();
    if (openMenu) ImGui::OpenPopup("pickItem");
    list->clear();
    list->setProjView();
    list->pickValid = true;
    list->pickOrigin = vec3(over.x(), over.y(), 5);
    list->pickDir = vec3(0, 0, -1);
    SheetLayoutGlobal global;
    SheetLayoutCell layout;
    layout.global = &global;
    DrawTraceAccum acc(*list, *ui->model.activeTrace, layout, {ui->model.sheet.get(), 0, true, true, vec3(100, 100, 0)});
    DrawTraceCmd cmd{&id, &id, drawTraceBaseLayer(op.kind), 1, 0, nullptr, &op};
    acc.drawOpFinal(cmd, &op);
    menuOpen = ImGui::IsPopupOpen("pickItem");
    ImGui::EndFrame();
    io.MouseDown[0] = false;
  }
  bool menuOpen = false;
  ImVec2 mouse{-FLT_MAX, -FLT_MAX};

  // True when the open menu (opened here when it is not) holds an item of that label: the pointer
  // moves down the menu until the item is hovered.
  template <typename Op>
  bool offers(Op const &op, std::string const &label)
  {
    vec3 const away(30, 30, 0);
    mouse = ImVec2(-FLT_MAX, -FLT_MAX);
    frame(op, away, false, true);
    frame(op, away, false, false);
    ImGuiContext &g = *GImGui;
    bool found = false;
    if (!g.OpenPopupStack.empty() && g.OpenPopupStack.back().Window) {
      ImGuiWindow *w = g.OpenPopupStack.back().Window;
      ImGuiID want = w->GetID(label.c_str());
      for (float y = w->Pos.y + 2; y < w->Pos.y + w->Size.y && !found; y += 3) {
        mouse = ImVec2(w->Pos.x + 20, y);
        frame(op, away, false, false);
        found = g.HoveredId == want || g.HoveredIdPreviousFrame == want;
      }
    }
    mouse = ImVec2(-FLT_MAX, -FLT_MAX);
    return found;
  }
  static std::string setParams(double score) { return "Set Params (score " + repr_0_3g(score) + ")"; }

  static Eigen::MatrixXf m(float v) { return Eigen::MatrixXf::Constant(1, 1, v); }
};

TEST_F(SearchMenu, ANomadSolutionsLabelPicksItForTheMenuUntilTheSearchIsCleared)
{
  DrawOpNomadSearch op;
  op.params = {dims, 2};
  op.metricValue = 0.5f;
  vec3 const away(30, 30, 0);
  frame(op, away, false, false);
  std::shared_ptr<NomadSearchState> st;
  for (auto &[k, s] : searchRegistryOf<NomadSearchSpec, NomadSearchState>().stateCacheBySpec)
    if (s && s->compiledSheet == ui->model.sheet->compiled) st = s;
  ASSERT_TRUE(st) << "the view did not look its search up";
  auto older = std::make_shared<PolicySoln>(PolicySoln{{m(1.5f), m(0)}, 0.75});
  auto best = std::make_shared<PolicySoln>(PolicySoln{{m(0), m(0)}, 0.25});
  st->recordSolns({older, best});

  // The menu offers the best solution; a click on the status text does nothing (and does not throw).
  EXPECT_TRUE(offers(op, setParams(0.25)));
  EXPECT_FALSE(offers(op, setParams(0.75)));
  frame(op, vec3(0, 2, 0), true, false);
  EXPECT_FALSE(st->menuSoln);

  // A click on the older solution's label picks it and opens the menu on it.
  frame(op, labelAt(older->tweaks, 0.75f), true, false);
  EXPECT_EQ(st->menuSoln, older);
  EXPECT_TRUE(menuOpen);
  EXPECT_TRUE(offers(op, setParams(0.75)));
  EXPECT_FALSE(offers(op, setParams(0.25)));
  // Until the search is cleared.
  st->clear();
  EXPECT_FALSE(st->menuSoln);
  EXPECT_TRUE(offers(op, setParams(0.25)));
}

TEST_F(SearchMenu, AParticlesLabelPicksItForTheMenuUntilTheSearchIsCleared)
{
  DrawOpParticleSearch op;
  op.params = {dims, 2};
  op.metricValue = 0.5f;
  vec3 const away(30, 30, 0);
  frame(op, away, false, false);
  std::shared_ptr<ParticleSearchState> st;
  for (auto &[k, s] : ParticleSearchState::registry().stateCacheBySpec)
    if (s && s->compiledSheet == ui->model.sheet->compiled) st = s;
  ASSERT_TRUE(st) << "the view did not look its search up";
  auto gen = std::make_shared<std::vector<ParticleSearchState::Particle>>();
  gen->emplace_back(std::vector<Eigen::MatrixXf>{m(0), m(-1.5f)}, std::vector<Eigen::MatrixXf>{m(0), m(0)});
  gen->emplace_back(std::vector<Eigen::MatrixXf>{m(0), m(0)}, std::vector<Eigen::MatrixXf>{m(0), m(0)});
  (*gen)[0].evaluated = (*gen)[1].evaluated = true;
  (*gen)[0].score = 0.625f;
  (*gen)[1].score = 0.125f;
  st->generationsInFlight++;
  st->installGeneration(gen, nullptr);

  EXPECT_TRUE(offers(op, setParams(0.125)));
  frame(op, labelAt({m(0), m(-1.5f)}, 0.625f), true, false);
  auto picked = st->menuParticle();
  ASSERT_TRUE(picked);
  EXPECT_FLOAT_EQ(picked->score, 0.625f);
  EXPECT_TRUE(menuOpen);
  EXPECT_TRUE(offers(op, setParams(0.625)));
  st->clear();
  EXPECT_FALSE(st->menuParticle());
}

TEST(SearchStatus, TheStatusTextsSayWhatTheSearchDoesAndAddItsMessage)
{
  struct Case {
    std::string got, want;
  } const cases[] = {
    {nomadStatusText(false, 1.5f, std::nullopt, ""), "Optimize from 1.5"},
    {nomadStatusText(true, 1.5f, std::nullopt, ""), "Optimizing from 1.5"},
    {nomadStatusText(true, 1.5f, 0.25, ""), "Optimizing from 1.5 to 0.25"},
    {nomadStatusText(false, 1.5f, 0.123456, "nomad executable not found at /x/bin/nomad"),
      "Optimized from 1.5 to 0.123\nnomad executable not found at /x/bin/nomad"},
    {backpropStatusText(false, 0.5, 50, ""), "Optimize"},
    {backpropStatusText(true, std::nullopt, 0, ""), "Optimizing. loss=? trace_pool_size=0"},
    {backpropStatusText(true, 0.0123456, 50, ""), "Optimizing. loss=" + repr_0_3g(0.0123456) + " trace_pool_size=50"},
    {backpropStatusText(false, 0.5, 50, "minibatch_size must be 1 to 8, not 9"), "Optimize\nminibatch_size must be 1 to 8, not 9"},
  };
  for (auto const &c : cases) EXPECT_EQ(c.got, c.want);
}

} // namespace
