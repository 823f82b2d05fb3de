/*
 * Runs the NOMAD optimiser as a child process and evaluates its points by simulation. start brings
 * up a local HTTP server on a Unix socket, writes the parameter file, registers the run under its
 * id and spawns the child. Each request names that id and a file of points; route finds the run,
 * handleEvalRequest simulates every point with several seeds, and the last simulation to finish
 * sends the reply. Sockets and pipes are served by the event loop, while results may arrive from
 * other threads. The search owns its run record, which refers back only weakly.
 */
#include "search/nomad_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <utility>
#include <array>

#include "base/clock.h"
#include "base/config.h"
#include "base/hash.h"
#include "base/log.h"
#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "doc/param_suite.h"
#include "geom/mat_list_print.h"
#include "geom/mat_print.h"
#include "remote/event_loop.h"
#include "remote/http_session.h"
#include "sheet/sheet.h"
#include "sim/sim_queue.h"
#include "sim/trace.h"

// Level 1 logs the start of a run, level 2 adds requests and replies and NOMAD's own log files,
// level 4 adds the child's output.
int nomadVerbose = 0;

namespace asio = boost::asio;
namespace http = boost::beast::http;
using unixp = asio::local::stream_protocol;

namespace {

// Weak references, so that an entry does not keep a run alive; route treats an expired one like an
// unknown id.
std::map<std::string, std::weak_ptr<NomadSearchDeets>> deetsByNomadId;
std::mutex deetsMutex;
// Null while the server is not listening. startLocalServer and localServerDoAccept both rely on
// that.
std::shared_ptr<unixp::acceptor> acceptor;
// Both stay empty until the server listens; the exit handler removes only what is named here.
std::string socketFn, socketDir;
std::string const tmpDir = std::filesystem::temp_directory_path().string();

// One connection carrying one request and one reply. Nothing owns it except the handlers and
// simulation callbacks that hold a shared pointer, so it goes away when the last of them does.
struct NomadDaemonSession : std::enable_shared_from_this<NomadDaemonSession> {
  unixp::socket sock;
  // Bounded, as the parser's limits are: a request cannot grow either without end.
  boost::beast::flat_buffer buf{HttpRequestParser::pendingMax};
  HttpRequestParser parser;
  http::request<http::string_body> req;
  // Many simulation callbacks can try to answer the same request; the first exchange wins and the
  // rest return.
  std::atomic<bool> answered{false};

  explicit NomadDaemonSession(unixp::socket s) : sock(std::move(s)) {}

