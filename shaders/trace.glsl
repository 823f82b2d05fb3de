// Sparklines: one quad whose uv is (step, value in units of the displayed range). The records
// (group 1 binding 0) say which sample rows each curve takes; the samples (group 1 binding 1) hold
// R floats per step, step t at t x R. The trace block (binding 2) gives the range and the step
// count, the skin block (binding 3) the series colours.
#define SKIN_BINDING 3
#include "common.glsl"

layout(std140, binding = 2) uniform Trace {
  float vmax;
  float vmin;
  float vscale;
  uint nSteps;
  uint checkFailed;
  uint isReward;
  uint sampleStride; // steps per sample column; 0 for every step
  uint reserved;
} traceU;

#include "pul_vertex.glsl"

#ifdef FRAGMENT_STAGE
struct VisInfo {
  uint type; // 0 series, 1 behaviour rows, 2 check (value, lower, upper, status)
  uint color;
  uint dataIndex;
  uint dataCount;
  uint stride;
  float alpha;
  float thick;
  uint padding;
};
layout(std430, binding = 8) readonly buffer VisInfos { VisInfo infos[]; };
layout(std430, binding = 9) readonly buffer Samples { float samples[]; };
layout(location = 0) in vec2 vUv;
layout(location = 0) out vec4 outColor;

vec4 acc = vec4(0.0);
// c over what was drawn before it.
void over(vec3 rgb, float a)
{
  acc.rgb = rgb * a + acc.rgb * (1.0 - a);
  acc.a = a + acc.a * (1.0 - a);
}

// Row r (of the buffer) at column c, in units of the range; 0 past the buffer.
float sampleAt(uint stride, uint r, int c)
{
  uint i = uint(c) * stride + r;
  if (i >= uint(samples.length())) return 0.0;
  return samples[i];
}
float valueAt(uint stride, uint r, int c) { return sampleAt(stride, r, c) / traceU.vscale; }

// What every record shares at this fragment (the records share the step axis), set by setupPixel.
int nc;         // sample columns
float k;        // steps per column
float du, dv;   // steps and range units per pixel
bool outside;   // beyond the first or last column by more than half a pixel
bool band;      // several columns under the pixel: a band, else a segment between two columns
int c0, c1, cstep; // band: the columns c0, c0 + cstep, ... up to c1; segment: its two columns
float frac;     // segment: where the fragment lies between c0 and c1
// The envelope level over c0..c1 (-1 for none: every record is read), its blocks eb0 and eb1 and
// the float where the level starts.
int envLevel;
uint eb0, eb1, envStart;

// After the R x nc samples, when the buffer holds them: per level (blocks of 16 columns, then of
// 256) the least and greatest sample of row r over block b at 2 (b R + r) from the level's start.
const int envBlock0 = 16;
const int envBlock1 = 256;

void setupPixel(uint stride)
{
  uint ks = max(traceU.sampleStride, 1u);
  nc = int((traceU.nSteps + ks - 1u) / ks);
  k = float(ks);
  du = max(fwidth(vUv.x), 1e-6);
  dv = max(fwidth(vUv.y), 1e-6);
  float u = vUv.x;
  outside = nc <= 0 || u < -0.5 * du || u > float(nc - 1) * k + 0.5 * du;
  band = du > k;
  envLevel = -1;
  eb0 = eb1 = envStart = 0u;
  if (nc <= 0) return;
  if (band) {
    c0 = clamp(int(floor((u - 0.5 * du) / k)), 0, nc - 1);
    c1 = clamp(int(ceil((u + 0.5 * du) / k)), 0, nc - 1);
    cstep = max(1, (c1 - c0) / 8);
    uint nb0 = uint((nc + envBlock0 - 1) / envBlock0), nb1 = uint((nc + envBlock1 - 1) / envBlock1);
    if (uint(samples.length()) < stride * (uint(nc) + 2u * (nb0 + nb1))) return;
    if (c1 / envBlock0 - c0 / envBlock0 <= 1) {
      envLevel = 0;
      eb0 = uint(c0 / envBlock0);
      eb1 = uint(c1 / envBlock0);
      envStart = 0u;
    } else if (c1 / envBlock1 - c0 / envBlock1 <= 1) {
      envLevel = 1;
      eb0 = uint(c0 / envBlock1);
      eb1 = uint(c1 / envBlock1);
      envStart = nb0;
    }
    envStart = stride * (uint(nc) + 2u * envStart);
  } else {
    float fc = clamp(u / k, 0.0, float(nc - 1));
    c0 = int(floor(fc));
    c1 = min(c0 + 1, nc - 1);
    frac = fc - float(c0);
  }
}

