/*
 * Registers the shaders, builds their GL programs and gathers the resources they bind. A
 * constructor sets binding numbers and depth flags; compile reads the GLSL file, turns the
 * bindings into two layout tables and links the program; mkBindGroup0 and mkBindGroup1 walk those
 * tables to pair each entry with a GL object. The resource numbers in the tables are the link
 * between these steps and must agree in all of them. compile therefore has to run before a bind
 * group is made.
 */
#include "render/g8_shaders.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <epoxy/gl.h>
#include <imgui.h>

#include "base/config.h"
#include "base/files.h"
#include "base/log.h"
#include "base/ui_log.h"
#include "render/g8.h"
#include "render/gpu_setup.h"

// Allocated and never deleted, so no destructor runs at exit, when the GL context may already be
// gone.
G8Cache<GlTexture> &globalTexCache = *new G8Cache<GlTexture>();

std::vector<G8ShaderGeneric *> &G8ShaderGeneric::allShaders()
{
  // Created on first use, so global shaders in other source files can register whatever the
  // initialization order, and never destroyed, so their destructors can still reach it at exit.
  static auto *all = new std::vector<G8ShaderGeneric *>();
  return *all;
}

G8ShaderGeneric::G8ShaderGeneric(std::string name_) : name(std::move(name_))
{
  auto &all = allShaders();
  index = int32_t(all.size());
  all.push_back(this);
}

G8ShaderGeneric::~G8ShaderGeneric()
{
  // The slot is emptied, not erased, because erasing would shift the later shaders away from their
  // stored index. Code that walks the list must expect null.
  for (auto &s : allShaders())
    if (s == this) s = nullptr;
}

// Copies the file to out and splices included files in place by recursion. Every level that fails
// logs its own path, so the log shows the include chain; errno is saved around the logging, which
// may change it. Text written before a failure stays in out, and readShaderFile discards it.
bool G8ShaderGeneric::readShaderFile1(std::ostream &out, std::string const &path, int depth)
{
  std::ifstream in(path);
  if (!in) {
    int e = errno;
    SyncLogger() << path << ": " << strerror(e);
    errno = e;
    return false;
  }
  // Include cycles end at this depth.
  if (depth > 16) {
    SyncLogger() << path << ": includes nested too deeply";
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    // Only a directive that starts in column one and ends with the quote is expanded; with a
    // trailing space it is copied as it stands. For #include "a.glsl" the line has 17 characters,
    // and substr(10, 6) yields a.glsl. The path is relative to the including file.
    if (line.size() >= 10 && line.compare(0, 10, "#include \"") == 0 && line.back() == '"') {
      std::string inc = myDirname(path) + "/" + line.substr(10, line.size() - 11);
      if (!readShaderFile1(out, inc, depth + 1)) {
        int e = errno;
        SyncLogger() << path << ": " << strerror(e);
        errno = e;
        return false;
      }
      continue;
    }
    out << line << "\n";
  }
  return true;
}

std::optional<std::string> G8ShaderGeneric::readShaderFile(std::string const &path)
{
  std::ostringstream os;
  if (!readShaderFile1(os, path)) return std::nullopt;
  return os.str();
}

// Builds one stage from the shared text. The source must bring neither a #version nor a main of
// its own, since both are added here. The #line directive makes error messages count from the
// start of the source with its includes expanded, which is the text logged on failure. A compile
// error throws, while compile reports a read or link failure and returns.
uint32_t G8ShaderGeneric::compile1(uint32_t stage, std::string const &source, std::string const &entry) const
{
  // The file holds both stages; each compile sees its own stage macro and calls its entry point.
  std::string text = std::string("#version 450 core\n#define ") + (stage == GL_VERTEX_SHADER ? "VERTEX_STAGE" : "FRAGMENT_STAGE") +
    " 1\n#line 1\n" + source + "\nvoid main() { " + entry + "(); }\n";
  GLuint sh = glCreateShader(stage);
  char const *src = text.c_str();
  glShaderSource(sh, 1, &src, nullptr);
  glCompileShader(sh);
  GLint ok = 0;
  glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[4096];
    glGetShaderInfoLog(sh, sizeof log, nullptr, log);
    SyncLogger() << "Compilation failed for " << name << "\n" << log << "\n" << source;
    glDeleteShader(sh);
    throw std::runtime_error("glCompileShader failed");
  }
  return sh;
}

namespace {

// The enum value is passed as the component count of the attribute, so each G8VertexFormat
// enumerator must equal its number of floats.
GLenum glFormatSize(G8VertexFormat f) { return GLint(f); }

} // namespace