  // Writes the one reply on the event loop, from whichever thread answers, then closes.
  void reply(http::status status, std::string body)
  {
    if (answered.exchange(true)) return;
    auto self = shared_from_this();
    asio::post(ioContext(), [self, status, body = std::move(body)] {
      // async_write only refers to the message, so the response is shared with the completion
      // handler to live until the write is over.
      auto res = std::make_shared<http::response<http::string_body>>(status, self->req.version());
      res->set(http::field::content_type, "text/plain");
      res->keep_alive(false);
      res->body() = body;
      // Sets the length header from the body, so it must come after the body is assigned.
      res->prepare_payload();
      http::async_write(self->sock, *res, [self, res](boost::system::error_code ec, size_t n) {
        if (ec) Wred() << "nomad eval server write: " << ec.message();
        if (nomadVerbose >= 2) SyncLogger() << "nomad eval server write: " << n;
        boost::system::error_code ignored;
        self->sock.close(ignored);
      });
    });
  }
  void sendError() { reply(http::status::bad_request, nomadErrorBody); }
};

// One block of points being simulated.
struct NomadBlockJob {
  // One column per point; ok, fx and cons are indexed by the same column number.
  Eigen::MatrixXd points;
  // False for a point whose parameters could not be set; it is answered with "NAN NAN".
  std::vector<bool> ok;
  std::vector<double> fx, cons;
  // Simulations still out, plus one held by handleEvalRequest while it is submitting.
  std::atomic<int32_t> pending{0};
};

// Called when a block's count reaches zero. Solutions are recorded only while the search is still
// running, but the reply goes out either way so that the optimiser is not left waiting.
void sendEvalResults(std::shared_ptr<NomadSearchDeets> const &deets, std::shared_ptr<NomadBlockJob> const &block,
                     std::shared_ptr<NomadDaemonSession> const &session)
{
  if (session->answered) return;
  if (nomadVerbose >= 2) {
    SyncLogger lg;
    lg << "fx=";
    for (double v : block->fx) lg << " " << v;
  }
  auto owner = deets->owner.lock();
  if (owner && owner->running) {
    std::vector<std::shared_ptr<PolicySoln>> fresh;
    for (Eigen::Index i = 0; i < block->points.cols(); i++) {
      // A point that was not simulated still has fx 0 and could pass for the best solution.
      if (!block->ok[size_t(i)]) continue;
      std::vector<double> xs(block->points.col(i).data(), block->points.col(i).data() + block->points.rows());
      fresh.push_back(std::make_shared<PolicySoln>(PolicySoln{extractTweaks(xs, owner->spec.params), block->fx[size_t(i)]}));
    }
    owner->recordSolns(fresh);
  }
  std::string body = formatEvalReply(block->ok, block->fx, block->cons);
  if (nomadVerbose >= 2) SyncLogger() << "evalOut=" << body;
  session->reply(http::status::ok, std::move(body));
}

// Sets a trace's parameters from point xs; false when a tweak or value holds a NaN.
bool setTraceParams(NomadSearchState &st, Trace &tr, std::vector<double> const &xs, uint64_t nomadDim, double &xnorm)
{
  PK_CHECK(std::cmp_equal(xs.size(), nomadDim)) << " xs=" << Eigen::Map<Eigen::VectorXd const>(xs.data(), Eigen::Index(xs.size())).transpose()
                                                << " nomadDim=" << nomadDim;
  // Collects the sum of squares, not its root: coordinates 0.5 and -0.5 give 0.5. The simulation
  // callback weights it with the regularization.
  xnorm = 0.0;
  tr.setupInitial();
  // The metric is read at sampleIndex, so later steps would be wasted: with sampleIndex 99 at most
  // 100 steps run. A run that is already shorter keeps its length.
  if (tr.tickCount > st.spec.sampleIndex + 1) tr.tickCount = st.spec.sampleIndex + 1;
  size_t at = 0;
  for (size_t i = 0; i < st.spec.params.size(); i++) {
    PolicySearchDim const &d = st.spec.params[i];
    // Multiplying by zero serves to get a tweak of the base value's shape.
    Eigen::MatrixXf tweak = getParamBase(d, *st.sheet) * 0.0f;
    uint32_t n = getParamSize(d);
    for (uint32_t k = 0; k < n && k < uint32_t(tweak.size()) && at < xs.size(); k++) {
      float x = float(xs[at++]);
      tweak.data()[k] = x;
      xnorm += double(x * x);
    }
    if (tweak.hasNaN()) {
      SyncLogger() << "dim[" << i << "] tweaks=" << tweak;
      return false;
    }
    Eigen::MatrixXf v = getParamValue(d, *st.sheet, tweak);
    // Checked again because a tweak free of NaN can still lead to a value that holds one.
    if (v.hasNaN()) {
      SyncLogger() << "dim[" << i << "] v=" << v;
      return false;
    }
    setOverride(d, tr, v);
  }
  return true;
}

// Submits one simulation per point and seed and returns without waiting for them. Each callback
// adds its share to the point's result, and whichever party brings the pending count to zero sends
// the reply.
void handleEvalRequest(std::shared_ptr<NomadSearchDeets> const &deets, std::string const &path,
                       std::shared_ptr<NomadDaemonSession> const &session)
{
  auto owner = deets->owner.lock();
  if (!owner || !owner->running) {
    Wred() << "nomad eval server: search has ended";
    session->sendError();
    return;
  }
  std::ifstream f(path);
  if (!f) {
    Wred() << "nomad eval server: " << path << ": " << std::strerror(errno);
    session->sendError();
    return;
  }
  std::stringstream text;
  text << f.rdbuf();
  auto block = std::make_shared<NomadBlockJob>();
  block->points = parsePointsText(text.str(), deets->nomadDim);
  size_t n = size_t(block->points.cols());
  int32_t seeds = std::max(1, owner->spec.numSeeds);
  if (nomadVerbose >= 2) {
    SyncLogger() << "Block " << n << "*" << deets->nomadDim;
    SyncLogger() << "Eval block " << n << "*" << seeds << " dim=" << deets->nomadDim;
  }
  block->ok.assign(n, true);
  block->fx.assign(n, 0.0);
  block->cons.assign(n, 0.0);
  // The extra one keeps early finishers from sending the reply while points are still being
  // submitted. With 2 points and 3 seeds the count would reach 7 if none finished meanwhile. An
  // empty block drops straight to 0 at the end and gets an empty body.
  block->pending = 1;
  for (size_t i = 0; i < n; i++) {
    std::vector<double> xs(block->points.col(Eigen::Index(i)).data(),
                           block->points.col(Eigen::Index(i)).data() + block->points.rows());
    for (int32_t j = 0; j < seeds; j++) {
      SimReq req(owner->compiledSheet);
      req.queue = 1;
      double xnorm = 0.0;
      if (!setTraceParams(*owner, *req.trace, xs, deets->nomadDim, xnorm)) {
        if (nomadVerbose >= 1)
          SyncLogger() << "setTraceParams(" << block->points.col(Eigen::Index(i)) << " failed";
        // Every seed uses the same coordinates, so the others would fail as well and are not
        // tried.
        block->ok[i] = false;
        break;
      }
      // Each point sees the same seeds 0 to seeds - 1, so differences between points come from
      // their coordinates and not from different random draws.
      req.trace->seed = uint64_t(j);
      // Counted before submission, as the callback may run before simulateTraceAsync returns.
      block->pending++;
      NomadSearchSpec const spec = owner->spec;
      // The callback holds the run record but not the search, which it has to lock anew; the
      // copied spec keeps the settings at hand. Once the search has ended, the first callback
      // answers with an error and the count is left alone, so no results follow.
      req.done = [deets, block, session, i, xnorm, spec, seeds](SimReq const &r) {
        auto o = deets->owner.lock();
        if (!o || !o->running) {
          if (!session->answered) Wred() << "nomad eval server: search has ended";
          session->sendError();
          return;
        }
        if (r.trace->simFailed) {
          SyncLogger() << "nomad eval server: sim failure, saw nan, x=[" << block->points.col(Eigen::Index(i)).transpose()
                       << "] xnorm=" << xnorm;
          // The penalty is not divided by the seeds: a single failed seed already puts the
          // constraint at 1, above 0, and the point is rejected.
          block->fx[i] += 1e9;
          block->cons[i] += 1.0;
        }
        else {
          double m = r.trace->getVal_F(spec.sampleIndex, spec.rMetric);
          // Each seed adds its share of the mean. With regularization 0.1, xnorm 0.5 and metrics 2
          // and 4 over two seeds, the shares are 1.025 and 2.025, together 3.05.
          block->fx[i] += std::fma(double(spec.regularization), xnorm, m) / seeds;
        }
        if (--block->pending == 0) sendEvalResults(deets, block, session);
      };
      simulateTraceAsync(req);
    }
  }
  // Gives back the count held during submission; if all simulations are already done, the reply is
  // sent from here.
  if (--block->pending == 0) sendEvalResults(deets, block, session);
}

void route(std::shared_ptr<NomadDaemonSession> const &session)
{
  std::string target(session->req.target());
  NomadEvalTarget t = parseEvalTarget(target);
  if (t.kind == NomadEvalTarget::unknown) {
    Wred() << "nomad daemon unknown request: " << target;
    return session->sendError();
  }
  if (t.kind == NomadEvalTarget::invalid) {
    SyncLogger() << "Invalid request: " << target;
    return session->sendError();
  }
  std::shared_ptr<NomadSearchDeets> deets;
  {
    // The lock covers only the lookup; the shared pointer taken out keeps the run alive
    // afterwards.
    std::lock_guard lk(deetsMutex);
    auto it = deetsByNomadId.find(t.token);
    if (it != deetsByNomadId.end()) deets = it->second.lock();
  }
  if (!deets) {
    SyncLogger() << "nomadId=" << maskToken(t.token) << " not found";
    return session->sendError();
  }
  auto owner = deets->owner.lock();
  // There is no timer behind this: the check is made when the optimiser asks for an evaluation. A
  // search whose lastLookupTime is more than 5.0 behind is stopped instead of being served.
  if (owner && realtime() - owner->lastLookupTime > 5.0) {
    SyncLogger() << "nomadId=" << maskToken(t.token) << " seems inactive";
    owner->stop();
    return session->sendError();
  }
  handleEvalRequest(deets, tmpDir + "/" + t.fileName, session);
}

void localServerDoAccept()
{
  // The handler keeps this copy, so the acceptor object outlives a pending accept even after
  // nomadDaemonTeardown has reset the global one.
  auto acc = acceptor;
  if (!acc) return;
  acc->async_accept([acc](boost::system::error_code ec, unixp::socket s) {
    if (ec) {
      if (ec != asio::error::operation_aborted && ec != asio::error::connection_reset)
        Wred() << "nomad daemon accept: " << ec.message();
      return;
    }
    auto session = std::make_shared<NomadDaemonSession>(std::move(s));
    // The handler's reference is what keeps the socket, buffer and parser valid during the read.
    // After a failed read it is dropped, which closes the connection without a reply.
    http::async_read(session->sock, session->buf, session->parser, [session](boost::system::error_code rec, size_t) {
      if (rec) {
        Wred() << "nomad daemon read: " << rec.message();
        return;
      }
      session->req = session->parser.release();
      route(session);
    });
    // One async_accept takes one connection, so the next is requested here. After teardown the
    // call finds no acceptor and the chain ends.
    localServerDoAccept();
  });
}

} // namespace

