/*
 * Shows the progress of a run on standard output and records it in the files that the parameters
 * name. The history and statistics files are opened at construction and get a flushed line per
 * event, while the solution and the closing counts are each written whole through replaceFile. A
 * file that fails does not stop the run: fileFailed clears ok_, which finish returns at the end.
 * finish also closes the line files, so it comes after the last event.
 */
#include "optimiser/report.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>
#include <stdexcept>

#include "base/clock.h"
#include "base/files.h"
#include "base/log.h"

namespace {

// Ten significant digits for reading: a third shows as 0.3333333333.
std::string num(double v)
{
  return stringprintf("%.10g", v);
}

// Seventeen significant digits are enough to read back the same double, so the files lose nothing;
// 0.1 is written as 0.10000000000000001.
std::string exact(double v)
{
  return stringprintf("%.17g", v);
}

// An empty path means the file was not asked for and gives null, which writeLine and the closing
// code skip. An existing file is emptied.
FILE *create(std::string const &path)
{
  if (path.empty()) return nullptr;
  FILE *f = fopen(path.c_str(), "we");
  if (!f) throw std::runtime_error(path + ": " + errText(errno));
  return f;
}

// Replaces `path` with `text` through a temporary file and a rename; throws std::runtime_error.
void replaceFile(std::string const &path, std::string const &text)
{
  // The temporary file sits in the same folder as its target, because rename cannot move a file
  // across file systems. Readers see either the old content or the new, not a part.
  std::string tmpl = path + ".tmpXXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back(0);
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(errText(errno));
  bool ok = writeFull(fd, text.data(), text.size()) == int64_t(text.size());
  // Saved at once, since close and unlink may change errno before the message is built.
  int err = errno;
  // A failed close counts as a failed write, as some errors are reported only then; an earlier
  // error keeps its own message.
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(name.data(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(name.data());
    throw std::runtime_error(errText(err));
  }
}

} // namespace

Report::Report(OptParams const &p) : p_(p), start_(realtime())
{
  history_ = create(p.historyFile);
  try {
    stats_ = create(p.statsFile);
  }
  catch (...) {
    // The destructor does not run when a constructor throws, so the first file has to be closed by
    // hand.
    if (history_) fclose(history_);
    throw;
  }
}

Report::~Report()
{
  if (history_) fclose(history_);
  if (stats_) fclose(stats_);
}

std::string Report::statsLine(EvalPoint const &e) const
{
  std::string ret;
  auto list = [&](auto fn) {
    std::string s;
    for (int i = 0; i < p_.dimension; i++) s += (i ? " " : "") + num(fn(i));
    return s;
  };
  for (auto const &w : p_.displayStats) {
    std::string part;
    if (w == "EVAL" || w == "BBE") part = std::to_string(e.index);
    else if (w == "OBJ") part = num(e.f);
    else if (w == "CONS_H") part = num(e.h);
    else if (w == "SOL") part = list([&](int i) { return e.x[size_t(i)]; });
    else if (w == "MESH_SIZE") part = list([&](int i) { return meshSize(p_, i, e.level); });
    else if (w == "FRAME_SIZE") part = list([&](int i) { return frameSize(p_, i, e.level); });
    else if (w == "TIME") part = stringprintf("%.3f", realtime() - start_);
    else part = w;
    ret += (ret.empty() ? "" : " ") + part;
  }
  return ret;
}

void Report::fileFailed(std::string const &path, std::string const &why)
{
  // Only the first failure of the run is printed; later ones find ok_ already false.
  if (ok_) eprintf("nomad: %s: %s\n", path.c_str(), why.c_str());
  ok_ = false;
}

// Takes the member by reference: after a failure the file is closed and set to null, so later
// lines for it are skipped. Flushing each line brings write errors out early and keeps the file
// current during the run.
void Report::writeLine(FILE *&f, std::string const &path, std::string const &line)
{
  if (!f) return;
  if (fprintf(f, "%s\n", line.c_str()) < 0 || fflush(f) != 0) {
    fileFailed(path, errText(errno));
    fclose(f);
    f = nullptr;
  }
}

void Report::onEval(EvalPoint const &e)
{
  if (history_) {
    std::string line;
    for (double v : e.x) line += (line.empty() ? "" : " ") + exact(v);
    for (double v : e.outputs) line += " " + exact(v);
    writeLine(history_, p_.historyFile, line);
  }
  if (p_.displayDegree >= 2 && p_.displayAllEval) {
    printf("%s\n", statsLine(e).c_str());
    fflush(stdout);
  }
}

void Report::onImprove(EvalPoint const &e)
{
  // Built once, so that a TIME word has the same value in the file and on the display.
  std::string line = statsLine(e);
  writeLine(stats_, p_.statsFile, line);
  // With DISPLAY_ALL_EVAL on, onEval prints the points, so printing here too would show an
  // incumbent twice.
  if (p_.displayDegree >= 2 && !p_.displayAllEval) {
    printf("%s\n", line.c_str());
    fflush(stdout);
  }
  if (e.feasible && !p_.solutionFile.empty()) {
    std::string text;
    for (double v : e.x) text += exact(v) + "\n";
    try {
      replaceFile(p_.solutionFile, text);
    }
    catch (std::runtime_error const &err) {
      fileFailed(p_.solutionFile, err.what());
    }
  }
}

void Report::onIteration(std::string const &line)
{
  if (p_.displayDegree >= 3) {
    printf("%s\n", line.c_str());
    fflush(stdout);
  }
}

bool Report::finish(MadsResult const &r)
{
  // The best point may be absent or infeasible; in both cases no point is shown and BEST_OBJ is
  // "none".
  bool feasible = r.best && r.best->feasible;
  if (p_.displayDegree >= 1) {
    printf("stop: %s\n", r.stopReason.c_str());
    printf("evaluations: %lld (blocks %lld, failed %lld, infeasible %lld, cache hits %lld)\n", (long long)r.evals,
           (long long)r.blocks, (long long)r.failedEvals, (long long)r.infeasibleEvals, (long long)r.cacheHits);
    if (feasible) {
      std::string sol;
      for (double v : r.best->x) sol += " " + num(v);
      printf("best feasible: f %s at (%s )\n", num(r.best->f).c_str(), sol.c_str());
    }
    else {
      printf("no feasible point\n");
    }
    fflush(stdout);
  }
  // Closing can still report a write error, so its result counts. Setting the pointer to null
  // keeps the destructor from closing the file again.
  for (auto *f : {&history_, &stats_}) {
    if (*f && fclose(*f) != 0) fileFailed(f == &history_ ? p_.historyFile : p_.statsFile, errText(errno));
    *f = nullptr;
  }
  if (!p_.evalStatsFile.empty()) {
    std::string text = "BB_EVAL " + std::to_string(r.evals) + "\n" + "BLOCKS " + std::to_string(r.blocks) + "\n" +
                       "FAILED_EVAL " + std::to_string(r.failedEvals) + "\n" + "INFEASIBLE_EVAL " +
                       std::to_string(r.infeasibleEvals) + "\n" + "CACHE_HITS " + std::to_string(r.cacheHits) + "\n" +
                       "ITERATIONS " + std::to_string(r.iterations) + "\n" + "MESH_LEVEL " + std::to_string(r.level) +
                       "\n" + "STOP_REASON " + r.stopReason + "\n" +
                       "BEST_OBJ " + (feasible ? exact(r.best->f) : std::string("none")) + "\n" +
                       stringprintf("TIME %.3f\n", realtime() - start_);
    try {
      replaceFile(p_.evalStatsFile, text);
    }
    catch (std::runtime_error const &err) {
      fileFailed(p_.evalStatsFile, err.what());
    }
  }
  return ok_;
}
