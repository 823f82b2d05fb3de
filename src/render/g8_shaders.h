#pragma once
// Named shaders: each knows its name, vertex layout, depth flags and the binding numbers of the
// resources it reads, and registers itself at static initialisation. Sources are GLSL 4.50 files
// under the install directory's "/shaders/", one per shader ("<name>.glsl", both stages).
//
// Binding numbers as the GL side sees them: group-0 uniform blocks at their binding number;
// the font texture at the texture unit of its binding number, with the font sampler on that unit;
// group-1 textures and storage buffers at 8 + their binding number, the image sampler on the
// image texture's unit.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "render/g8_buffers.h"
#include "render/g8_vertex.h"

struct G8ShaderSetup;

// The first group-1 unit and storage binding.
constexpr uint32_t g8Group1Base = 8;

struct G8ShaderGeneric {
  std::string name;
  std::string vertexSource, fragmentSource;
  bool depthTest = true;
  bool depthWrite = true;
  // Binding numbers, -1 when the shader does not use the resource.
  int32_t imageSamplerBinding = -1;    // b0, group 0
  int32_t fontSamplerBinding = -1;     // b1, group 0
  int32_t fontTextureBinding = -1;     // b2, group 0
  int32_t modelUniformsBinding = -1;   // b3, group 0, dynamic
  int32_t traceUniformsBinding = -1;   // b4, group 0, dynamic
  int32_t skinUniformsBinding = -1;    // b5, group 0
  int32_t dialUniformsBinding = -1;    // b6, group 0, dynamic
  int32_t matparamUniformsBinding = -1; // b7, group 0, dynamic
  int32_t imageTextureBinding = -1;    // b8, group 1
  int32_t traceDataBinding = -1;       // b9, group 1
  int32_t traceVisInfoBinding = -1;    // b10, group 1
  int32_t matparamDataBinding = -1;    // b11, group 1
  int32_t index = -1;

  // Copies the name and registers the shader.
  explicit G8ShaderGeneric(std::string name);
  // Leaves a null entry in the registry.
  virtual ~G8ShaderGeneric();
  G8ShaderGeneric(G8ShaderGeneric const &) = delete;
  G8ShaderGeneric &operator=(G8ShaderGeneric const &) = delete;

  virtual size_t getVertexSize() const = 0;
  virtual G8VertexType getVertexType() const = 0;
  virtual G8VertexAttribute const *getVertexAttributes(size_t &count) const = 0;

  // Every registered shader by index; destroyed shaders leave null entries.
  static std::vector<G8ShaderGeneric *> &allShaders();

  // Builds the shader's program, layouts, samplers and the window's uniform buffer into setup's
  // shader-window; a missing file or a failed link is a red window line and leaves no pipeline.
  void compile(G8ShaderSetup &setup, G8Window &window);
  // Compiles one stage; raises "glCompileShader failed" after logging the source on failure.
  uint32_t compile1(uint32_t stage, std::string const &source, std::string const &entry) const;
  // Bind group 0: globals and uniform blocks, samplers and the font texture.
  G8BindGroup mkBindGroup0(G8ShaderSetup &setup, G8Window &window);
  // Bind group 1 for a command's two-entry key into the frame texture and buffer lists.
  G8BindGroup mkBindGroup1(G8ShaderSetup &setup, G8Window &window, std::array<uint32_t, 2> const &key);

  // The file with "#include" lines expanded; none when a file cannot be read (logged).
  static std::optional<std::string> readShaderFile(std::string const &path);
  static bool readShaderFile1(std::ostream &out, std::string const &path, int depth = 0);
};

// A shader over one vertex struct.
template <typename V>
struct G8Shader : G8ShaderGeneric {
  using G8ShaderGeneric::G8ShaderGeneric;
  size_t getVertexSize() const override { return sizeof(V); }
  G8VertexType getVertexType() const override { return V::vertexType; }
  G8VertexAttribute const *getVertexAttributes(size_t &count) const override
  {
    count = std::size(V::attribute_desc);
    return V::attribute_desc;
  }
};

struct RawColorShader : G8Shader<G8Vtx_pcl> {
  RawColorShader();
};
struct LitSolidShader : G8Shader<G8Vtx_pncl> {
  LitSolidShader();
};
struct UnshinySolidShader : G8Shader<G8Vtx_pncl> {
  UnshinySolidShader();
};
struct LitTexSolidShader : G8Shader<G8Vtx_pnul> {
  LitTexSolidShader();
};
struct VideoShader : G8Shader<G8Vtx_pul> {
  VideoShader();
};
struct GlowingTextShader : G8Shader<G8Vtx_pucl> {
  GlowingTextShader();
};
struct MaskShader : G8Shader<G8Vtx_pcl> {
  MaskShader();
};
struct TraceShader : G8Shader<G8Vtx_pul> {
  TraceShader();
};
struct DialShader : G8Shader<G8Vtx_pul> {
  DialShader();
};
struct MatparamShader : G8Shader<G8Vtx_pul> {
  MatparamShader();
};
// The prediction view's stacked sparklines: no depth test, depth writes; matparam block at 1, skin
// block at 2, the matrix at group 1 binding 1.
struct PredvisShader : G8Shader<G8Vtx_pul> {
  PredvisShader();
};
// The policy terrain's lit surface.
struct TerrainShader : G8Shader<G8Vtx_pncl> {
  TerrainShader();
};

extern RawColorShader rawColorShader;
extern LitSolidShader litSolidShader;
extern UnshinySolidShader unshinySolidShader;
extern LitTexSolidShader litTexSolidShader;
extern VideoShader videoShader;
extern GlowingTextShader glowingTextShader;
extern MaskShader maskShader;
extern TraceShader traceShader;
extern DialShader dialShader;
extern MatparamShader matparamShader;
extern PredvisShader predvisShader;
extern TerrainShader terrainShader;

// The process-wide texture cache: the font atlas under ("fontTex", device). Never destroyed (its
// textures belong to contexts gone by exit); each window drops its own with releaseDeviceTextures.
extern G8Cache<GlTexture> &globalTexCache;
// Releases the global cache's textures of one device.
void releaseDeviceTextures(void const *device);