void G8ShaderGeneric::compile(G8ShaderSetup &setup, G8Window &window)
{
  auto *sw = setup.perSW();
  std::string path = installDir + "/shaders/" + name + ".glsl";
  auto text = readShaderFile(path);
  if (!text) {
    Wred() << "Failed to read " << path;
    return;
  }
  vertexSource = fragmentSource = *text;

  // Slots number the uniform blocks that take a dynamic offset. Globals always have slot 0, the
  // others get the next free number in this order, and -1 means absent. TraceShader sets only the
  // trace block among these four, so traceSlot is 1 and dynSlotCount ends at 2.
  sw->dynSlotCount = 1;
  sw->globalsSlot = 0;
  sw->modelSlot = sw->traceSlot = sw->dialSlot = sw->matparamSlot = -1;
  if (modelUniformsBinding >= 0) sw->modelSlot = int32_t(sw->dynSlotCount++);
  if (traceUniformsBinding >= 0) sw->traceSlot = int32_t(sw->dynSlotCount++);
  if (dialUniformsBinding >= 0) sw->dialSlot = int32_t(sw->dynSlotCount++);
  if (matparamUniformsBinding >= 0) sw->matparamSlot = int32_t(sw->dynSlotCount++);

  // Layout of group 0, in the table's order, and of group 1.
  using K = G8BindEntry;
  // Emptied first, so compiling again does not append a second set of entries.
  sw->layout0.clear();
  sw->layout1.clear();
  sw->layout0.push_back({-1, K::UniformBuffer, 0});
  // The first argument is the resource number that the switch in mkBindGroup0 tests; a new number
  // needs a case there, or the entry is dropped silently.
  auto add0 = [&](int res, int32_t b, K::Kind kind) {
    if (b >= 0) sw->layout0.push_back({res, kind, uint32_t(b)});
  };
  add0(3, modelUniformsBinding, K::UniformBuffer);
  add0(5, skinUniformsBinding, K::UniformBuffer);
  add0(4, traceUniformsBinding, K::UniformBuffer);
  add0(6, dialUniformsBinding, K::UniformBuffer);
  add0(7, matparamUniformsBinding, K::UniformBuffer);
  // Samplers sit on the unit of the texture they filter.
  if (imageSamplerBinding >= 0 && imageTextureBinding >= 0) sw->layout0.push_back({0, K::Sampler, g8Group1Base + uint32_t(imageTextureBinding)});
  // GlowingTextShader has sampler binding 1 and texture binding 2, so its sampler goes to unit 2;
  // the 1 only says that there is a sampler.
  if (fontSamplerBinding >= 0 && fontTextureBinding >= 0) sw->layout0.push_back({1, K::Sampler, uint32_t(fontTextureBinding)});
  add0(2, fontTextureBinding, K::Texture);
  // Both groups count their bindings from 0, so group 1 is shifted by g8Group1Base to keep them
  // apart in GL's single numbering.
  auto add1 = [&](int res, int32_t b, K::Kind kind) {
    if (b >= 0) sw->layout1.push_back({res, kind, g8Group1Base + uint32_t(b)});
  };
  add1(8, imageTextureBinding, K::Texture);
  add1(9, traceDataBinding, K::StorageBuffer);
  add1(10, traceVisInfoBinding, K::StorageBuffer);
  add1(11, matparamDataBinding, K::StorageBuffer);

  GLuint vs = compile1(GL_VERTEX_SHADER, vertexSource, "vtx_main");
  GLuint fs = compile1(GL_FRAGMENT_SHADER, fragmentSource, "frg_main");
  GLuint prog = glCreateProgram();
  glObjectLabel(GL_PROGRAM, prog, -1, name.c_str());
  glAttachShader(prog, vs);
  glAttachShader(prog, fs);
  glLinkProgram(prog);
  // The linked program keeps what it needs; GL frees the shader objects once nothing has them
  // attached.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(prog, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[4096];
    glGetProgramInfoLog(prog, sizeof log, nullptr, log);
    SyncLogger() << name << ": " << log;
    glDeleteProgram(prog);
    Wred() << "Failed to create render pipeline for " << name;
    return;
  }
  // Stored only after a successful link, so a failed one never replaces the program in the setup.
  sw->program = prog;
  sw->vtxEntry = "vtx_main";
  sw->frgEntry = "frg_main";
  sw->depthTest = depthTest;
  sw->depthWrite = depthWrite;

  // The vertex layout: one buffer at binding 0, per-vertex, stride of the vertex struct.
  glCreateVertexArrays(1, &sw->vertexArray);
  size_t nattr = 0;
  auto const *attrs = getVertexAttributes(nattr);
  for (size_t i = 0; i < nattr; i++) {
    glEnableVertexArrayAttrib(sw->vertexArray, attrs[i].shaderLocation);
    glVertexArrayAttribFormat(sw->vertexArray, attrs[i].shaderLocation, GLint(glFormatSize(attrs[i].format)), GL_FLOAT, GL_FALSE,
      attrs[i].offset);
    // All attributes read from binding 0, so one interleaved vertex buffer with the right stride
    // has to be attached there before drawing.
    glVertexArrayAttribBinding(sw->vertexArray, attrs[i].shaderLocation, 0);
  }
  sw->hasPipeline = true;

  window.resources.uniformGpu.reset();
  window.resources.uniformGpu.emplace("uniforms", G8GpuBuffer::usageUniform | G8GpuBuffer::usageCopyDst, 1024);
  // The old bind group names the uniform buffer that was just replaced, so it has to be built
  // anew.
  sw->bindGroup0.reset();
  // Sampler 0 serves the image and sampler 1 the font, as cases 0 and 1 of mkBindGroup0 expect.
  glCreateSamplers(2, sw->samplers.data());
  for (GLuint s : sw->samplers) {
    glSamplerParameteri(s, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glSamplerParameteri(s, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glSamplerParameteri(s, GL_TEXTURE_WRAP_R, GL_REPEAT);
    glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, 0);
    // Together with the minimum of 0 this pins sampling to the base level.
    glSamplerParameterf(s, GL_TEXTURE_MAX_LOD, 0);
  }
}

