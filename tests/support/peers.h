// peers.h - programs that a test starts beside itself (on one simulated board,
// or one timing network), with their own environment: their first lines of
// output and their end, each waited for with a time-out.
#ifndef KEL_TESTS_PEERS_H
#define KEL_TESTS_PEERS_H

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace kel::test {

inline constexpr int kPeerTimeoutMs = 30000;

struct Peer {
  pid_t pid = -1;
  int out = -1;   // its standard output
  int exits = -1; // a pidfd: readable once it has ended
};

// The test's environment without the simulator's settings, and those given.
inline std::vector<std::string> peerEnvironment(const std::vector<std::string> &settings) {
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e)
    if (strncmp(*e, "KELSIM_", 7) != 0)
      env.push_back(*e);
  env.insert(env.end(), settings.begin(), settings.end());
  return env;
}

inline Peer startPeer(std::vector<std::string> args, std::vector<std::string> env) {
  std::vector<char *> argv, envp;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string &e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  int pipeFds[2];
  Peer p;
  if (pipe2(pipeFds, O_CLOEXEC) != 0)
    return p;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  if (posix_spawn(&p.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
    p.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  p.out = pipeFds[0];
  p.exits = p.pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, p.pid, 0)) : -1;
  return p;
}

// The next line the peer prints ("" when it prints none in time).
inline std::string peerLine(const Peer &p) {
  std::string text;
  char c;
  pollfd pfd = {p.out, POLLIN, 0};
  while (poll(&pfd, 1, kPeerTimeoutMs) == 1 && read(p.out, &c, 1) == 1 && c != '\n')
    text += c;
  return text;
}

// Its exit status once it ends, -1 when it does not end in time.
inline int finishPeer(Peer &p) {
  pollfd pfd = {p.exits, POLLIN, 0};
  int status = -1;
  if (poll(&pfd, 1, kPeerTimeoutMs) == 1)
    waitpid(p.pid, &status, 0);
  close(p.out);
  close(p.exits);
  return status;
}

} // namespace kel::test

#endif
