// The service's event loop: one thread, poll() over the listening socket, the
// clients and the pipes of the running yt-dlp processes, so a slow search never
// holds up the others.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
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

#include "rvbusca/rvbusca.h"

namespace rvbusca {

namespace {

constexpr size_t kMaxHead = 8192;
constexpr size_t kMaxBackendOutput = 64u << 20;
constexpr size_t kMaxBackendErrors = 4096;
constexpr size_t kMaxClients = 256;
constexpr int64_t kDrainMs = 2000;

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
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
  uint64_t id = 0;  // fds are reused; a job answers only the client that asked
  ClientState state = ClientState::Reading;
  std::string in, out;
  size_t sent = 0;
  int64_t deadline = 0;
  Request request;
};

struct Job {
  std::string query;
  pid_t pid = -1;
  int outFd = -1, errFd = -1;
  std::string out, err;
  int have = 0, want = 0;
  int64_t deadline = 0;
  bool overflow = false;
  std::vector<std::pair<int, uint64_t>> waiters;  // client fd and id
};

std::string statusText(int status) {
  switch (status) {
    case 200: return "200 OK";
    case 400: return "400 Bad Request";
    case 404: return "404 Not Found";
    default: return "502 Bad Gateway";
  }
}

std::string httpAnswer(int status, const std::string& body) {
  return "HTTP/1.1 " + statusText(status) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string lastLine(const std::string& text) {
  size_t end = text.find_last_not_of("\r\n \t");
  if (end == std::string::npos) return {};
  size_t start = text.find_last_of('\n', end);
  start = start == std::string::npos ? 0 : start + 1;
  return text.substr(start, end - start + 1);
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
    for (;;) {
      int64_t now = nowMs();
      if (config_.idleSeconds > 0 && clients_.empty() && jobs_.empty() &&
          now - lastRequest_ >= int64_t(config_.idleSeconds) * 1000)
        break;
      pollOnce(now);
    }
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
    enum Kind { Listen, ClientFd, JobOut, JobErr };
    std::vector<std::pair<Kind, std::string>> owners;  // job query for job pipes
    if (clients_.size() < kMaxClients) {
      fds.push_back({listenFd_, POLLIN, 0});
      owners.push_back({Listen, {}});
    }
    int64_t wake = config_.idleSeconds > 0 ? lastRequest_ + int64_t(config_.idleSeconds) * 1000
                                           : now + 60000;
    for (auto& [fd, c] : clients_) {
      short ev = c.state == ClientState::Writing ? POLLOUT
                 : c.state == ClientState::Waiting ? 0
                                                    : POLLIN;
      if (c.state != ClientState::Waiting) wake = std::min(wake, c.deadline);
      fds.push_back({fd, ev, 0});
      owners.push_back({ClientFd, {}});
    }
    for (auto& [query, j] : jobs_) {
      wake = std::min(wake, j->deadline);
      if (j->outFd >= 0) {
        fds.push_back({j->outFd, POLLIN, 0});
        owners.push_back({JobOut, query});
      }
      if (j->errFd >= 0) {
        fds.push_back({j->errFd, POLLIN, 0});
        owners.push_back({JobErr, query});
      }
      if (j->outFd < 0 && j->errFd < 0) wake = std::min(wake, now + 10);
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
    finishJobs(now);
  }

  void acceptClients() {
    while (clients_.size() < kMaxClients) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      Client c;
      c.fd = fd;
      c.id = ++clientSerial_;
      c.deadline = nowMs() + int64_t(config_.clientSeconds) * 1000;
      clients_[fd] = std::move(c);
    }
  }

  void dropClient(int fd) {
    ::close(fd);
    clients_.erase(fd);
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
      int status = parseRequest(std::string_view(c.in).substr(0, end), c.request);
      if (status == 400) answer(c, 400, "requisição mal formada\n");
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
      c.deadline = nowMs() + kDrainMs;
    } else if (c.state == ClientState::Draining) {
      char buf[1024];
      ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r < 0 && (errno == EAGAIN || errno == EINTR)) return;
      if (r <= 0) dropClient(fd);
    } else if (revents & (POLLERR | POLLHUP)) {
      // A waiting client that went away: its job goes on for the cache.
      dropClient(fd);
    }
  }

  void answer(Client& c, int status, const std::string& body) {
    c.out = httpAnswer(status, body);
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

  void serveClient(Client& c) {
    const std::string& q = c.request.query;
    if (c.request.limit == 0 || q.find_first_not_of(" \t") == std::string::npos)
      return answer(c, 200, "");
    auto e = cache_.find(q);
    if (e != cache_.end() &&
        (e->second.complete || e->second.lines.size() >= static_cast<size_t>(c.request.limit)))
      return answerFromCache(c, e->second);
    auto j = jobs_.find(q);
    if (j != jobs_.end()) {
      j->second->waiters.push_back({c.fd, c.id});
      c.state = ClientState::Waiting;
      return;
    }
    int have = 0, want = c.request.limit;
    if (e != cache_.end()) {
      have = e->second.fetched;
      want = have + (c.request.limit - static_cast<int>(e->second.lines.size()));
    }
    std::string problem;
    std::unique_ptr<Job> job = startJob(q, have, want, problem);
    if (!job) {
      std::fprintf(stderr, "rvbusca: %s\n", problem.c_str());
      return answer(c, 502, "falha na busca\n");
    }
    job->waiters.push_back({c.fd, c.id});
    c.state = ClientState::Waiting;
    jobs_[q] = std::move(job);
  }

  std::unique_ptr<Job> startJob(const std::string& query, int have, int want,
                                std::string& problem) {
    if (config_.ytdlp.empty()) {
      problem = "yt-dlp não encontrado (RVBUSCA/YTDLP, diretório da família ou PATH)";
      return nullptr;
    }
    std::vector<std::string> argv = backendArguments(config_.ytdlp, query, have, want);
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
      problem = std::string("pipe: ") + std::strerror(errno);
      return nullptr;
    }
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
      problem = std::string("pipe: ") + std::strerror(errno);
      ::close(outPipe[0]);
      ::close(outPipe[1]);
      return nullptr;
    }
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_RDONLY);
      if (null >= 0) ::dup2(null, 0);
      ::dup2(outPipe[1], 1);
      ::dup2(errPipe[1], 2);
      ::signal(SIGPIPE, SIG_DFL);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (pid < 0) {
      problem = std::string("fork: ") + std::strerror(errno);
      ::close(outPipe[0]);
      ::close(errPipe[0]);
      return nullptr;
    }
    ::fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
    ::fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
    auto job = std::make_unique<Job>();
    job->query = query;
    job->pid = pid;
    job->outFd = outPipe[0];
    job->errFd = errPipe[0];
    job->have = have;
    job->want = want;
    job->deadline = nowMs() + int64_t(config_.backendSeconds) * 1000;
    return job;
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
    std::vector<int> late;
    for (auto& [fd, c] : clients_)
      if (c.state != ClientState::Waiting && now >= c.deadline) late.push_back(fd);
    for (int fd : late) dropClient(fd);
  }

  void finishJobs(int64_t now) {
    std::vector<std::string> done;
    for (auto& [query, j] : jobs_) {
      int status = 0;
      bool ended = false;
      if (now >= j->deadline) {
        ::kill(j->pid, SIGKILL);
        closeFd(j->outFd);
        closeFd(j->errFd);
        while (::waitpid(j->pid, &status, 0) < 0 && errno == EINTR) {}
        j->err += "\ntempo esgotado: yt-dlp não respondeu em " +
                  std::to_string(config_.backendSeconds) + " s";
        status = -1;
        ended = true;
      } else if (j->outFd < 0 && j->errFd < 0) {
        pid_t r = ::waitpid(j->pid, &status, WNOHANG);
        if (r == j->pid) {
          status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          ended = true;
        } else if (r < 0 && errno != EINTR) {
          status = -1;
          ended = true;
        }
      }
      if (!ended) continue;
      if (j->overflow) {
        j->err += "\nsaída grande demais";
        status = -1;
      }
      completeJob(*j, status);
      done.push_back(query);
    }
    for (const std::string& q : done) {
      std::unique_ptr<Job> j = std::move(jobs_[q]);
      jobs_.erase(q);
      for (auto [fd, id] : j->waiters) {
        auto c = clients_.find(fd);
        if (c == clients_.end() || c->second.id != id || c->second.state != ClientState::Waiting)
          continue;
        if (j->pid < 0) answer(c->second, 502, "falha na busca\n");
        else serveClient(c->second);
      }
    }
  }

  // Stores the results of a finished run; a failed run is marked by pid -1.
  void completeJob(Job& j, int status) {
    if (status != 0) {
      std::string why = lastLine(j.err);
      std::fprintf(stderr, "rvbusca: yt-dlp falhou (código %d) buscando \"%s\"%s%s\n", status,
                   j.query.c_str(), why.empty() ? "" : ": ", why.c_str());
      j.pid = -1;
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
    if (objects < j.want - j.have) entry.complete = true;
    entry.lastUse = ++useClock_;
  }

  void evictIfFull() {
    while (cache_.size() >= config_.cacheQueries && !cache_.empty()) {
      auto oldest = cache_.end();
      for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (jobs_.count(it->first)) continue;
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
  std::map<int, Client> clients_;
  std::map<std::string, std::unique_ptr<Job>> jobs_;
  std::map<std::string, CacheEntry> cache_;
};

}  // namespace

std::vector<std::string> backendArguments(const std::string& ytdlp, const std::string& query,
                                          int have, int want) {
  std::vector<std::string> argv = {ytdlp, "--flat-playlist", "--dump-json"};
  if (have > 0) {
    argv.push_back("--playlist-items");
    argv.push_back(std::to_string(have + 1) + ":" + std::to_string(want));
  }
  argv.push_back("ytsearch" + std::to_string(want) + ":" + query);
  return argv;
}

int serve(const Config& config) {
  Server server(config);
  return server.run();
}

}  // namespace rvbusca
