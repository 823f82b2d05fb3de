/*
 * Holds the text and file side of a NOMAD run, free of processes and sockets. Before a run it
 * produces the parameter file and the child's environment. During a run it parses a request
 * target, turns the block of points into a matrix and formats the reply, while extractTweaks cuts
 * a flat point into one matrix per searched dimension. nomadDimOf and extractTweaks must agree on
 * the order and sizes of the dimensions, as the optimiser sees only a flat vector.
 */
#include "search/nomad_search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

std::string nomadFileName(std::string const &tmpDir, std::string const &base, std::string const &nomadId,
                          std::string const &ext)
{
  return tmpDir + "/" + base + "." + nomadId + ext;
}

std::string calcParamsFile(NomadParamsInput const &in)
{
  std::ostringstream os;
  // In NOMAD's syntax the dollar sign keeps the command as written instead of taking it relative
  // to the problem folder.
  os << "BB_EXE $" << in.bbEvalFn << "\n";
  os << "DIMENSION " << in.nomadDim << "\n";
  // Two outputs per point, objective then an extreme-barrier constraint, in the order
  // formatEvalReply writes them. A constraint value above 0 makes NOMAD reject the point.
  os << "BB_OUTPUT_TYPE OBJ EB\n";
  os << "X0 * 0.0\n";
  os << "LOWER_BOUND * -1.0\n";
  os << "UPPER_BOUND * 1.0\n";
  os << "MAX_BB_EVAL 10000\n";
  os << "DISPLAY_DEGREE 2\n";
  os << "DISPLAY_ALL_EVAL false\n";
  os << "DISPLAY_STATS EVAL ( SOL ) OBJ CONS_H\n";
  if (in.verbose >= 2) {
    os << "EVAL_STATS_FILE " << nomadFileName(in.tmpDir, "nomad_eval_stats", in.nomadId, ".log") << "\n";
    os << "HISTORY_FILE " << nomadFileName(in.tmpDir, "nomad_history", in.nomadId, ".log") << "\n";
    os << "STATS_FILE " << nomadFileName(in.tmpDir, "nomad_stats", in.nomadId, ".log") << "\n";
    os << "SOLUTION_FILE " << nomadFileName(in.tmpDir, "nomad_solution", in.nomadId, ".log") << "\n";
  }
  // Lets NOMAD pass up to 100 points in one call, which is why the evaluator handles blocks rather
  // than single points.
  os << "BB_MAX_BLOCK_SIZE 100\n";
  os << "SPECULATIVE_SEARCH false\n";
  os << "NM_SEARCH false\n";
  os << "QUAD_MODEL_SEARCH false\n";
  os << "INITIAL_MESH_SIZE * " << in.initial_mesh_size << "\n";
  os << "MIN_MESH_SIZE * " << in.min_mesh_size << "\n";
  return os.str();
}

void writeParamsFile(std::string const &path, std::string const &text)
{
  // The text goes to a neighbouring file first, so a reader of path sees either the old content or
  // the complete new one.
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("writeFile: " + tmp + ": " + std::strerror(errno));
  // An older file of the same name may have been made with other rights.
  ::fchmod(fd, 0600);
  size_t done = 0;
  while (done < text.size()) {
    // write may accept only part of the text; the loop continues from what was taken and retries
    // when a signal interrupts it.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved at once, because close and unlink may overwrite errno.
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      throw std::runtime_error("writeFile: " + tmp + ": " + std::strerror(e));
    }
    done += size_t(n);
  }
  // close is checked because a write error may surface only there; in that case the rename is not
  // attempted.
  if (::close(fd) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    throw std::runtime_error("writeFile: " + path + ": " + std::strerror(e));
  }
}

