#pragma once
// Image and sound frames: records that refer to their bytes through a blob reference.
#include <cstdint>
#include <iosfwd>

#include <Eigen/Core>

#include "data/blob.h"

// Encoding of a video frame's pixels.
enum class VideoFrameFormat : uint32_t {
  none = 0,
  jpeg = 1,
  rgb = 2,
  depth16 = 3,
};

// The value of a VideoFrame cell: where the image lies, its encoding and size, and its pixels' blob.
struct alignas(16) VideoFrame {
  // Where the image lies in the scene, column-major.
  Eigen::Matrix4f orientation = Eigen::Matrix4f::Identity();
  // Encoding of the pixel bytes.
  VideoFrameFormat format = VideoFrameFormat::none;
  // Pixels per row.
  int32_t width = 0;
  // Rows.
  int32_t height = 0;
  // Not used.
  uint32_t reserved = 0;
  // Where the encoded pixels are.
  BlobRef blob;
};
static_assert(sizeof(VideoFrame) == 112, "a frame value is 112 bytes");

// Sample encoding of a sound frame.
enum class AudioFrameFormat : uint32_t {
  s16 = 1,
};

// A sound frame carried by device links; not a cell value.
struct AudioFrame {
  // Sample encoding.
  AudioFrameFormat format = AudioFrameFormat::s16;
  // Samples per second.
  float sampleRate = 0.0f;
  // Number of samples.
  int32_t sampleCount = 0;
  // Where the samples are.
  BlobRef blob;
};

// A copy of f re-oriented by m (m times f's orientation).
VideoFrame operator*(Eigen::Matrix4f const &m, VideoFrame const &f);

// "none", "jpeg", "rgb", "depth16", or "?".
std::ostream &operator<<(std::ostream &os, VideoFrameFormat f);
// "VideoFrame(format=... size=WxH orientation=... blob=...)".
std::ostream &operator<<(std::ostream &os, VideoFrame const &f);
// "s16", or "?".
std::ostream &operator<<(std::ostream &os, AudioFrameFormat f);
// "AudioFrame(format=... sampleRate=... sampleCount=... blob=...)".
std::ostream &operator<<(std::ostream &os, AudioFrame const &f);