// False when row r's envelope over the fragment's columns lies farther than w + 1.5 pixels from
// the fragment: the band there is farther than w + 0.5 pixels, and covers nothing.
bool nearRow(uint stride, uint r, float w)
{
  if (envLevel < 0) return true;
  uint i = envStart + 2u * (eb0 * stride + r);
  float lo = samples[i], hi = samples[i + 1u];
  if (eb1 != eb0) {
    uint j = i + 2u * stride;
    lo = min(lo, samples[j]);
    hi = max(hi, samples[j + 1u]);
  }
  float y = vUv.y * traceU.vscale;
  return max(lo - y, y - hi) < (w + 1.5) * dv * traceU.vscale;
}

// Coverage of a line of half width w pixels through the row's samples at this fragment.
float curveCoverage(uint stride, uint r, float w)
{
  if (outside) return 0.0;
  float d;
  if (band) {
    // Several columns under one pixel: the band between the least and greatest of up to 9 of them.
    if (!nearRow(stride, r, w)) return 0.0;
    float lo = 1e30, hi = -1e30;
    for (int c = c0; c <= c1; c += cstep) {
      float v = valueAt(stride, r, c);
      lo = min(lo, v);
      hi = max(hi, v);
    }
    d = vUv.y < lo ? lo - vUv.y : (vUv.y > hi ? vUv.y - hi : 0.0);
    d /= dv;
  } else {
    // Between two columns: the distance to the segment joining them, in pixels.
    float v0 = valueAt(stride, r, c0), v1 = valueAt(stride, r, c1);
    float y = mix(v0, v1, frac);
    float slope = c1 > c0 ? (v1 - v0) / k * du / dv : 0.0;
    d = abs(vUv.y - y) / dv / sqrt(1.0 + slope * slope);
  }
  return clamp(w + 0.5 - d, 0.0, 1.0);
}

vec3 seriesColor(uint color) { return skin.graph[color % 37u].rgb; }

// Sample rows of the buffer: the same for every record of a build.
uint rowStride;

void drawRecord(int i)
{
  VisInfo info = infos[i];
  if (info.dataCount == 0u) return;
  float w = 0.75 * max(info.thick, 0.25);
  if (info.type == 0u) {
    float a = curveCoverage(rowStride, info.dataIndex, w);
    if (a > 0.0) over(seriesColor(info.color), a * info.alpha);
  } else if (info.type == 2u) {
    // The checked value's range as a band, the value as a line coloured by the status.
    int c = clamp(int(floor(vUv.x / k + 0.5)), 0, max(nc - 1, 0));
    float lo = valueAt(rowStride, info.dataIndex + 1u, c), hi = valueAt(rowStride, info.dataIndex + 2u, c);
    float status = sampleAt(rowStride, info.dataIndex + 3u, c);
    vec3 sc = status > 0.5 ? vec3(0.3, 0.95, 0.35) : (status < -1.5 ? vec3(0.6) : (status < -0.5 ? vec3(1.0, 0.3, 0.3) : seriesColor(info.color)));
    bool inside = vUv.x >= 0.0 && vUv.x <= float(nc - 1) * k;
    if (inside && hi > lo && vUv.y >= lo && vUv.y <= hi) over(sc, 0.2 * info.alpha);
    float a = curveCoverage(rowStride, info.dataIndex, w);
    if (a > 0.0) over(sc, a * info.alpha);
  } else if (info.type == 1u) {
    // One row per symbol, then the status row, counted upward from the bottom edge.
    uint rows = info.dataCount;
    float d = float(max(rows, 4u));
    float fr = (vUv.y + 1.0) * d / 2.0;
    int row = int(floor(fr));
    int c = int(floor(vUv.x / k));
    if (row < 0 || row >= int(rows) || c < 0 || c >= nc) return;
    float inRow = fr - float(row);
    if (inRow < 0.12 || inRow > 0.88) return;
    float v = sampleAt(rowStride, info.dataIndex + uint(row), c);
    if (row < int(rows) - 1) {
      if (v >= 0.5) over(seriesColor(uint(row)), 0.75 * info.alpha);
    } else {
      vec3 sc = v < -0.5 ? vec3(1.0, 0.3, 0.3) : (v > 0.5 ? vec3(0.3, 0.95, 0.35) : vec3(0.5));
      over(sc, (v == 0.0 ? 0.35 : 0.75) * info.alpha);
    }
  }
}

