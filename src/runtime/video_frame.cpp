/*
 * Implements re-orientation and text output of video and sound frames, and registers the video
 * frame printer with the value printer, which knows this kind only through its table.
 */
#include "runtime/video_frame.h"

#include <ostream>

#include "geom/mat_print.h"
#include "runtime/value_print.h"

namespace {

void printVideoFrame(std::ostream &os, SheetNames const *, TypeTag, void const *value)
{
  os << *static_cast<VideoFrame const *>(value);
}

// The comma expression exists for its side effect: the printer is installed during static
// initialisation, and the constant merely gives that call a place to run.
[[maybe_unused]] bool const registered = (setKindPrinter(TK_VideoFrame, printVideoFrame), true);

} // namespace

VideoFrame operator*(Eigen::Matrix4f const &m, VideoFrame const &f)
{
  VideoFrame ret = f;
  // Only the orientation changes; the copy keeps f's blob reference, so no pixels are touched.
  ret.orientation = m * f.orientation;
  return ret;
}

std::ostream &operator<<(std::ostream &os, VideoFrameFormat f)
{
  switch (f) {
    case VideoFrameFormat::none: return os << "none";
    case VideoFrameFormat::jpeg: return os << "jpeg";
    case VideoFrameFormat::rgb: return os << "rgb";
    case VideoFrameFormat::depth16: return os << "depth16";
  }
  // Reached when the stored number matches no enumerator.
  return os << "?";
}

std::ostream &operator<<(std::ostream &os, VideoFrame const &f)
{
  os << "VideoFrame(format=" << f.format << " size=" << f.width << "x" << f.height << " orientation=";
  os << Eigen::MatrixXf(f.orientation);
  return os << " blob=" << f.blob << ")";
}

std::ostream &operator<<(std::ostream &os, AudioFrameFormat f)
{
  return os << (f == AudioFrameFormat::s16 ? "s16" : "?");
}

std::ostream &operator<<(std::ostream &os, AudioFrame const &f)
{
  return os << "AudioFrame(format=" << f.format << " sampleRate=" << f.sampleRate << " sampleCount=" << f.sampleCount
            << " blob=" << f.blob << ")";
}