// Fills the group 0 layout with live objects. The uniform blocks, except the skin, share one
// buffer at offset 0 and are told apart by their dynamic slot; the skin has its own buffer and
// slot -1. A resource that does not exist yet is left out without an error, so the group can have
// fewer entries than the layout.
G8BindGroup G8ShaderGeneric::mkBindGroup0(G8ShaderSetup &setup, G8Window &window)
{
  auto *sw = setup.perSW();
  auto &res = window.resources;
  G8BindGroup g;
  using K = G8BindEntry;
  for (auto const &le : sw->layout0) {
    switch (le.resource) {
    case -1:
      if (res.uniformGpu) g.entries.push_back({K::UniformBuffer, le.glBinding, res.uniformGpu->buffer, 0, 144, sw->globalsSlot});
      break;
    case 3:
      if (res.uniformGpu) g.entries.push_back({K::UniformBuffer, le.glBinding, res.uniformGpu->buffer, 0, 80, sw->modelSlot});
      break;
    case 4:
      if (res.uniformGpu) g.entries.push_back({K::UniformBuffer, le.glBinding, res.uniformGpu->buffer, 0, 32, sw->traceSlot});
      break;
    case 6:
      if (res.uniformGpu) g.entries.push_back({K::UniformBuffer, le.glBinding, res.uniformGpu->buffer, 0, 32, sw->dialSlot});
      break;
    case 7:
      if (res.uniformGpu) g.entries.push_back({K::UniformBuffer, le.glBinding, res.uniformGpu->buffer, 0, 32, sw->matparamSlot});
      break;
    case 5:
      if (res.skinGpu) g.entries.push_back({K::UniformBuffer, le.glBinding, res.skinGpu->buffer, 0, 832, -1});
      break;
    case 0:
      if (sw->samplers[0]) g.entries.push_back({K::Sampler, le.glBinding, sw->samplers[0], 0, 0, -1});
      break;
    case 1:
      if (sw->samplers[1]) g.entries.push_back({K::Sampler, le.glBinding, sw->samplers[1], 0, 0, -1});
      break;
    case 2: {
      // The font atlas is uploaded on first use and then shared by every shader with the same
      // device. ent is a reference, so assigning the value stores the texture in the cache.
      auto &ent = globalTexCache.lookup(BigKey("fontTex", window.gpuDevice));
      if (!ent.value) {
        unsigned char *pixels = nullptr;
        int w = 0, h = 0, bpp = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h, &bpp);
        GlTexture t;
        glCreateTextures(GL_TEXTURE_2D, 1, &t.id);
        glTextureStorage2D(t.id, 1, GL_RGBA8, w, h);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTextureSubImage2D(t.id, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        ent.value = t;
      }
      g.entries.push_back({K::Texture, le.glBinding, ent.value->id, 0, 0, -1});
      break;
    }
    default:
      break;
    }
  }
  return g;
}

