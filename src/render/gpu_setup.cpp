/*
 * Brings an OpenGL context into the state the renderer expects, makes windowless contexts and
 * offscreen targets, and turns rendered pixels into BGRA bytes and PNG files. GpuHeadlessContext
 * makes its EGL context current and then runs setupGpuContext on it. G8OffscreenTarget issues GL
 * calls from its constructor to its destructor, so a context must be current for its whole life. A
 * frame goes through beginPass, the drawing, readBGRA and then writePngBGRA. Set-up failures
 * throw, while a failed PNG write is logged and returns false.
 */
#include "render/gpu_setup.h"

#include <cstring>
#include <ostream>
#include <sstream>
#include <stdexcept>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <png.h>

#include "base/log.h"

std::ostream &operator<<(std::ostream &os, Rgba const &c)
{
  return os << "[" << c[0] << " " << c[1] << " " << c[2] << " " << c[3] << "]";
}

std::ostream &operator<<(std::ostream &os, ColorPair const &c)
{
  return os << "cur=" << c.cur() << " dark=" << c.dark << " light=" << c.light;
}

std::string gpuLimitsText()
{
  struct Lim {
    char const *name;
    GLenum e;
  } lims[] = {{"maxTextureSize", GL_MAX_TEXTURE_SIZE}, {"maxUniformBufferBindings", GL_MAX_UNIFORM_BUFFER_BINDINGS},
    {"maxUniformBlockSize", GL_MAX_UNIFORM_BLOCK_SIZE}, {"uniformBufferOffsetAlignment", GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT},
    {"maxShaderStorageBufferBindings", GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS},
    {"maxCombinedTextureImageUnits", GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS}, {"maxVertexAttribs", GL_MAX_VERTEX_ATTRIBS},
    {"maxVertexAttribStride", GL_MAX_VERTEX_ATTRIB_STRIDE}};
  std::ostringstream os;
  os << "glLimits:\n";
  for (auto const &l : lims) {
    // glGetIntegerv leaves its target alone when the context rejects the enum, so such a limit
    // prints as 0 and not as garbage.
    GLint v = 0;
    glGetIntegerv(l.e, &v);
    os << "  " << l.name << "=" << v << "\n";
  }
  return os.str();
}

void setupGpuContext()
{
  // epoxy gives the version as 10 * major + minor, so 4.5 is 45. The test comes first because
  // glClipControl below is itself a 4.5 function.
  if (epoxy_gl_version() < 45)
    throw std::runtime_error("OpenGL 4.5 not available (have " + std::to_string(epoxy_gl_version()) + ")");
  GLint align = 0;
  glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &align);
  // Makes every multiple of 256 bytes a valid uniform buffer offset: an alignment of 64 passes,
  // 512 fails since 256 % 512 is 256. The <= 0 test has to run first, as it keeps a failed query
  // from dividing by zero.
  if (align <= 0 || 256 % align != 0) throw std::runtime_error("uniform offset alignment " + std::to_string(align) + " does not divide 256");
  // Depth runs 0..1 in clip space, as the pick ray and the projection expect.
  glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
  glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
#ifdef __GLIBC__
  // A frame allocates and frees tens of MB (a software renderer's scene memory most of all). Left to
  // glibc's sliding thresholds, the freed top of the heap goes back to the system after a frame that
  // freed no large block, and the next frame faults it in afresh; these are where those thresholds end.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // Setting either threshold by hand also switches off glibc's own adjustment of both.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
  if (wgpu_verbose) {
    SyncLogger() << "GL renderer " << reinterpret_cast<char const *>(glGetString(GL_RENDERER)) << " version "
                 << reinterpret_cast<char const *>(glGetString(GL_VERSION));
    SyncLogger() << gpuLimitsText();
  }
}

