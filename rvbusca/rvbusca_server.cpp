// The service's event loop: one thread, poll() over the listening socket, the
// clients and the pipes of the running yt-dlp processes, so a slow search never
// holds up the others.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

#include "net/fmytdlperro.h"
#include "rvbusca/rvbusca.h"

namespace rvbusca {

namespace {

constexpr size_t kMaxHead = 8192;
constexpr size_t kMaxBackendOutput = 64u << 20;
constexpr size_t kMaxBackendErrors = 4096;
constexpr size_t kMaxClients = 256;
// Connections of one peer address still sending their request head: one more
// pushes out the oldest of them, so half-sent requests cannot fill the service.
constexpr size_t kMaxUnfinishedPerPeer = 16;
constexpr int64_t kClientDrainMs = 2000;
// After yt-dlp itself has ended, its pipes get this long to deliver what is
// left; a child of it still holding them open is then ended with it.
constexpr int64_t kBackendDrainMs = 500;

const char* const kReasonMissing =
    "O módulo de vídeo (yt-dlp) não foi encontrado. Instale-o, ou atualize o módulo de vídeo "
    "(F9, opção A).";
const char* const kReasonCannotStart = "Não consegui iniciar o módulo de vídeo (yt-dlp).";
const char* const kReasonTooLong = "O módulo de vídeo (yt-dlp) demorou demais para responder.";
const char* const kReasonTooMuch = "O módulo de vídeo (yt-dlp) respondeu mais do que o esperado.";
const char* const kReasonNoDetails = "O módulo de vídeo (yt-dlp) não deu os detalhes do vídeo.";
const char* const kReasonBusy = "O serviço de busca está ocupado com outras buscas; tente de novo.";

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Signals (a child ended, the service is told to stop) wake the poll through
// this pipe.
int gWake[2] = {-1, -1};
volatile sig_atomic_t gStop = 0;

void onSignal(int sig) {
  int saved = errno;
  if (sig != SIGCHLD) gStop = 1;
  char c = 0;
  ssize_t w = ::write(gWake[1], &c, 1);
  (void)w;
  errno = saved;
}

struct CacheEntry {
  std::vector<std::string> lines;
  int fetched = 0;        // backend positions read (a result without an id is left out)
  bool complete = false;  // the backend has no results beyond these
  uint64_t lastUse = 0;
};

enum class ClientState { Reading, Waiting, Writing, Draining };

struct Client {
  int fd = -1;
  uint32_t peer = 0;  // the peer's IPv4 address
  uint64_t id = 0;  // fds are reused; a job answers only the client that asked
  ClientState state = ClientState::Reading;
  std::string in, out;
  size_t sent = 0;
  int64_t deadline = 0;
  Request request;
};

struct Job {
  std::string query;    // the search, or the video id of a details run
  bool details = false;
  std::string result;   // a details run's answer
  std::string program;  // the yt-dlp to run
  uint64_t serial = 0;  // queue order
  pid_t pid = -1;       // -1 while queued; also its process group
  bool exited = false;  // yt-dlp itself has ended (kept as a zombie until its group is ended)
  int exitCode = 0;
  int64_t drainUntil = 0;
  int outFd = -1, errFd = -1;
  std::string out, err;
  int have = 0, want = 0;
  int64_t deadline = 0;
  bool overflow = false;
  bool timedOut = false;
  std::string failure;  // why the run gave no results; empty when it did
  fmytdlp::ErrorKind kind = fmytdlp::ErrorKind::None;  // the failure's kind
  std::vector<std::pair<int, uint64_t>> waiters;  // client fd and id
};

std::string statusText(int status) {
  switch (status) {
    case 200: return "200 OK";
    case 400: return "400 Bad Request";
    case 403: return "403 Forbidden";
    case 404: return "404 Not Found";
    case 503: return "503 Service Unavailable";
    case 504: return "504 Gateway Timeout";
    default: return "502 Bad Gateway";
  }
}

// A failure carries its kind in a header of its own, so the client chooses
// its remedy without reading the reason's words.
std::string httpAnswer(int status, const std::string& body,
                       fmytdlp::ErrorKind kind = fmytdlp::ErrorKind::None) {
  std::string kindHeader;
  if (kind != fmytdlp::ErrorKind::None) kindHeader = std::string("\r\n") + fmytdlp::kKindHeader + ": " + fmytdlp::kindName(kind);
  return "HTTP/1.1 " + statusText(status) + kindHeader +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

class Server {
 public:
  explicit Server(const Config& c) : config_(c) {}

  int run() {
    ::signal(SIGPIPE, SIG_IGN);
    if (::pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0) return fail("pipe");
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    ::sigemptyset(&sa.sa_mask);
    for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0) return fail("socket");
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(config_.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return fail("bind");
    if (::listen(listenFd_, 64) != 0) return fail("listen");
    lastRequest_ = nowMs();
    while (!gStop) {
      int64_t now = nowMs();
      if (config_.idleSeconds > 0 && clients_.empty() && jobs_.empty() &&
          now - lastRequest_ >= int64_t(config_.idleSeconds) * 1000)
        break;
      pollOnce(now);
    }
    // Nobody is left to answer: every run still going ends with the service.
    for (auto& [query, j] : jobs_) endRun(*j);
    closeFd(listenFd_);
    return 0;
  }

 private:
  int fail(const char* what) {
    std::fprintf(stderr, "rvbusca: não foi possível escutar em 127.0.0.1:%d (%s: %s)\n",
                 config_.port, what, std::strerror(errno));
    closeFd(listenFd_);
    return 1;
  }

  void pollOnce(int64_t now) {
    std::vector<pollfd> fds;
    enum Kind { Wake, Listen, ClientFd, JobOut, JobErr };
    std::vector<std::pair<Kind, std::string>> owners;  // job query for job pipes
    fds.push_back({gWake[0], POLLIN, 0});
    owners.push_back({Wake, {}});
    fds.push_back({listenFd_, POLLIN, 0});
    owners.push_back({Listen, {}});
    int64_t wake = config_.idleSeconds > 0 ? lastRequest_ + int64_t(config_.idleSeconds) * 1000
                                           : now + 60000;
    for (auto& [fd, c] : clients_) {
      // A waiting client is watched only for hanging up.
      short ev = c.state == ClientState::Writing ? POLLOUT
                 : c.state == ClientState::Waiting ? POLLRDHUP
                                                    : POLLIN;
      wake = std::min(wake, c.deadline);
      fds.push_back({fd, ev, 0});
      owners.push_back({ClientFd, {}});
    }
    for (auto& [query, j] : jobs_) {
      if (!j->failure.empty()) wake = now;
      if (j->pid < 0) continue;
      wake = std::min(wake, j->exited ? j->drainUntil : j->deadline);
      if (j->outFd >= 0) {
        fds.push_back({j->outFd, POLLIN, 0});
        owners.push_back({JobOut, query});
      }
      if (j->errFd >= 0) {
        fds.push_back({j->errFd, POLLIN, 0});
        owners.push_back({JobErr, query});
      }
    }
    int timeout = static_cast<int>(std::clamp<int64_t>(wake - now, 0, 60000));
    int n = ::poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno != EINTR) {
      std::fprintf(stderr, "rvbusca: poll: %s\n", std::strerror(errno));
      ::usleep(100000);
    }
    if (n > 0) {
      for (size_t i = 0; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        switch (owners[i].first) {
          case Wake: {
            char buf[64];
            while (::read(gWake[0], buf, sizeof buf) > 0) {}
            break;
          }
          case Listen: acceptClients(); break;
          case ClientFd: clientEvent(fds[i].fd, fds[i].revents); break;
          case JobOut:
          case JobErr: {
            auto it = jobs_.find(owners[i].second);
            if (it != jobs_.end()) readJob(*it->second, owners[i].first == JobOut);
            break;
          }
        }
      }
    }
    now = nowMs();
    expireClients(now);
    startQueued();
    finishJobs(now);
    startQueued();
  }

  // A new client makes room for itself by pushing out the oldest client
  // still sending its head (of its own peer, when that peer has too many);
  // when every place holds a client being served, it is turned away.
  void acceptClients() {
    for (;;) {
      sockaddr_in a{};
      socklen_t length = sizeof a;
      int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&a), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      uint32_t peer = a.sin_addr.s_addr;
      if (unfinishedOf(peer) >= kMaxUnfinishedPerPeer) dropOldestUnfinished(peer, true);
      if (clients_.size() >= kMaxClients && !dropOldestUnfinished(peer, false)) {
        ::close(fd);
        continue;
      }
      Client c;
      c.fd = fd;
      c.peer = peer;
      c.id = ++clientSerial_;
      c.deadline = nowMs() + int64_t(config_.headSeconds) * 1000;
      clients_[fd] = std::move(c);
    }
  }