std::string const &nomadSocketFn()
{
  return socketFn;
}

std::string const &nomadTmpDir()
{
  return tmpDir;
}

// Returns true at once when already listening. After a failure acceptor is still null, so a later
// call tries again from the beginning.
bool startLocalServer()
{
  if (acceptor) return true;
  std::string dir = tmpDir + "/plenvik_api_dir." + std::to_string(::getpid());
  // An existing folder is accepted, since an earlier process with the same id may have left one;
  // the next check decides whether it can be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    Wred() << "nomad daemon: mkdir " << dir << ": " << std::strerror(errno);
    return false;
  }
  struct stat sb {};
  // lstat looks at the entry itself, so a symbolic link fails the folder test. The folder must
  // belong to this user, and its rights are set again because mkdir leaves an existing one as it
  // was.
  if (::lstat(dir.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode) || sb.st_uid != ::geteuid() || ::chmod(dir.c_str(), 0700) != 0) {
    Wred() << "nomad daemon: " << dir << " is not a private folder of this user";
    return false;
  }
  // A socket file left under this name is removed first, as bind fails when the path exists.
  std::string fn = dir + "/plenvik_api." + std::to_string(::getpid());
  ::unlink(fn.c_str());
  try {
    auto acc = std::make_shared<unixp::acceptor>(ioContext());
    acc->open(unixp());
    // With this mask the socket file has mode 0600 from the moment bind creates it. The mask
    // belongs to the whole process, so it is put back at once; bind reports through ec rather than
    // throwing, so the restore is not skipped.
    mode_t old = ::umask(0177);
    boost::system::error_code ec;
    acc->bind(unixp::endpoint(fn), ec);
    ::umask(old);
    if (ec) throw boost::system::system_error(ec, "bind");
    ::chmod(fn.c_str(), 0600);
    acc->listen();
    // Published only after listen has succeeded, because a non-null acceptor means the server is
    // up.
    acceptor = acc;
  } catch (std::exception const &e) {
    Wred() << "nomad daemon: cannot listen on " << fn << ": " << e.what();
    return false;
  }
  socketFn = fn;
  socketDir = dir;
  // A static initialiser runs once, so a server started again after a teardown does not register a
  // second handler.
  static bool registered = [] {
    // Registered after the event loop exists, so it runs while the loop is still alive: the
    // acceptor must be gone before the loop's services are.
    std::atexit([] {
      nomadDaemonTeardown();
      // The socket goes before its folder, since rmdir removes only empty folders.
      if (!socketFn.empty()) ::unlink(socketFn.c_str());
      if (!socketDir.empty()) ::rmdir(socketDir.c_str());
    });
    return true;
  }();
  (void)registered;
  localServerDoAccept();
  return true;
}