std::vector<std::string> nomadChildEnv(char const *path, std::string const &socketFn, std::string const &tmpDir,
                                       std::string const &nomadId)
{
  return {std::string("PATH=") + (path ? path : ""), "PLENVIK_API_SOCKET=" + socketFn, "PLENVIK_API_DIR=" + tmpDir,
          "PLENVIK_API_TOKEN=" + nomadId};
}

uint64_t nomadDimOf(std::span<PolicySearchDim const> dims)
{
  uint64_t n = 0;
  for (auto const &d : dims) n += getParamSize(d);
  return n;
}

std::vector<Eigen::MatrixXf> extractTweaks(std::vector<double> const &xs, std::span<PolicySearchDim const> dims)
{
  std::vector<Eigen::MatrixXf> ret;
  // One position runs through all dimensions. With sizes 2 and 3, the first takes xs[0] and xs[1],
  // the second xs[2] to xs[4]. When xs runs out, the remaining entries become 0.
  size_t at = 0;
  for (auto const &d : dims) {
    Eigen::MatrixXf t = getParamZero(d);
    uint32_t n = getParamSize(d);
    for (uint32_t k = 0; k < n && k < uint32_t(t.size()); k++) t.data()[k] = at < xs.size() ? float(xs[at++]) : 0.0f;
    ret.push_back(std::move(t));
  }
  return ret;
}

Eigen::MatrixXd parsePointsText(std::string const &text, uint64_t nomadDim)
{
  std::vector<std::string> lines;
  std::istringstream is(text);
  std::string line;
  while (std::getline(is, line) && !line.empty()) lines.push_back(line);
  // One column per point, so a point's coordinates lie contiguously. With dimension 2, the lines
  // "0.1 0.2" and "0.3 x" give the columns (0.1, 0.2) and (0.3, 0).
  Eigen::MatrixXd pts = Eigen::MatrixXd::Zero(Eigen::Index(nomadDim), Eigen::Index(lines.size()));
  for (size_t i = 0; i < lines.size(); i++) {
    std::istringstream ls(lines[i]);
    for (uint64_t k = 0; k < nomadDim; k++) {
      double x;
      if (!(ls >> x)) break;
      pts(Eigen::Index(k), Eigen::Index(i)) = x;
    }
  }
  return pts;
}

NomadEvalTarget parseEvalTarget(std::string const &target)
{
  static std::string const prefix = "/nomad/eval/";
  NomadEvalTarget r;
  if (target.compare(0, prefix.size(), prefix) != 0) return r;
  std::string rest = target.substr(prefix.size());
  size_t slash = rest.find('/');
  // Set ahead of the checks so that each early return below reports a target with the right prefix
  // but a bad remainder as invalid, not unknown.
  r.kind = NomadEvalTarget::invalid;
  if (rest.empty() || slash == std::string::npos || slash + 1 == rest.size()) return r;
  r.token = rest.substr(0, slash);
  r.fileName = rest.substr(slash + 1);
  // A NUL is refused because C file functions would end the path there and open another name than
  // the one checked.
  if (r.fileName.find('/') != std::string::npos || r.fileName.find("..") != std::string::npos ||
      r.fileName == "." || r.fileName.find('\0') != std::string::npos)
    return r;
  r.kind = NomadEvalTarget::eval;
  return r;
}

std::string maskToken(std::string const &token)
{
  // The length is kept: "abcdef" becomes "ab****".
  std::string r = token.substr(0, std::min<size_t>(2, token.size()));
  return r + std::string(token.size() > 2 ? token.size() - 2 : 0, '*');
}

std::string formatEvalReply(std::vector<bool> const &ok, std::vector<double> const &fx, std::vector<double> const &cons)
{
  std::ostringstream os;
  // One line per entry of ok, in point order, since the lines carry no index and are matched to
  // points by position.
  for (size_t i = 0; i < ok.size(); i++) {
    if (ok[i] && i < fx.size() && i < cons.size()) os << fx[i] << " " << cons[i] << "\n";
    else os << "NAN NAN\n";
  }
  return os.str();
}
