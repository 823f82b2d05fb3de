/*
 * Registers the paddle API under its sheet name and applies knob edits to replays already
 * recorded. An edit rewrites the paddle float inside each record of this API instance, under the
 * buffer's lock.
 */
#include "env/videogame_api.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "base/num_display.h"

namespace {

ApiRegister paddleRegister("videogamepaddle",
                           [](CompiledSheet *compiled, ApiSpec const &spec) -> std::shared_ptr<SheetApi> {
                             return std::make_shared<VideoGamePaddleApi>(compiled, spec);
                           });

// The value moved by one knob edit: a step scaled to the value's magnitude, snapped to 0 when it
// would cross zero.
float knobStep(float v, int delta)
{
  // The factor is at least 1.0, so one knob step moves the value by at least 0.02 and even a value
  // of 0 can be moved.
  double step = double(delta) * 0.02 * std::max(quantizeIntervalUp(std::fabs(double(v))), 1.0);
  float nv = float(double(v) + step);
  if (v * nv < 0) nv = 0;
  return nv;
}

} // namespace

VideoGamePaddleApi::VideoGamePaddleApi(CompiledSheet *compiled_, ApiSpec const &spec)
    : SheetApi(compiled_, spec, "VideoGamePaddle.1")
{
}

VideoGamePaddleApi::~VideoGamePaddleApi() = default;

void VideoGamePaddleApi::doInteractive(ReplayBuffer &buffer, std::vector<int> const &deltas, int startTick,
                                       bool propagate)
{
  if (deltas.empty() || startTick < 0) return;
  std::unique_lock lock(buffer.mutex);
  auto &records = buffer.byApi[apiInstance].records;
  uint64_t need = uint64_t(paddleRef.replayOfs) + sizeof(float);
  float prev = 0;
  for (size_t t = size_t(startTick); t < records.size(); t++) {
    Blob &rec = records[t];
    // Records of another layout are left alone.
    if (paddleRef.replayOfs < 0 || rec.size < need) continue;
    float v;
    memcpy(&v, rec.data + paddleRef.replayOfs, sizeof(v));
    // With a factor of 1 and a delta of 1, recorded values 0.1 and 0.3 become 0.12 and 0.32; with
    // propagate the second copies the first, giving 0.12 twice.
    float nv = (t == size_t(startTick) || !propagate) ? knobStep(v, deltas[0]) : prev;
    memcpy(rec.data + paddleRef.replayOfs, &nv, sizeof(nv));
    prev = nv;
  }
}