void nomadDaemonTeardown()
{
  if (!acceptor) return;
  boost::system::error_code ec;
  // The pending accept completes with operation_aborted, which its handler passes over without a
  // log line.
  acceptor->cancel(ec);
  acceptor->close(ec);
  acceptor.reset();
}

NomadSearchDeets::NomadSearchDeets(std::shared_ptr<NomadSearchState> const &o) : owner(o), nomadId(getRandTok(8)) {}

NomadSearchDeets::~NomadSearchDeets()
{
  int p = pid;
  if (p > 0 && !reaped) {
    int status;
    // Zero means that the child still runs, so it is killed and then waited for, leaving no
    // zombie. If it has already exited, this call reaps it. This matters above all when no pidfd
    // could be opened and asyncReap never ran.
    if (::waitpid(p, &status, WNOHANG) == 0) {
      ::kill(p, SIGKILL);
      while (::waitpid(p, &status, 0) < 0 && errno == EINTR) {}
    }
  }
}

namespace {

// The child's output not yet split into lines, and the read buffer.
struct DrainBuf {
  std::array<char, 512> chunk;
  std::string partial;
};

// Reads and drops the child's output until it ends, then stops the search; at verbosity 4 each
// line is logged.
void asyncDrain(std::shared_ptr<NomadSearchDeets> const &d, std::shared_ptr<asio::posix::stream_descriptor> const &pipe,
                std::shared_ptr<DrainBuf> const &buf)
{
  // Reading goes on even when nothing is logged: a full pipe would block the child in its next
  // write.
  pipe->async_read_some(asio::buffer(buf->chunk), [d, pipe, buf](boost::system::error_code ec, size_t n) {
    if (nomadVerbose >= 4 && n > 0) {
      buf->partial.append(buf->chunk.data(), n);
      // Output arrives in arbitrary pieces: "ab", newline, "cd" logs the first line and keeps "cd"
      // until its newline comes.
      for (size_t nl; (nl = buf->partial.find('\n')) != std::string::npos;) {
        SyncLogger() << "ndRead: " << buf->partial.substr(0, nl + 1);
        buf->partial.erase(0, nl + 1);
      }
      // A line that never ends is not kept without bound.
      if (buf->partial.size() > 65536) buf->partial.clear();
    }
    if (!ec) return asyncDrain(d, pipe, buf);
    bool finished = ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::operation_aborted;
    if (!finished) SyncLogger() << "nomad daemon: read failed: " << ec.message();
    auto o = d->owner.lock();
    if (finished && nomadVerbose >= 2)
      SyncLogger() << "nomad " << d.get() << " finished: " << ec.message() << " owner=" << o.get();
    if (o) o->stop();
    // Cutting the link makes requests and callbacks of this run that arrive later see a search
    // that has ended.
    d->owner.reset();
    boost::system::error_code ignored;
    pipe->close(ignored);
  });
}

// Waits for the child's exit on its pidfd, then reaps it; the event loop never blocks.
void asyncReap(std::shared_ptr<NomadSearchDeets> const &d, std::shared_ptr<asio::posix::stream_descriptor> const &pfd)
{
  pfd->async_wait(asio::posix::stream_descriptor::wait_read, [d, pfd](boost::system::error_code ec) {
    int status = 0;
    int r;
    // A pidfd becomes readable when its process ends. WNOHANG keeps the call from blocking if the
    // wait returned for another reason, in which case the wait is started again.
    while ((r = ::waitpid(d->pid, &status, WNOHANG)) < 0 && errno == EINTR) {}
    if (r == 0 && !ec) return asyncReap(d, pfd);
    d->exitStatus = status;
    // From here on stop and the destructor leave the pid alone; after reaping, the system may give
    // the number to another process.
    d->reaped = true;
    boost::system::error_code ignored;
    pfd->close(ignored);
  });
}

} // namespace

