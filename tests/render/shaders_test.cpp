// Shader files with includes, and what compiling a shader sets up per window.
#include <fstream>
#include <sys/stat.h>

#include "render_fixture.h"

namespace {

// Writes small shader trees into a temporary folder and reads them back with
// G8ShaderGeneric::readShaderFile, then checks the per-window state that comes with a new draw
// list. A shader's index picks its slot in a window's perShader, so the same slot can be compared
// between windows. The include tests stand alone, while the others run on the window, context and
// render target of RenderTest. Tests that add a second window on that context give its GPU
// resources back before they end.
struct TempDir {
  std::string path;
  TempDir()
  {
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // string literal.
    char t[] = "/tmp/pk_shaders_XXXXXX";
    path = mkdtemp(t);
  }
  ~TempDir() { system(("rm -rf " + path).c_str()); }
  // The temporary stream closes at the end of the statement, so the text is on disk before a test
  // reads it.
  void write(std::string const &name, std::string const &text) { std::ofstream(path + "/" + name) << text; }
};

TEST(ShaderFiles, IncludesExpandRelativeToTheIncludingFile)
{
  TempDir d;
  mkdir((d.path + "/sub").c_str(), 0755);
  // Only an #include at the start of a line with both quotes is expanded. The indented one and the
  // unclosed one pass through as text, which is why the read succeeds although no two.glsl exists.
  // deeper.glsl is found because its path is resolved against sub/, the folder of one.glsl.
  d.write("main.glsl", "a\n#include \"sub/one.glsl\"\n  #include \"two.glsl\"\n#include \"open\nz\n");
  d.write("sub/one.glsl", "one\n#include \"deeper.glsl\"\n");
  d.write("sub/deeper.glsl", "deeper\n");
  auto text = G8ShaderGeneric::readShaderFile(d.path + "/main.glsl");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "a\none\ndeeper\n  #include \"two.glsl\"\n#include \"open\nz\n");
}

TEST(ShaderFiles, MissingIncludeLogsBothPaths)
{
  TempDir d;
  d.write("main.glsl", "#include \"gone.glsl\"\n");
  testing::internal::CaptureStderr();
  auto text = G8ShaderGeneric::readShaderFile(d.path + "/main.glsl");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(text);
  // The innermost file is logged first; its failure then fails the including file, which reports
  // the same reason under its own path.
  EXPECT_EQ(log, d.path + "/gone.glsl: No such file or directory\n" + d.path + "/main.glsl: No such file or directory\n");
}

TEST(ShaderFiles, IncludeCycleEnds)
{
  TempDir d;
  d.write("a.glsl", "#include \"a.glsl\"\n");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(G8ShaderGeneric::readShaderFile(d.path + "/a.glsl"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("includes nested too deeply"), std::string::npos);
}

TEST_F(RenderTest, EveryNamedShaderCompilesWithItsLayouts)
{
  for (auto *s : G8ShaderGeneric::allShaders()) {
    // Destroying a shader leaves a null entry in this list, so that the indexes of the others stay
    // valid.
    if (!s) continue;
    auto const &sw = win->perShader[size_t(s->index)];
    EXPECT_TRUE(sw.hasPipeline) << s->name;
  }
  auto const &dial = win->perShader[size_t(dialShader.index)];
  EXPECT_EQ(dial.dynSlotCount, 2u);
  ASSERT_EQ(dial.layout0.size(), 3u);
  // Entries are not sorted by binding: positions 0, 1 and 2 hold bindings 0, 3 and 2.
  EXPECT_EQ(dial.layout0[0].glBinding, 0u);
  EXPECT_EQ(dial.layout0[1].glBinding, 3u) << "skin";
  EXPECT_EQ(dial.layout0[2].glBinding, 2u) << "dial uniforms";
  auto const &trace = win->perShader[size_t(traceShader.index)];
  ASSERT_EQ(trace.layout1.size(), 2u);
  EXPECT_EQ(trace.layout1[0].resource, 9) << "trace data";
  // The two resources sit crosswise, the first entry on base + 1 and the second on base + 0, so
  // mixing up position and binding would show here.
  EXPECT_EQ(trace.layout1[0].glBinding, g8Group1Base + 1);
  EXPECT_EQ(trace.layout1[1].resource, 10) << "vis info";
  EXPECT_EQ(trace.layout1[1].glBinding, g8Group1Base + 0);
}

TEST_F(RenderTest, SecondWindowCompilesAgainAndFontTextureIsPerDevice)
{
  G8Window other;
  other.gpuDevice = ctx;
  G8DrawList dl2(other);
  // Holds before setupRender has run: the pipelines are there once the draw list is built.
  EXPECT_TRUE(other.perShader[size_t(litSolidShader.index)].hasPipeline);
  EXPECT_NE(other.perShader[size_t(litSolidShader.index)].program, win->perShader[size_t(litSolidShader.index)].program);
  // Text in both windows: one font texture for the device.
  for (G8DrawList *d : {dl.get(), &dl2}) {
    d->addText(vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, -1, 0), vec3(0, 0, 0), "a", Color(1, 1, 1, 1), font, 0, 0, 0, &glowingTextShader);
  }
  render();
  other.setupRender();
  G8RenderPass pass;
  pass.framebuffer = target->fbo;
  pass.fbWidth = W;
  pass.fbHeight = H;
  pass.displaySize = vec2(W, H);
  dl2.viewport = {0, 0, W, H};
  dl2.gpuRender(pass, false);
  EXPECT_EQ(globalTexCache.entries.count(BigKey("fontTex", static_cast<void const *>(ctx))), 1u);
  size_t n = 0;
  // Counts only entries that hold a value, so a second font texture under another key would be
  // noticed too.
  for (auto const &[k, e] : globalTexCache.entries) n += e.value.has_value();
  EXPECT_EQ(n, 1u);
  other.releaseGpuResources();
}

TEST_F(RenderTest, MissingShaderFileLeavesNoPipelineAndDrawsNothing)
{
  struct Absent : G8Shader<G8Vtx_pcl> {
    Absent() : G8Shader("noSuchShader") {}
  };
  testing::internal::CaptureStderr();
  // Must exist before d2: shaders are compiled for the window when its draw list is built, and the
  // log of that is captured here.
  auto absent = std::make_unique<Absent>();
  G8Window w2;
  w2.gpuDevice = ctx;
  G8DrawList d2(w2);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Failed to read " + installDir + "/shaders/noSuchShader.glsl"), std::string::npos) << log;
  EXPECT_FALSE(w2.perShader[size_t(absent->index)].hasPipeline);
  d2.viewport = {0, 0, W, H};
  // The quad covers the whole target, so if anything at all were drawn, litCount could not be 0.
  d2.addQuad(worldAt(0, 0), Color(1, 0, 0, 1), worldAt(W, 0), Color(1, 0, 0, 1), worldAt(0, H), Color(1, 0, 0, 1), worldAt(W, H),
    Color(1, 0, 0, 1), 0, absent.get());
  w2.setupRender();
  target->beginPass({0, 0, 0, 1});
  G8RenderPass pass;
  pass.framebuffer = target->fbo;
  pass.fbWidth = W;
  pass.fbHeight = H;
  pass.displaySize = vec2(W, H);
  d2.gpuRender(pass, false);
  pixels = target->readBGRA();
  EXPECT_EQ(litCount(), 0);
  w2.releaseGpuResources();
  // Copied first because the shader is gone after reset, while its slot in the list remains.
  int idx = absent->index;
  absent.reset();
  EXPECT_EQ(G8ShaderGeneric::allShaders()[size_t(idx)], nullptr);
}

} // namespace
