/*
 * Pins down the text of video frames, audio frames and draw op handles, together with two
 * operations on them: a matrix applied to a video frame, and the union of two handles. Each test
 * builds its values on the stack, streams them into a string and compares that with the full
 * expected text. Draw ops go through withSheet, because an op that refers to a cell needs the
 * sheet to print the cell's name.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include <Eigen/Geometry>

#include "runtime/arena.h"
#include "runtime/draw_op_handle.h"
#include "runtime/value_print.h"
#include "runtime/video_frame.h"
#include "sheet/sheet.h"

namespace {

std::string text(DrawOpHandle h, Sheet const *sheet = nullptr)
{
  std::ostringstream os;
  os << withSheet(h, sheet);
  return os.str();
}

BlobRef someBlob()
{
  BlobRef r;
  r.chunkId = 0x1234;
  r.offset = 64;
  r.size = 100;
  memcpy(r.originHost, "cam1", 4);
  return r;
}

// Expected strings take their blob part from the blob's own printer, so these tests fix where a
// blob appears in the text but not how it looks.
std::string blobText(BlobRef const &r)
{
  std::ostringstream os;
  os << r;
  return os.str();
}

std::string const identityText = "[[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]";

} // namespace

TEST(VideoFrames, PrintAndReorient)
{
  VideoFrame f;
  f.format = VideoFrameFormat::jpeg;
  f.width = 640;
  f.height = 480;
  f.blob = someBlob();
  std::ostringstream os;
  os << f;
  EXPECT_EQ(os.str(), "VideoFrame(format=jpeg size=640x480 orientation=" + identityText + " blob=" +
                          blobText(f.blob) + ")");

  // Comparing the raw bytes is stricter than comparing fields: a multiplication by the identity
  // may not disturb anything in the struct.
  VideoFrame same = Eigen::Matrix4f::Identity() * f;
  EXPECT_EQ(memcmp(&same, &f, sizeof(f)), 0);

  // A quarter turn about z, so that the order of the product shows. With the translation on the
  // left only column 3 changes, from (0, 0, 0, 1) to (1, 2, 3, 1); on the right it would be turned
  // first and give (-2, 1, 3, 1).
  f.orientation.col(0) << 0, 1, 0, 0;
  f.orientation.col(1) << -1, 0, 0, 0;
  Eigen::Affine3f tr(Eigen::Translation3f(1, 2, 3));
  VideoFrame moved = tr.matrix() * f;
  EXPECT_EQ(moved.orientation.leftCols(3), f.orientation.leftCols(3));
  EXPECT_EQ(moved.orientation.col(3), Eigen::Vector4f(1, 2, 3, 1));
  EXPECT_EQ(moved.width, 640);
  EXPECT_EQ(moved.blob, f.blob);

  struct Case {
    uint32_t code;
    char const *name;
  };
  // Code 7 has no name and must print as a question mark.
  for (Case c : {Case{0, "none"}, Case{1, "jpeg"}, Case{2, "rgb"}, Case{3, "depth16"}, Case{7, "?"}}) {
    std::ostringstream o;
    o << VideoFrameFormat(c.code);
    EXPECT_EQ(o.str(), c.name);
  }

  // The value printer shows VideoFrame cells the same way.
  VideoFrame g;
  std::ostringstream o2;
  o2 << BoxedPtr{typeVideoFrame, &g};
  // rfind with position 0 tests for a prefix, which leaves the text of the default blob open.
  EXPECT_EQ(o2.str().rfind("VideoFrame(format=none size=0x0 orientation=", 0), 0u) << o2.str();
}

TEST(AudioFrames, Print)
{
  AudioFrame a;
  a.sampleRate = 100;
  a.sampleCount = 480;
  a.blob = someBlob();
  std::ostringstream os;
  os << a;
  // The format was not set above, so s16 here is also the default of a new AudioFrame.
  EXPECT_EQ(os.str(), "AudioFrame(format=s16 sampleRate=100 sampleCount=480 blob=" + blobText(a.blob) + ")");
  std::ostringstream o2;
  o2 << AudioFrameFormat(0) << AudioFrameFormat(1);
  EXPECT_EQ(o2.str(), "?s16");
}

TEST(DrawOpHandles, UnionKeepsMissingSidesFree)
{
  Arena arena;
  DrawOpLine line{DK_line, {0, 0, 0}, {1, 2, 3}};
  DrawOpDisk disk{DK_disk, {0, 0, 1}, 0.5f};
  Assoc *opts = reinterpret_cast<Assoc *>(&disk);  // any distinct address stands for an option list
  DrawOpHandle h{&line, opts};
  DrawOpHandle none{};

  // A union with a missing side must hand back the other side, options included, and take nothing
  // from the arena; the total is compared after all three calls.
  int64_t before = arena.totalAlloc();
  DrawOpHandle r1 = op_union(&arena, none, h);
  EXPECT_EQ(r1.op, h.op);
  EXPECT_EQ(r1.options, opts);
  DrawOpHandle r2 = op_union(&arena, h, none);
  EXPECT_EQ(r2.options, opts);
  DrawOpHandle r3 = op_union(&arena, none, none);
  EXPECT_EQ(r3.op, nullptr);
  EXPECT_EQ(arena.totalAlloc(), before);

  // With both sides present a record is allocated. The options stay with the side they came from,
  // so the new handle has none of its own.
  DrawOpHandle u = op_union(&arena, h, DrawOpHandle{&disk, nullptr});
  ASSERT_NE(u.op, nullptr);
  EXPECT_EQ(u.options, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(u.op) % 16, 0u);
  auto *rec = static_cast<DrawOpUnion *>(u.op);
  EXPECT_EQ(rec->kind, DK_union);
  EXPECT_EQ(rec->a.options, opts);
  EXPECT_EQ(rec->b.op, &disk);
  // A nested handle prints as 1 when it holds an op and as 0 when it does not, never as the op's
  // own text.
  EXPECT_EQ(text(u), "1 | 1");
  EXPECT_EQ(text(none), "null");
}

TEST(DrawOpHandles, PrintByKind)
{
  Sheet sheet;
  DrawOpLine line{DK_line, {0, 0, 0}, {1, 2, 3}};
  // Read column by column: as 3x2 the columns are [0, 1, 2] and [3, 4, 5].
  float pts[6] = {0, 1, 2, 3, 4, 5};
  DrawOpLines lines{DK_lines, DrawMatView{pts, 3, 2}};
  DrawOpTube tube{DK_tube, DrawMatView{pts, 3, 2}, 0.1f};
  // Point matrices print in the matrix-map form: nothing without columns, one bracket level for one.
  DrawOpLines noPts{DK_lines, DrawMatView{nullptr, 3, 0}};
  DrawOpLines onePt{DK_lines, DrawMatView{pts, 3, 1}};
  DrawOpTube emptyCols{DK_tube, DrawMatView{pts, 0, 2}, 0};
  DrawOpDisk disk{DK_disk, {0, 0, 1}, 0.5f};
  // The length 10 counts the two inner quotes, which the printer escapes.
  DrawOpText label{DK_text, {1, 1, 1}, 12, StrView{"hi \"there\"", 10}};
  DrawOpSolid solid{DK_solid, StrView{"arm.stl", 7}, StrView{"/models", 7}};
  // An op without parameters is only its kind, so a plain integer can serve as the whole record.
  int32_t axis = DK_axisArrows;
  DrawOpDial dial{DK_dial, {0, 0, 0}, 1, 0.25f, 2};
  DrawOpLabel lab{DK_label, 3.5f, StrView{"speed", 5}};
  DrawOpTransform tr;
  // Indices 0, 5, 10 and 15 are the diagonal of a 4x4 matrix.
  for (int i = 0; i < 16; i++) tr.m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
  tr.content = DrawOpHandle{&line, nullptr};
  DrawOpColorize col;
  memcpy(col.m, tr.m, sizeof col.m);
  DrawOpSweep sweep{DK_sweep, 0.5f, DrawOpHandle{&line, nullptr}};
  DrawOpLinePlot plot(1, 2, 0);
  DrawOpBandPlot band{DK_bandPlot, 1, 2, 3, 0};
  int32_t reserved = DK_reserved26, big = 40;

  struct Case {
    void *op;
    std::string expect;
  };
  Case cases[] = {
      {&line, "line([0, 0, 0], [1, 2, 3])"},
      {&lines, "line([[0, 1, 2], [3, 4, 5]])"},
      {&tube, "tube([[0, 1, 2], [3, 4, 5]])"},
      {&noPts, "line()"},
      {&onePt, "line([0, 1, 2])"},
      {&emptyCols, "tube([[], []])"},
      {&disk, "disk([0, 0, 1], 0.5)"},
      {&label, "text([1, 1, 1], 12, \"hi \\\"there\\\"\")"},
      {&solid, "solid(\"arm.stl\")"},
      {&axis, "axisArrows()"},
      {&dial, "dial([0, 0, 0], 1, 0.25, 2)"},
      {&lab, "label(3.5, \"speed\")"},
      {&tr, identityText + " * (1)"},
      {&col, identityText + " * (0)"},
      {&sweep, "sweep(0.5, 1)"},
      {&plot, "linePlot(1, 2, 0)"},
      {&band, "bandPlot(1, 2, 3, 0)"},
      {&reserved, "?"},
      {&big, "?"},
  };
  for (auto const &c : cases) EXPECT_EQ(text(DrawOpHandle{c.op, nullptr}, &sheet), c.expect);

  // Options are never printed, and the value printer uses the same text.
  std::ostringstream os;
  // These options point at an integer, not at an option list, so the printer must not follow them.
  DrawOpHandle withOpts{&disk, reinterpret_cast<Assoc *>(&big)};
  os << withSheet(BoxedPtr{typeDrawOp, &withOpts}, static_cast<Sheet const *>(&sheet));
  EXPECT_EQ(os.str(), "disk([0, 0, 1], 0.5)");
}

TEST(DrawOpHandles, PolicyTerrainNamesItsCellAndParameters)
{
  Sheet sheet;
  unsigned cell = sheet.mkCell("score");
  DrawOpPolicyTerrain pt;
  // The printer turns the cell number into the name "score" and shows the last argument as v=16.
  // The -1 in the search dims below prints as null.
  pt.rMetric = BoxedRef(typeF, cell, 16);
  pt.xVar = PolicySearchDim{-1, typeF, 0.25f};
  pt.yVar = PolicySearchDim{-1, typeF, 2.0f};
  EXPECT_EQ(text(DrawOpHandle{&pt, nullptr}, &sheet),
            "policyTerrain(, dim(null+-0.25), dim(null+-2), F(cell=score v=16))");
  // No cell has this number, so looking up its name must throw instead of printing something made
  // up.
  pt.rMetric.cell = 999;
  EXPECT_THROW(text(DrawOpHandle{&pt, nullptr}, &sheet), std::out_of_range);
}