  size_t unfinishedOf(uint32_t peer) const {
    return static_cast<size_t>(std::count_if(clients_.begin(), clients_.end(), [peer](const auto& e) {
      return e.second.peer == peer && e.second.state == ClientState::Reading;
    }));
  }

  // The oldest client still sending its head, of `peer` alone when asked.
  bool dropOldestUnfinished(uint32_t peer, bool samePeer) {
    const Client* oldest = nullptr;
    for (const auto& [fd, c] : clients_) {
      if (c.state != ClientState::Reading || (samePeer && c.peer != peer)) continue;
      if (!oldest || c.id < oldest->id) oldest = &c;
    }
    if (!oldest) return false;
    dropClient(oldest->fd);
    return true;
  }

  void dropClient(int fd) {
    auto it = clients_.find(fd);
    if (it != clients_.end() && it->second.state == ClientState::Waiting)
      forgetWaiter(fd, it->second.id);
    ::close(fd);
    clients_.erase(fd);
  }

  // A client no longer waits: a run that nobody waits for any more is ended
  // (or leaves the queue) instead of going on for the cache.
  void forgetWaiter(int fd, uint64_t id) {
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      auto& w = it->second->waiters;
      w.erase(std::remove(w.begin(), w.end(), std::make_pair(fd, id)), w.end());
      if (w.empty()) {
        endRun(*it->second);
        it = jobs_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void clientEvent(int fd, short revents) {
    auto it = clients_.find(fd);
    if (it == clients_.end()) return;
    Client& c = it->second;
    if (c.state == ClientState::Reading) {
      char buf[4096];
      ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r < 0 && (errno == EAGAIN || errno == EINTR)) return;
      if (r <= 0) return dropClient(fd);
      c.in.append(buf, static_cast<size_t>(r));
      size_t end = c.in.find("\r\n\r\n");
      if (end == std::string::npos) end = c.in.find("\n\n");
      if (end == std::string::npos) {
        if (c.in.size() > kMaxHead) answer(c, 400, "requisição mal formada\n");
        return;
      }
      lastRequest_ = nowMs();
      int status = parseRequest(std::string_view(c.in).substr(0, end), config_.port, c.request);
      if (status == 400) answer(c, 400, "requisição mal formada\n");
      else if (status == 403) answer(c, 403, "proibido\n");
      else if (status == 404) answer(c, 404, "caminho desconhecido\n");
      else serveClient(c);
    } else if (c.state == ClientState::Writing) {
      while (c.sent < c.out.size()) {
        ssize_t w = ::send(fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
        if (w < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (w <= 0) return dropClient(fd);
        c.sent += static_cast<size_t>(w);
      }
      ::shutdown(fd, SHUT_WR);
      c.state = ClientState::Draining;
      c.deadline = nowMs() + kClientDrainMs;
    } else if (c.state == ClientState::Draining) {
      char buf[1024];
      ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r < 0 && (errno == EAGAIN || errno == EINTR)) return;
      if (r <= 0) dropClient(fd);
    } else if (revents & (POLLRDHUP | POLLERR | POLLHUP)) {
      // A waiting client that hung up.
      dropClient(fd);
    }
  }

  void answer(Client& c, int status, const std::string& body,
              fmytdlp::ErrorKind kind = fmytdlp::ErrorKind::None) {
    c.out = httpAnswer(status, body, kind);
    c.sent = 0;
    c.state = ClientState::Writing;
    c.deadline = nowMs() + int64_t(config_.clientSeconds) * 1000;
    clientEvent(c.fd, POLLOUT);  // most answers fit in the socket buffer at once
  }

  void answerFromCache(Client& c, CacheEntry& e) {
    e.lastUse = ++useClock_;
    std::string body;
    size_t n = std::min(e.lines.size(), static_cast<size_t>(c.request.limit));
    for (size_t i = 0; i < n; ++i) {
      body += e.lines[i];
      body += '\n';
    }
    answer(c, 200, body);
  }

  void wait(Client& c, Job& j) {
    j.waiters.push_back({c.fd, c.id});
    c.state = ClientState::Waiting;
    c.deadline = nowMs() + int64_t(config_.waitSeconds) * 1000;
  }

  // Runs are keyed by what they fetch: "b" + a search, "d" + a video id.
  static std::string jobKey(const Request& r) { return r.id.empty() ? "b" + r.query : "d" + r.id; }

  void serveClient(Client& c) {
    const bool details = !c.request.id.empty();
    const std::string& q = details ? c.request.id : c.request.query;
    if (!details && (c.request.limit == 0 || q.find_first_not_of(" \t") == std::string::npos))
      return answer(c, 200, "");
    forgetResultsOfAnOldCopy();
    auto e = details ? cache_.end() : cache_.find(q);
    if (e != cache_.end() &&
        (e->second.complete || e->second.lines.size() >= static_cast<size_t>(c.request.limit)))
      return answerFromCache(c, e->second);
    auto j = jobs_.find(jobKey(c.request));
    if (j != jobs_.end()) return wait(c, *j->second);
    std::string program = config_.backend ? config_.backend() : std::string();
    if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
      std::fprintf(stderr, "rvbusca: yt-dlp não encontrado (RVBUSCA/YTDLP, diretório da família ou PATH)\n");
      return answer(c, 502, std::string(kReasonMissing) + "\n", fmytdlp::ErrorKind::Missing);
    }
    auto job = std::make_unique<Job>();
    job->query = q;
    job->details = details;
    job->program = program;
    job->serial = ++jobSerial_;
    job->have = 0;
    job->want = c.request.limit;
    if (e != cache_.end()) {
      job->have = e->second.fetched;
      job->want = job->have + (c.request.limit - static_cast<int>(e->second.lines.size()));
    }
    wait(c, *job);
    jobs_[jobKey(c.request)] = std::move(job);
  }

  // Results kept from another yt-dlp (an update, a rollback) may be those of
  // a copy the site had outgrown: a new copy starts with an empty cache.
  void forgetResultsOfAnOldCopy() {
    std::string program = config_.backend ? config_.backend() : std::string();
    struct stat st {};
    std::string stamp = program;
    if (!program.empty() && ::stat(program.c_str(), &st) == 0)
      stamp += "|" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "|" +
               std::to_string(st.st_ino);
    if (stamp != backendStamp_) cache_.clear();
    backendStamp_ = stamp;
  }

  size_t runningJobs() const {
    size_t n = 0;
    for (auto& [q, j] : jobs_) n += j->pid > 0;
    return n;
  }

  // Starts queued runs, oldest first, while fewer than the allowed number run.
  void startQueued() {
    for (size_t running = runningJobs(); running < config_.maxRuns; ++running) {
      Job* next = nullptr;
      for (auto& [q, j] : jobs_)
        if (j->pid < 0 && j->failure.empty() && (!next || j->serial < next->serial)) next = j.get();
      if (!next) return;
      std::string problem;
      if (!launch(*next, problem)) {
        std::fprintf(stderr, "rvbusca: %s\n", logSafe(problem).c_str());
        next->failure = kReasonCannotStart;
        next->kind = fmytdlp::ErrorKind::Other;
        next->exited = true;
      }
    }
  }

  bool launch(Job& job, std::string& problem) {
    // The options are asked at every run: a browser chosen for the cookies
    // or a runtime installed meanwhile counts from the next run on.
    std::vector<std::string> options = config_.options ? config_.options() : std::vector<std::string>();
    std::vector<std::string> argv = job.details
                                        ? detailsArguments(job.program, job.query, options)
                                        : backendArguments(job.program, job.query, job.have, job.want, options);
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
      problem = std::string("pipe: ") + std::strerror(errno);
      return false;
    }
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
      problem = std::string("pipe: ") + std::strerror(errno);
      ::close(outPipe[0]);
      ::close(outPipe[1]);
      return false;
    }
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      // A process group of its own, so whatever it starts ends with it.
      ::setpgid(0, 0);
      int null = ::open("/dev/null", O_RDONLY);
      if (null >= 0) ::dup2(null, 0);
      ::dup2(outPipe[1], 1);
      ::dup2(errPipe[1], 2);
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      for (int sig : {SIGPIPE, SIGCHLD, SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &dfl, nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (pid < 0) {
      problem = std::string("fork: ") + std::strerror(errno);
      ::close(outPipe[0]);
      ::close(errPipe[0]);
      return false;
    }
    ::setpgid(pid, pid);
    ::fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
    ::fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
    job.pid = pid;
    job.outFd = outPipe[0];
    job.errFd = errPipe[0];
    job.deadline = nowMs() + int64_t(config_.backendSeconds) * 1000;
    return true;
  }

  // Ends a run's whole process group and collects yt-dlp itself.
  void endRun(Job& j) {
    closeFd(j.outFd);
    closeFd(j.errFd);
    if (j.pid <= 0) return;
    ::kill(-j.pid, SIGKILL);
    ::kill(j.pid, SIGKILL);
    int status;
    while (::waitpid(j.pid, &status, 0) < 0 && errno == EINTR) {}
    j.pid = 0;
  }

  void readJob(Job& j, bool fromOut) {
    int& fd = fromOut ? j.outFd : j.errFd;
    std::string& into = fromOut ? j.out : j.err;
    char buf[65536];
    for (;;) {
      ssize_t r = ::read(fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && errno == EAGAIN) return;
      if (r <= 0) return closeFd(fd);
      if (fromOut) {
        if (into.size() + r > kMaxBackendOutput) j.overflow = true;
        else into.append(buf, static_cast<size_t>(r));
      } else {
        into.append(buf, static_cast<size_t>(r));
        if (into.size() > kMaxBackendErrors) into.erase(0, into.size() - kMaxBackendErrors);
      }
    }
  }

  void expireClients(int64_t now) {
    std::vector<int> late, tired;
    for (auto& [fd, c] : clients_) {
      if (now < c.deadline) continue;
      (c.state == ClientState::Waiting ? tired : late).push_back(fd);
    }
    for (int fd : late) dropClient(fd);
    for (int fd : tired) {
      Client& c = clients_[fd];
      forgetWaiter(fd, c.id);
      answer(c, 503, std::string(kReasonBusy) + "\n");
    }
  }

  // Notices that yt-dlp has ended without collecting it yet: its process
  // group then stays reserved until endRun.
  void checkExited(Job& j, int64_t now) {
    if (j.pid <= 0 || j.exited) return;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(j.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != j.pid)
      return;
    j.exited = true;
    j.exitCode = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    j.drainUntil = now + kBackendDrainMs;
  }

  void finishJobs(int64_t now) {
    std::vector<std::string> done;
    for (auto& [query, j] : jobs_) {
      if (!j->failure.empty()) {  // could not be started
        done.push_back(query);
        continue;
      }
      if (j->pid <= 0) continue;
      checkExited(*j, now);
      bool drained = j->outFd < 0 && j->errFd < 0;
      if (j->exited && (drained || now >= j->drainUntil)) {
        endRun(*j);
      } else if (!j->exited && now >= j->deadline) {
        j->timedOut = true;
        endRun(*j);
      } else {
        continue;
      }
      completeJob(*j);
      done.push_back(query);
    }
    for (const std::string& q : done) {
      std::unique_ptr<Job> j = std::move(jobs_[q]);
      jobs_.erase(q);
      for (auto [fd, id] : j->waiters) {
        auto c = clients_.find(fd);
        if (c == clients_.end() || c->second.id != id || c->second.state != ClientState::Waiting)
          continue;
        if (j->timedOut) answer(c->second, 504, std::string(kReasonTooLong) + "\n", fmytdlp::ErrorKind::Other);
        else if (!j->failure.empty()) answer(c->second, 502, j->failure + "\n", j->kind);
        else if (j->details) answer(c->second, 200, j->result);
        else serveClient(c->second);
      }
    }
  }

  // Stores the results of a finished run, or sets its failure.
  void completeJob(Job& j) {
    if (j.timedOut) {
      std::fprintf(stderr, "rvbusca: yt-dlp não respondeu em %d s buscando \"%s\"\n",
                   config_.backendSeconds, logSafe(j.query).c_str());
      j.failure = kReasonTooLong;
      j.kind = fmytdlp::ErrorKind::Other;
      return;
    }
    if (j.overflow) {
      std::fprintf(stderr, "rvbusca: saída grande demais do yt-dlp buscando \"%s\"\n",
                   logSafe(j.query).c_str());
      j.failure = kReasonTooMuch;
      j.kind = fmytdlp::ErrorKind::Other;
      return;
    }
    if (j.exitCode != 0) {
      j.failure = j.exitCode == 127 ? kReasonCannotStart : backendFailureReason(j.err);
      j.kind = j.exitCode == 127 ? fmytdlp::ErrorKind::Other : fmytdlp::classifyErrors(j.err);
      std::fprintf(stderr, "rvbusca: yt-dlp falhou (código %d) buscando \"%s\": %s\n", j.exitCode,
                   logSafe(j.query).c_str(), logSafe(j.failure).c_str());
      return;
    }
    if (j.details) {
      std::string_view out(j.out);
      std::string_view first = out.substr(0, out.find('\n'));
      if (!detailsText(first, j.result)) {
        j.failure = kReasonNoDetails;
        j.kind = fmytdlp::ErrorKind::Other;
      }
      return;
    }
    auto e = cache_.find(j.query);
    if (e == cache_.end()) {
      if (j.have != 0) return;  // dropped from the cache meanwhile: asked again
      evictIfFull();
      e = cache_.emplace(j.query, CacheEntry{}).first;
    }
    CacheEntry& entry = e->second;
    if (entry.fetched != j.have) return;
    int64_t wall = static_cast<int64_t>(std::time(nullptr));
    int objects = 0;
    size_t before = entry.lines.size();
    size_t start = 0;
    while (start < j.out.size() && objects < j.want - j.have) {
      size_t end = j.out.find('\n', start);
      if (end == std::string::npos) end = j.out.size();
      std::string_view line(j.out.data() + start, end - start);
      start = end + 1;
      if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
      JsonObject probe;
      if (!parseJsonObject(line, probe)) continue;
      ++objects;
      std::string result;
      if (resultLine(line, wall, result)) entry.lines.push_back(std::move(result));
    }
    entry.fetched += objects;
    // A run that brings nothing new ends the entry: asking again would only
    // bring the same unusable results.
    if (objects < j.want - j.have || entry.lines.size() == before) entry.complete = true;
    entry.lastUse = ++useClock_;
  }

  void evictIfFull() {
    while (cache_.size() >= config_.cacheQueries && !cache_.empty()) {
      auto oldest = cache_.end();
      for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (jobs_.count("b" + it->first)) continue;
        if (oldest == cache_.end() || it->second.lastUse < oldest->second.lastUse) oldest = it;
      }
      if (oldest == cache_.end()) return;
      cache_.erase(oldest);
    }
  }