// The record index after the envelopes (see ui/trace_envelope.h), for builds of indexMinRecords to
// indexMaxRecords records: per block of 16 columns a header (least bound, bin width, greatest half width),
// then 32 bins, the records drawn always and the union of all, each `words` words of 16 record bits
// (as the floats of their values).
const int indexBins = 32;
const int indexMinRecords = 8;
const int indexMaxRecords = 128;

// The bins of the block whose entry starts at e that the fragment's value, widened by the greatest
// half width and a pixel and a half, falls in: x > y for none.
ivec2 indexBinsOf(uint e)
{
  float lo = samples[e], width = samples[e + 1u], m = (samples[e + 2u] + 1.5) * dv * traceU.vscale;
  float y = vUv.y * traceU.vscale;
  float q0 = clamp(floor((y - m - lo) / width), -1.0, float(indexBins));
  float q1 = clamp(floor((y + m - lo) / width), -1.0, float(indexBins));
  return ivec2(max(int(q0), 0), min(int(q1), indexBins - 1));
}

void frg_main()
{
  if (traceU.checkFailed != 0u && abs(vUv.y) <= 1.0) over(vec3(1.0, 0.1, 0.1), 0.18);
  if (traceU.isReward != 0u && abs(vUv.y) <= 1.0) over(vec3(0.1, 1.0, 0.3), 0.12);
  int n = infos.length();
  rowStride = n > 0 ? infos[0].stride : 1u;
  uint stride = rowStride;
  setupPixel(stride);
  uint words = uint(n + 15) / 16u, per = 4u + uint(indexBins + 2) * words;
  uint nb0 = uint((nc + envBlock0 - 1) / envBlock0), nb1 = uint((nc + envBlock1 - 1) / envBlock1);
  uint index = stride * (uint(nc) + 2u * (nb0 + nb1));
  bool useIndex = n >= indexMinRecords && n <= indexMaxRecords && !outside && band && envLevel == 0 &&
    uint(samples.length()) >= index + nb0 * per;
  // The index's words of the records near the fragment: block eb0's entry holds their bounds over
  // it and the next block, where eb1 lies.
  uint wordBits[indexMaxRecords / 16];
  uint e = index + eb0 * per;
  ivec2 j = ivec2(0, -1);
  if (useIndex) j = indexBinsOf(e);
  // Past a few bins, the union of all (the same records, read once).
  bool all = j.y - j.x >= 4;
  uint indexWords = useIndex ? words : 0u;
  for (uint wd = 0u; wd < indexWords; wd++) {
    uint bits = uint(samples[e + 4u + uint(all ? indexBins + 1 : indexBins) * words + wd]);
    for (int b = j.x; !all && b <= j.y; b++) bits |= uint(samples[e + 4u + uint(b) * words + wd]);
    wordBits[wd] = bits;
  }
  // The records in order, every one or those of the words; one loop drawing them, as the software
  // rasteriser runs both sides of every branch under a mask.
  int i = -1;
  uint wd = 0u, bits = useIndex ? wordBits[0] : 0u;
  for (;;) {
    if (useIndex) {
      while (bits == 0u && wd + 1u < words) bits = wordBits[++wd];
      if (bits == 0u) break;
      i = int(wd) * 16 + findLSB(bits);
      bits &= bits - 1u;
    } else if (++i >= n) break;
    drawRecord(i);
  }
  if (acc.a <= 0.0) discard;
  outColor = vec4(acc.rgb / acc.a, acc.a);
}
#endif