// key is indexed by the shader's own binding number, without the group offset, and holds the key
// of a frame texture or buffer. For TraceShader key[0] names the visibility info and key[1] the
// trace data. An unknown key or a binding above 1 makes at() throw.
G8BindGroup G8ShaderGeneric::mkBindGroup1(G8ShaderSetup &setup, G8Window &, std::array<uint32_t, 2> const &key)
{
  auto *sw = setup.perSW();
  G8BindGroup g;
  auto bindingOf = [this](int res) {
    switch (res) {
    case 8: return imageTextureBinding;
    case 9: return traceDataBinding;
    case 10: return traceVisInfoBinding;
    default: return matparamDataBinding;
    }
  };
  for (auto const &le : sw->layout1) {
    uint32_t k = key.at(size_t(bindingOf(le.resource)));
    if (le.kind == G8BindEntry::Texture) {
      g.entries.push_back({G8BindEntry::Texture, le.glBinding, sw->frameTextures.at(k).id, 0, 0, -1});
    } else {
      auto const &b = sw->frameBuffers.at(k);
      g.entries.push_back({G8BindEntry::StorageBuffer, le.glBinding, b.id, 0, b.size, -1});
    }
  }
  return g;
}

void releaseDeviceTextures(void const *device)
{
  auto it = globalTexCache.entries.find(BigKey("fontTex", device));
  if (it == globalTexCache.entries.end()) return;
  // The texture is released before the entry that holds its id is erased.
  if (it->second.value) globalTexCache.cacheRelease(*it->second.value);
  globalTexCache.entries.erase(it);
}

// The string selects the file under shaders and labels the program. Binding 0 of group 0 belongs
// to the globals, so the constructors below number their other group 0 bindings from 1.
RawColorShader::RawColorShader() : G8Shader("rawColor") {}

LitSolidShader::LitSolidShader() : G8Shader("litSolid") { modelUniformsBinding = 1; }

UnshinySolidShader::UnshinySolidShader() : G8Shader("unshinySolid") {}

LitTexSolidShader::LitTexSolidShader() : G8Shader("litTexSolid")
{
  modelUniformsBinding = 1;
  imageSamplerBinding = 2;
  // Image textures belong to group 1, so 0 does not clash with the globals.
  imageTextureBinding = 0;
}

VideoShader::VideoShader() : G8Shader("video")
{
  imageSamplerBinding = 1;
  imageTextureBinding = 0;
}

GlowingTextShader::GlowingTextShader() : G8Shader("glowingText")
{
  depthTest = false;
  depthWrite = false;
  fontSamplerBinding = 1;
  fontTextureBinding = 2;
}

MaskShader::MaskShader() : G8Shader("mask") { depthTest = false; }

TraceShader::TraceShader() : G8Shader("trace")
{
  depthTest = false;
  traceUniformsBinding = 2;
  skinUniformsBinding = 3;
  traceVisInfoBinding = 0;
  traceDataBinding = 1;
}

DialShader::DialShader() : G8Shader("dial")
{
  // Dials are still tested against the depth buffer but do not change it.
  depthWrite = false;
  dialUniformsBinding = 2;
  skinUniformsBinding = 3;
}

MatparamShader::MatparamShader() : G8Shader("matparam")
{
  matparamUniformsBinding = 1;
  skinUniformsBinding = 2;
  matparamDataBinding = 0;
}

PredvisShader::PredvisShader() : G8Shader("predvis")
{
  depthTest = false;
  depthWrite = true;
  matparamUniformsBinding = 1;
  skinUniformsBinding = 2;
  // Unlike MatparamShader, which uses 0, this makes mkBindGroup1 look the data up in key[1].
  matparamDataBinding = 1;
}

TerrainShader::TerrainShader() : G8Shader("terrain") {}

// The order of these definitions decides the order of registration and so each shader's index.
// They are constructed before main, so GL work has to wait for compile.
RawColorShader rawColorShader;
LitSolidShader litSolidShader;
UnshinySolidShader unshinySolidShader;
LitTexSolidShader litTexSolidShader;
VideoShader videoShader;
GlowingTextShader glowingTextShader;
MaskShader maskShader;
TraceShader traceShader;
DialShader dialShader;
MatparamShader matparamShader;
PredvisShader predvisShader;
TerrainShader terrainShader;