GpuHeadlessContext::GpuHeadlessContext()
{
  EGLDisplay d = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (d == EGL_NO_DISPLAY) throw std::runtime_error("eglGetPlatformDisplay (surfaceless) failed");
  EGLint major = 0, minor = 0;
  if (!eglInitialize(d, &major, &minor)) throw std::runtime_error("eglInitialize failed");
  display = d;
  // EGL's default API is OpenGL ES, so desktop GL must be bound before eglCreateContext for the
  // attributes to mean a GL 4.5 core context.
  if (!eglBindAPI(EGL_OPENGL_API)) throw std::runtime_error("eglBindAPI failed");
  EGLint attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5, EGL_CONTEXT_OPENGL_PROFILE_MASK,
    EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  EGLContext c = eglCreateContext(d, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attrs);
  if (c == EGL_NO_CONTEXT) {
    eglTerminate(d);
    throw std::runtime_error("eglCreateContext failed");
  }
  context = c;
  // With no surface bound there is no default framebuffer to draw to; rendering needs a
  // framebuffer object such as G8OffscreenTarget's.
  if (!eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, c)) throw std::runtime_error("eglMakeCurrent failed");
  setupGpuContext();
}

GpuHeadlessContext::~GpuHeadlessContext()
{
  auto d = static_cast<EGLDisplay>(display);
  // A context that is still current is not destroyed until it is released, so it is unbound before
  // eglDestroyContext and the display is terminated last.
  eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (context) eglDestroyContext(d, static_cast<EGLContext>(context));
  eglTerminate(d);
  eglReleaseThread();
}

G8OffscreenTarget::G8OffscreenTarget(int w, int h) : width(w), height(h)
{
  // The direct state access calls build the textures and the framebuffer without disturbing the
  // caller's bindings.
  glCreateTextures(GL_TEXTURE_2D, 1, &color);
  glTextureStorage2D(color, 1, GL_RGBA8, w, h);
  glCreateTextures(GL_TEXTURE_2D, 1, &depth);
  glTextureStorage2D(depth, 1, GL_DEPTH_COMPONENT32F, w, h);
  glCreateFramebuffers(1, &fbo);
  glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, color, 0);
  glNamedFramebufferTexture(fbo, GL_DEPTH_ATTACHMENT, depth, 0);
  if (glCheckNamedFramebufferStatus(fbo, GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    throw std::runtime_error("offscreen framebuffer incomplete");
}

G8OffscreenTarget::~G8OffscreenTarget()
{
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &color);
  glDeleteTextures(1, &depth);
}

void G8OffscreenTarget::beginPass(Rgba c)
{
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glViewport(0, 0, width, height);
  // glClear obeys the scissor test and the depth and colour masks, so state left by earlier draws
  // would otherwise leave parts of the target uncleared.
  glDisable(GL_SCISSOR_TEST);
  glDepthMask(GL_TRUE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // Colour is scaled by alpha: (1, 0.5, 0, 0.5) clears to (0.5, 0.25, 0, 0.5).
  glClearColor(c[0] * c[3], c[1] * c[3], c[2] * c[3], c[3]);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

std::string G8OffscreenTarget::readBGRA() const
{
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  return readFramebufferBGRA(width, height);
}

std::string readFramebufferBGRA(int w, int h)
{
  std::string raw(size_t(w) * size_t(h) * 4, '\0');
  // Keeps rows tightly packed: with an alignment of 8, a row of odd width would be padded beyond
  // the w * 4 bytes that raw has room for.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, raw.data());
  // GL rows run bottom up; callers want the top row first.
  std::string out(raw.size(), '\0');
  size_t row = size_t(w) * 4;
  // With h = 3, output row 0 comes from raw row 2 and output row 2 from raw row 0.
  for (int y = 0; y < h; y++) memcpy(out.data() + size_t(y) * row, raw.data() + size_t(h - 1 - y) * row, row);
  return out;
}

bool writePngBGRA(std::string const &path, int w, int h, std::string const &bgra)
{
  png_image img;
  memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = png_uint_32(w);
  img.height = png_uint_32(h);
  img.format = PNG_FORMAT_BGRA;
  // The image is written beside its destination and then renamed over it, so a reader of path
  // finds the former file or the complete new one, not a half-written one.
  std::string tmp = path + ".tmp";
  if (!png_image_write_to_file(&img, tmp.c_str(), 0, bgra.data(), w * 4, nullptr)) {
    SyncLogger() << "PNG write " << path << " failed: " << img.message;
    return false;
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    SyncLogger() << "rename " << tmp << ": " << strerror(errno);
    return false;
  }
  return true;
}