// Spawns the optimiser with the parameter file as its only argument and its standard output tied
// to a pipe, then hands the pipe and the child's exit to the event loop. socketFn and paramsFn
// must be set before. A missing executable is reported as a message, while failures of the pipe or
// the spawn throw.
void NomadSearchDeets::startSubprocess()
{
  std::string exe = installDir + "/bin/nomad";
  struct stat sb {};
  if (::stat(exe.c_str(), &sb) != 0) {
    SyncLogger() << "nomad executable not found at " << exe;
    if (auto o = owner.lock()) o->setMessage("nomad executable not found at " + exe);
    return;
  }
  int fds[2];
  // Both ends close on exec, so the child keeps only the copy that dup2 makes as its standard
  // output.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "connect_pipe");
  std::vector<std::string> env = nomadChildEnv(std::getenv("PATH"), socketFn, tmpDir, nomadId);
  std::vector<char *> envp;
  // envp points into the strings of env, which must stay unchanged until the spawn call has
  // returned.
  for (auto &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = exe, arg1 = paramsFn;
  char *argv[] = {arg0.data(), arg1.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  // Relative names used by the child then resolve in the temporary folder, the one route reads
  // point files from.
  posix_spawn_file_actions_addchdir_np(&fa, tmpDir.c_str());
  if (nomadVerbose >= 1) {
    std::string shown = paramsFn;
    // The parameter file's name contains the id that requests are recognised by, so the log shows
    // it masked.
    if (size_t at = shown.rfind(nomadId); at != std::string::npos) shown.replace(at, nomadId.size(), maskToken(nomadId));
    SyncLogger() << "Starting " << exe << " " << shown;
  }
  pid_t child = -1;
  int rc = posix_spawn(&child, exe.c_str(), &fa, nullptr, argv, envp.data());
  // Done whether or not the spawn worked. The parent's write end has to be closed too: while it is
  // open, asyncDrain would never see the end of the output.
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    // posix_spawn returns its error code instead of setting errno.
    throw std::system_error(rc, std::generic_category(), "default_launcher");
  }
  pid = child;
  auto self = shared_from_this();
  auto pipe = std::make_shared<asio::posix::stream_descriptor>(ioContext(), fds[0]);
  asyncDrain(self, pipe, std::make_shared<DrainBuf>());
  // Without a pidfd the exit is not watched, and the destructor does the reaping.
  int pfd = int(::syscall(SYS_pidfd_open, child, 0));
  if (pfd >= 0) asyncReap(self, std::make_shared<asio::posix::stream_descriptor>(ioContext(), pfd));
}

NomadSearchState::NomadSearchState(std::shared_ptr<CompiledSheet const> cs, NomadSearchSpec s)
  : GenericSearchState(std::move(cs)), spec(std::move(s))
{
}

NomadSearchState::~NomadSearchState() = default;

std::shared_ptr<NomadSearchState> NomadSearchState::lookup(std::shared_ptr<CompiledSheet const> const &cs,
                                                           NomadSearchSpec const &spec)
{
  return lookupSearchState<NomadSearchState>(cs, spec);
}

// The order matters: the server comes first because the child's environment names its socket, and
// the parameter file and the registration precede the child, which reads the one and may send
// requests under the other at once.
void NomadSearchState::start()
{
  if (running) return;
  setMessage("");
  if (!startLocalServer()) {
    setMessage("the evaluation server could not be started");
    return;
  }
  auto d = std::make_shared<NomadSearchDeets>(shared_from_this());
  if (nomadVerbose >= 1) SyncLogger() << "nomad daemon socket: " << socketFn;
  d->nomadDim = nomadDimOf(spec.params);
  NomadParamsInput in;
  in.bbEvalFn = installDir + "/bin/bb_eval.sh";
  in.nomadDim = d->nomadDim;
  in.tmpDir = tmpDir;
  in.nomadId = d->nomadId;
  in.verbose = nomadVerbose;
  in.initial_mesh_size = spec.initial_mesh_size;
  in.min_mesh_size = spec.min_mesh_size;
  d->paramsFn = nomadFileName(tmpDir, "params", d->nomadId, ".txt");
  writeParamsFile(d->paramsFn, calcParamsFile(in));
  {
    std::lock_guard lk(deetsMutex);
    deetsByNomadId[d->nomadId] = d;
  }
  // The previous run's output may end only now, and its drain handler would stop the search it
  // belongs to; without this line that would hit the new run.
  if (deets) deets->owner.reset();
  deets = d;
  d->startSubprocess();
  running = true;
}

void NomadSearchState::stop()
{
  if (!running) return;
  // Lowered before the signal, so that callbacks arriving meanwhile already refuse. SIGINT asks
  // the child to end, and the end of its output then closes the pipe.
  running = false;
  if (deets && deets->pid > 0 && !deets->reaped && ::kill(deets->pid, SIGINT) != 0)
    SyncLogger() << "nomad daemon signal: " << std::strerror(errno);
}

void NomadSearchState::clear()
{
  std::lock_guard lk(mutex);
  // Only the menu's choice is dropped; the recorded solutions and the best one stay.
  menuSoln.reset();
}

void NomadSearchState::setMessage(std::string text)
{
  std::lock_guard lk(mutex);
  message = std::move(text);
}

void NomadSearchState::recordSolns(std::vector<std::shared_ptr<PolicySoln>> const &fresh)
{
  std::lock_guard lk(mutex);
  for (auto const &s : fresh) {
    // Past 1000 entries the oldest 500 go, so the list never exceeds 1001. bestSoln holds its own
    // reference and survives the trimming.
    if (solns.size() > 1000) solns.erase(solns.begin(), solns.begin() + 500);
    solns.push_back(s);
    // The lowest fx wins, and on a tie the earlier solution stays.
    if (!bestSoln || bestSoln->fx > s->fx) bestSoln = s;
  }
}

void NomadSearchState::writeBack(std::shared_ptr<PolicySoln> const &soln)
{
  size_t nDim = spec.params.size();
  // Tweaks are matched to the spec's dimensions by index, so the counts must agree.
  PK_CHECK(soln->tweaks.size() == size_t(nDim)) << " soln->tweaks=" << soln->tweaks << " nDim=" << nDim;
  std::vector<unsigned> pis;
  std::vector<Eigen::MatrixXf> vals;
  for (size_t i = 0; i < nDim; i++) {
    pis.push_back(unsigned(spec.params[i].param));
    // All values are worked out against the sheet before any is written, and the sheet then takes
    // them in one call.
    vals.push_back(getParamValue(spec.params[i], *sheet, soln->tweaks[i]));
  }
  sheet->setParamValuesUndoable(pis, vals);
}

void NomadSearchState::writeBackBestParams()
{
  std::shared_ptr<PolicySoln> best;
  {
    std::lock_guard lk(mutex);
    // Only the pointer is copied under the lock; the sheet is changed after its release. With no
    // solution yet, nothing is written.
    best = bestSoln;
  }
  if (best) writeBack(best);
}
