/*
 * Loads, stores and queries triangle meshes in the binary and ASCII forms of STL. readFile looks
 * at the first bytes, rewinds and passes the stream to one of two readers, which multiply corners
 * by scale and append to `faces`; the writers divide by scale again. The bounding box is derived
 * from `faces`, so a successful read, merge and transform each finish with calcBbox, and code that
 * edits `faces` directly has to call it too. Ray queries run through the faces in order and build
 * on StlFace::rayIntersects. getNamedSolid keeps loaded and transformed solids in a process-wide
 * map.
 */
#include "geom/stl_solid.h"

#include <algorithm>

#include <Eigen/Geometry>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <sys/stat.h>

#include "base/log.h"

namespace {

using Eigen::Vector3d;

constexpr uint32_t maxTriangles = 10000000;
constexpr size_t recordBytes = 50;

// Bytes left in a regular file from its current position; -1 when unknown (a pipe).
int64_t bytesLeft(FILE *fp)
{
  struct stat st {};
  if (fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  long pos = ftell(fp);
  if (pos < 0) return -1;
  // A position past the end counts as nothing left. In a 184-byte file with 84 bytes read, 100
  // remain, which is two records.
  return std::max<int64_t>(0, int64_t(st.st_size) - pos);
}

std::string readErr(FILE *fp)
{
  // errno describes a read error only; at end of file it may hold something unrelated, so that
  // case is told apart first.
  if (feof(fp)) return "unexpected end of file";
  return strerror(errno);
}

float le32f(unsigned char const *b)
{
  // Built by shifts, so the result does not depend on the host's byte order: bytes 00 00 80 3f
  // give 0x3f800000, which is 1.0f. The memcpy reinterprets the bits without breaking the aliasing
  // rules.
  uint32_t u = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  float f;
  memcpy(&f, &u, 4);
  return f;
}

void putLe32(unsigned char *b, uint32_t u)
{
  b[0] = u & 0xff;
  b[1] = (u >> 8) & 0xff;
  b[2] = (u >> 16) & 0xff;
  b[3] = (u >> 24) & 0xff;
}

void putLe32f(unsigned char *b, float f)
{
  uint32_t u;
  memcpy(&u, &f, 4);
  putLe32(b, u);
}

// A zero vector has no direction to scale, and a NaN fails the comparison as well; both come back
// unchanged.
Vector3d unitOrSame(Vector3d const &n) { return n.squaredNorm() > 0 ? Vector3d(n.normalized()) : n; }

// Filled by getNamedSolid. Nothing here erases entries, so a solid stays alive until the process
// ends.
std::map<std::string, std::shared_ptr<StlSolid>> namedSolidCache;

} // namespace

StlFace::StlFace(Vector3d const &p0_, Vector3d const &p1_, Vector3d const &p2_) : p0(p0_), p1(p1_), p2(p2_)
{
  calcNormal();
}

StlFace::StlFace(Vector3d const &p0_, Vector3d const &p1_, Vector3d const &p2_, Vector3d const &normal_,
  StlColor const &color_)
  : p0(p0_), p1(p1_), p2(p2_), normal(unitOrSame(normal_)), color(color_)
{
}

// Counter-clockwise corners give an outward normal: (0,0,0), (1,0,0), (0,1,0) yields +z.
void StlFace::calcNormal() { normal = unitOrSame(getE1().cross(getE2())); }

double StlFace::getArea() const { return getE1().cross(getE2()).norm() / 2; }

Vector3d StlFace::getCentroid() const { return (p0 + p1 + p2) * 0.3333333333333333; }

bool StlFace::isDegenerate() const
{
  // Only edge lengths count, so three well separated corners on one line are not reported although
  // their area is 0.
  return (p1 - p0).norm() < 1e-9 || (p2 - p1).norm() < 1e-9 || (p0 - p2).norm() < 1e-9;
}

void StlFace::transform(Eigen::Matrix4d const &m)
{
  auto tp = [&m](Vector3d const &p) {
    Eigen::Vector4d q = m * Eigen::Vector4d(p.x(), p.y(), p.z(), 1.0);
    return Vector3d(q.head<3>() / q.w());
  };
  p0 = tp(p0);
  p1 = tp(p1);
  p2 = tp(p2);
  // A normal is a direction, so the translation column must not touch it; only the 3x3 part
  // applies.
  normal = m.topLeftCorner<3, 3>() * normal;
}

bool StlFace::rayIntersects(Vector3d const &origin, Vector3d const &dir, double &t) const
{
  Vector3d e1 = p1 - p0, e2 = p2 - p0;
  Vector3d h = dir.cross(e2);
  double det = e1.dot(h);
  // det is near 0 when the ray runs parallel to the plane, and dividing by it would blow up. Both
  // signs pass, so faces are hit from behind as well, which the parity counts in isInterior and
  // getIntersections need.
  if (det > -1e-10 && det < 1e-10) return false;
  Vector3d s = origin - p0;
  // u and v are the weights of p1 and p2 at the hit point. For corners (0,0,0), (1,0,0), (0,1,0),
  // origin (0.25,0.25,-1) and direction +z, det is -1, u and v are both 0.25 and t is 1.
  double u = s.dot(h) / det;
  if (u < 0 || u > 1) return false;
  Vector3d q = s.cross(e1);
  double v = dir.dot(q) / det;
  if (v < 0 || u + v > 1) return false;
  t = e2.dot(q) / det;
  return t >= 1e-10;
}

bool StlFace::operator==(StlFace const &o) const
{
  // Corner order matters: the same triangle listed from another starting corner compares unequal.
  return normal == o.normal && p0 == o.p0 && p1 == o.p1 && p2 == o.p2;
}

// Faces go straight into `faces`, so a failure midway leaves the earlier ones there with the box
// not updated. A caller that gets false should drop the solid, as getNamedSolid does.
bool StlSolid::readBinaryFile(FILE *fp, double scale, std::string const &name)
{
  unsigned char header[80];
  if (fread(header, 1, 80, fp) != 80) {
    SyncLogger() << name << ": reading header: " << readErr(fp);
    return false;
  }
  bool hasColor = false;
  StlColor solidColor{1, 1, 1, 1};
  size_t hlen = strnlen(reinterpret_cast<char const *>(header), 80);
  // The tag must lie wholly before the first zero byte, and its four colour bytes must fit in the
  // header, so i is at most 70. The colour bytes themselves may be zero and are not held to hlen.
  for (size_t i = 0; i + 6 + 4 <= 80 && i + 6 <= hlen; i++) {
    if (memcmp(header + i, "COLOR=", 6) == 0) {
      hasColor = true;
      for (int k = 0; k < 4; k++) solidColor[size_t(k)] = float(header[i + 6 + size_t(k)]) / 255.0f;
      break;
    }
  }
  unsigned char nb[4];
  if (fread(nb, 1, 4, fp) != 4) {
    SyncLogger() << name << ": reading n_triangles: " << readErr(fp);
    return false;
  }
  uint32_t n = uint32_t(nb[0]) | uint32_t(nb[1]) << 8 | uint32_t(nb[2]) << 16 | uint32_t(nb[3]) << 24;
  if (n > maxTriangles) {
    SyncLogger() << name << ": silly nTriangles=" << n;
    return false;
  }
  // Reserve only for the records the file can hold; a pipe grows as it is read.
  int64_t left = bytesLeft(fp);
  // A count of 1000000 with 5000 bytes left reserves room for 100 faces; the loop then fails at
  // face 100.
  size_t present = left < 0 ? std::min<size_t>(n, 65536) : std::min<size_t>(n, size_t(left) / recordBytes);
  faces.reserve(faces.size() + present);
  for (uint32_t i = 0; i < n; i++) {
    unsigned char rec[recordBytes];
    if (fread(rec, 1, 48, fp) != 48) {
      SyncLogger() << name << ": reading face: " << readErr(fp) << " (face " << i << " of nTriangles=" << n << ")";
      return false;
    }
    float f[12];
    // Floats 0 to 2 are the normal, 3 to 11 the three corners.
    for (int k = 0; k < 12; k++) f[k] = le32f(rec + 4 * k);
    if (fread(rec + 48, 1, 2, fp) != 2) {
      SyncLogger() << name << ": reading attrByteCount: " << readErr(fp);
      return false;
    }
    uint16_t attr = uint16_t(rec[48] | rec[49] << 8);
    StlColor c{1, 1, 1, 1};
    if (hasColor) {
      // With a header colour, a set top bit means the face takes that colour. Otherwise the low 15
      // bits hold red, green and blue, five bits each from the lowest up, and alpha comes from the
      // header: 0x001f is full red.
      if (attr & 0x8000) {
        c = solidColor;
      } else {
        c = {float(attr & 31) / 31.0f, float((attr >> 5) & 31) / 31.0f, float((attr >> 10) & 31) / 31.0f, solidColor[3]};
      }
    } else if (attr != 0) {
      SyncLogger() << name << ": silly attrByteCount=" << attr;
      return false;
    }
    Vector3d nrm(f[0], f[1], f[2]);
    Vector3d a(f[3], f[4], f[5]), b(f[6], f[7], f[8]), d(f[9], f[10], f[11]);
    // Scale applies to corners only; the constructor brings the normal to unit length.
    faces.emplace_back(a * scale, b * scale, d * scale, nrm, c);
  }
  calcBbox();
  return true;
}

// Facets collect in `got` and join `faces` only after endsolid, so a failed read leaves the solid
// as it was.
bool StlSolid::readAsciiFile(FILE *fp, double scale, std::string const &name)
{
  // Whole words, read one at a time: a facet is "facet normal x y z outer loop vertex x y z
  // (three times) endloop endfacet".
  std::string word;
  int line = 1, wordLine = 1;
  auto next = [&]() -> bool {
    word.clear();
    int c;
    while ((c = fgetc(fp)) != EOF && isspace(c)) {
      if (c == '\n') line++;
    }
    // `word` is empty here, so fail leaves out the "near" part.
    if (c == EOF) return false;
    wordLine = line;
    do {
      word.push_back(char(c));
      // Keeps input without white space from growing the word without bound; the caller reports it
      // as a failed match.
      if (word.size() > 256) return false;
    } while ((c = fgetc(fp)) != EOF && !isspace(c));
    // The delimiter goes back so that a newline is counted by whoever reads it next. With an
    // unnamed "solid" line, the name loop below must still find that newline, or it would swallow
    // the first facet line.
    if (c != EOF) ungetc(c, fp);
    return true;
  };
  auto fail = [&](char const *what) {
    SyncLogger() << name << ":" << wordLine << ": " << what << (word.empty() ? std::string() : " near \"" + word + "\"");
    return false;
  };
  auto number = [&](double &x) -> bool {
    if (!next()) return false;
    char *end = nullptr;
    x = strtod(word.c_str(), &end);
    // The whole word has to be a number: "1.5x" stops at the x and fails.
    return end && *end == 0 && end != word.c_str();
  };
  auto expect = [&](char const *w) { return next() && word == w; };

  if (!expect("solid")) return fail("expected solid");
  // The rest of the first line is the solid's name.
  int c;
  while ((c = fgetc(fp)) != EOF && c != '\n') {
  }
  if (c == '\n') line++;
  std::vector<StlFace> got;
  while (true) {
    if (!next()) return fail("expected endsolid");
    // Reading stops here; the name after endsolid and whatever follows stay unread.
    if (word == "endsolid") break;
    if (word != "facet") return fail("expected facet");
    if (!expect("normal")) return fail("expected normal");
    double v[12];
    for (int k = 0; k < 3; k++)
      if (!number(v[k])) return fail("expected a number");
    if (!expect("outer") || !expect("loop")) return fail("expected outer loop");
    for (int j = 0; j < 3; j++) {
      if (!expect("vertex")) return fail("expected vertex");
      for (int k = 0; k < 3; k++)
        if (!number(v[3 + 3 * j + k])) return fail("expected a number");
    }
    if (!expect("endloop")) return fail("expected endloop");
    if (!expect("endfacet")) return fail("expected endfacet");
    if (got.size() >= maxTriangles) return fail("more than 10000000 facets");
    got.emplace_back(Vector3d(v[3], v[4], v[5]) * scale, Vector3d(v[6], v[7], v[8]) * scale,
      Vector3d(v[9], v[10], v[11]) * scale, Vector3d(v[0], v[1], v[2]), StlColor{1, 1, 1, 1});
  }
  faces.insert(faces.end(), got.begin(), got.end());
  calcBbox();
  return true;
}

bool StlSolid::readFile(FILE *fp, double scale, std::string const &name)
{
  unsigned char head[84];
  // 84 bytes are the header and the triangle count. `fp` should stand at the start of the file,
  // since the rewind below goes to offset 0.
  size_t got = fread(head, 1, sizeof head, fp);
  bool ascii = got >= 6 && memcmp(head, "solid", 5) == 0 && isspace(head[5]);
  if (ascii && got == 84) {
    // A binary file may start with "solid" too: its size then matches its count.
    uint32_t n = uint32_t(head[80]) | uint32_t(head[81]) << 8 | uint32_t(head[82]) << 16 | uint32_t(head[83]) << 24;
    int64_t left = bytesLeft(fp);
    // The product is taken in 64 bits because a 32-bit one could wrap. With a count of 2 and 100
    // bytes left the sizes agree, and the file is binary.
    if (left >= 0 && uint64_t(left) == uint64_t(n) * recordBytes) ascii = false;
  }
  // The seek also clears the end-of-file flag that a file shorter than 84 bytes has set. A pipe
  // cannot seek and fails here.
  if (fseek(fp, 0, SEEK_SET) != 0) {
    SyncLogger() << name << ": seek: " << strerror(errno);
    return false;
  }
  return ascii ? readAsciiFile(fp, scale, name) : readBinaryFile(fp, scale, name);
}

// Colours are not stored: the header is all zeros and each attribute is 0, the one value
// readBinaryFile accepts without a header colour. Faces read back white.
void StlSolid::writeBinaryFile(FILE *fp, double scale) const
{
  unsigned char header[80] = {};
  if (fwrite(header, 1, 80, fp) != 80) throw std::runtime_error("writing header");
  unsigned char nb[4];
  putLe32(nb, uint32_t(faces.size()));
  if (fwrite(nb, 1, 4, fp) != 4) throw std::runtime_error("writing n_triangles");
  for (auto const &f : faces) {
    unsigned char rec[48];
    Vector3d const *vs[4] = {&f.normal, &f.p0, &f.p1, &f.p2};
    for (int j = 0; j < 4; j++) {
      // The normal has no length unit and is written as it is; only corners are divided by scale.
      Vector3d v = j == 0 ? *vs[0] : Vector3d(*vs[j] / scale);
      for (int k = 0; k < 3; k++) putLe32f(rec + 12 * j + 4 * k, float(v[k]));
    }
    if (fwrite(rec, 1, 48, fp) != 48) throw std::runtime_error("writing 12 floats");
    unsigned char attr[2] = {0, 0};
    if (fwrite(attr, 1, 2, fp) != 2) throw std::runtime_error("writing attrByteCount");
  }
}

void StlSolid::writeAsciiFile(FILE *fp, double scale, std::string const &solidName) const
{
  auto put = [fp](std::string const &s) {
    if (fputs(s.c_str(), fp) < 0) throw std::runtime_error("writing ASCII STL");
  };
  // The name must not hold a line break, because readAsciiFile skips only the rest of the first
  // line and would take what follows for facets.
  put("solid " + solidName + "\n");
  for (auto const &f : faces) {
    // %.9g keeps every float exactly, so a binary and an ASCII copy read back alike.
    put(stringprintf("facet normal %.9g %.9g %.9g\n outer loop\n", float(f.normal.x()), float(f.normal.y()),
      float(f.normal.z())));
    for (Vector3d const *p : {&f.p0, &f.p1, &f.p2}) {
      Vector3d v = *p / scale;
      put(stringprintf("  vertex %.9g %.9g %.9g\n", float(v.x()), float(v.y()), float(v.z())));
    }
    put(" endloop\nendfacet\n");
  }
  put("endsolid " + solidName + "\n");
}

void StlSolid::calcBbox()
{
  if (faces.empty()) {
    bboxLo = bboxHi = Vector3d(0, 0, 0);
    return;
  }
  // Starts from a real corner; starting from zero would pull the origin into every box.
  bboxLo = bboxHi = faces[0].p0;
  for (auto const &f : faces) {
    for (Vector3d const *p : {&f.p0, &f.p1, &f.p2}) {
      bboxLo = bboxLo.cwiseMin(*p);
      bboxHi = bboxHi.cwiseMax(*p);
    }
  }
}

void StlSolid::merge(StlSolid const *other)
{
  faces.insert(faces.end(), other->faces.begin(), other->faces.end());
  calcBbox();
}

void StlSolid::transform(Eigen::Matrix4d const &m)
{
  for (auto &f : faces) f.transform(m);
  calcBbox();
}

// A box from (-5,0,0) to (3,2,1) gives 5.
double StlSolid::getMaxScale() const { return std::max(bboxLo.cwiseAbs().maxCoeff(), bboxHi.cwiseAbs().maxCoeff()); }

bool StlSolid::rayIntersects(Vector3d const &origin, Vector3d const &dir) const
{
  double t;
  for (auto const &f : faces)
    if (f.rayIntersects(origin, dir, t)) return true;
  return false;
}

// Relies on a closed mesh: from inside a box the ray crosses one wall, from outside none or two.
bool StlSolid::isInterior(Vector3d const &p) const
{
  int hits = 0;
  double t;
  for (auto const &f : faces)
    if (f.rayIntersects(p, Vector3d(1, 0, 0), t)) hits++;
  return hits % 2 == 1;
}

std::vector<StlIntersection> StlSolid::getIntersections(Vector3d const &origin, Vector3d const &dir) const
{
  std::vector<StlIntersection> ret;
  double t;
  for (auto const &f : faces)
    if (f.rayIntersects(origin, dir, t)) ret.push_back(StlIntersection{t, f});
  // An odd count means the ray began inside, so an entry at 0 is added to let hits pair up as
  // entry and exit: a single hit at 3 becomes 0 and 3. Real hits have t of at least 1e-10, so it
  // sorts first. Its normal points back along the ray, which requires a non-zero `dir`.
  if (ret.size() % 2 == 1) {
    StlIntersection entry;
    entry.t = 0;
    entry.face.normal = -dir / dir.norm();
    entry.face.color = {0, 0, 0, 0};
    ret.push_back(entry);
  }
  std::sort(ret.begin(), ret.end());
  return ret;
}

std::shared_ptr<StlSolid> StlSolid::getNamedSolid(std::string const &file, double scale, Eigen::Matrix4d const &m)
{
  std::string key = file + "@" + std::to_string(scale) + "@" + repr(m);
  // Inserts an empty slot for a new key; a null slot means the solid is not loaded yet.
  auto &slot = namedSolidCache[key];
  if (slot) return slot;
  auto solid = std::make_shared<StlSolid>();
  FILE *fp = fopen(file.c_str(), "rb");
  if (!fp) {
    SyncLogger() << "Loading STL file " << file << ": " << strerror(errno);
  } else {
    // A failed read may have left some faces behind, so a fresh solid replaces it.
    if (!solid->readFile(fp, scale, file)) solid = std::make_shared<StlSolid>();
    solid->transform(m);
    fclose(fp);
  }
  // Failures are cached as empty solids, so the file is not tried again. Callers with the same key
  // share one object, and a change made through one pointer shows in all.
  slot = solid;
  return solid;
}

template <>
std::string repr<StlSolid>(StlSolid const &s)
{
  return "StlSolid(nFaces=" + std::to_string(s.faces.size()) + " maxScale=" + repr(s.getMaxScale()) + ")";
}

template <>
std::string repr<Eigen::Vector3d>(Eigen::Vector3d const &v)
{
  std::ostringstream os;
  os << v;
  return os.str();
}

template <>
std::string repr<Eigen::Matrix3d>(Eigen::Matrix3d const &m)
{
  std::ostringstream os;
  os << m;
  return os.str();
}

// getNamedSolid uses this text in its cache key, so it has to differ between matrices that need
// different solids.
template <>
std::string repr<Eigen::Matrix4d>(Eigen::Matrix4d const &m)
{
  std::ostringstream os;
  os << m;
  return os.str();
}