  Config config_;
  int listenFd_ = -1;
  int64_t lastRequest_ = 0;
  uint64_t useClock_ = 0;
  uint64_t clientSerial_ = 0;
  uint64_t jobSerial_ = 0;
  std::string backendStamp_;
  std::map<int, Client> clients_;
  std::map<std::string, std::unique_ptr<Job>> jobs_;
  std::map<std::string, CacheEntry> cache_;
};

}  // namespace

std::vector<std::string> backendArguments(const std::string& ytdlp, const std::string& query,
                                          int have, int want, const std::vector<std::string>& options) {
  std::vector<std::string> argv = {ytdlp};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"--flat-playlist", "--dump-json"});
  if (have > 0) {
    argv.push_back("--playlist-items");
    argv.push_back(std::to_string(have + 1) + ":" + std::to_string(want));
  }
  argv.push_back("ytsearch" + std::to_string(want) + ":" + query);
  return argv;
}

std::vector<std::string> detailsArguments(const std::string& ytdlp, const std::string& id,
                                          const std::vector<std::string>& options) {
  std::vector<std::string> argv = {ytdlp};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"--dump-json", "--no-playlist", "--skip-download", "--",
                           "https://www.youtube.com/watch?v=" + id});
  return argv;
}

int serve(const Config& config) {
  Server server(config);
  return server.run();
}

}  // namespace rvbusca
