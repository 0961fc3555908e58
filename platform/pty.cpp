/*
 * Creates pseudo-terminal pairs and runs child programs over pipes. PseudoTerminal::open makes a
 * non-blocking master, unlocks it, names the slave and sets the slave raw at 115200 through a
 * descriptor of its own, which it keeps or closes as asked; close() and the destructor release
 * both. ChildProcess::start spawns the program with its standard input and output on pipes and
 * keeps the parent ends. readLine() collects output into pending_ and hands it back one line at a
 * time, and writeInput() feeds input. wait() or stop() reap the child, stop() going from SIGTERM
 * to SIGKILL, and the destructor stops a running child and closes both pipe ends.
 */
#include "platform/pty.h"

#include "common/io/number_format.h"
#include "platform/serial_device.h"
#include "platform/sync.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ; // NOLINT: the process environment, handed to children unchanged

namespace tul {

PseudoTerminal::~PseudoTerminal() {
  close();
}

bool PseudoTerminal::open(bool keepSlaveOpen, std::string *error) {
  close();
  // O_NONBLOCK on the master lets the caller poll it, and O_CLOEXEC keeps it out of spawned
  // children. grantpt and unlockpt must both succeed before the slave can be opened.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    if (error != nullptr) {
      *error = format("cannot create a pseudo-terminal: %s", std::strerror(errno));
    }
    if (master >= 0) {
      ::close(master);
    }
    return false;
  }
  char name[128] = {};
  // ptsname_r writes the slave's path into name; that path is opened next and stored as
  // slavePath_.
  if (::ptsname_r(master, name, sizeof name) != 0) {
    if (error != nullptr) {
      *error = format("cannot name the pseudo-terminal: %s", std::strerror(errno));
    }
    ::close(master);
    return false;
  }
  // The slave starts in canonical mode with echo: bytes we write would come back to us as input
  // until a client sets it raw. Make it raw now, through a descriptor of our own.
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // A failure here leaves master_ and heldSlave_ at -1 from the close() above, so the object stays
  // closed.
  if (slave < 0 || !makeRawTerminal(slave, 115200, error)) {
    if (slave >= 0) {
      ::close(slave);
    }
    ::close(master);
    return false;
  }
  if (keepSlaveOpen) {
    heldSlave_ = slave;
  } else {
    ::close(slave);
  }
  // Members are set only after every step succeeded, so a failed open never leaves a half-set
  // pair.
  master_ = master;
  slavePath_ = name;
  return true;
}

void PseudoTerminal::close() {
  if (heldSlave_ >= 0) {
    ::close(heldSlave_);
    heldSlave_ = -1;
  }
  if (master_ >= 0) {
    ::close(master_);
    master_ = -1;
  }
}

ChildProcess::~ChildProcess() {
  // A running child gets 2 seconds after SIGTERM before SIGKILL.
  if (pid_ > 0) {
    stop(2000);
  }
  if (stdinFd_ >= 0) {
    ::close(stdinFd_);
  }
  if (stdoutFd_ >= 0) {
    ::close(stdoutFd_);
  }
}

bool ChildProcess::start(const std::vector<std::string> &argv, std::string *error) {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  // An empty argv fails before any pipe is made, so the loop below closes nothing. The pipes carry
  // O_CLOEXEC so no pipe end leaks into the child; the dup2 copies on descriptors 0 and 1 do not
  // inherit that flag.
  if (argv.empty() || ::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    if (error != nullptr) {
      *error = argv.empty() ? "no program given" : format("cannot create pipes: %s", std::strerror(errno));
    }
    for (int fd : {in[0], in[1], out[0], out[1]}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char *> args;
  for (const std::string &a : argv) {
    args.push_back(const_cast<char *>(a.c_str())); // posix_spawn's signature; the strings are not changed
  }
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn uses argv[0] as the program path without a PATH search, and the child inherits
  // this process's environment. Standard error is not redirected.
  const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  // The parent's copies of the child ends are closed whatever the outcome; an open write end here
  // would keep the output pipe from ever reaching end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // rc is the error number itself; posix_spawn does not report through errno.
  if (rc != 0) {
    if (error != nullptr) {
      *error = format("cannot start %s: %s", argv[0], std::strerror(rc));
    }
    ::close(in[1]);
    ::close(out[0]);
    return false;
  }
  // Only stdout is made non-blocking, for the poll-and-read in readLine; writes to stdin block
  // until the child takes them.
  pid_ = pid;
  stdinFd_ = in[1];
  stdoutFd_ = out[0];
  ::fcntl(stdoutFd_, F_SETFL, ::fcntl(stdoutFd_, F_GETFL) | O_NONBLOCK);
  return true;
}

// A complete line already in pending_ is returned before any read, so one read that brought
// several lines serves several calls. Example: pending_ "ok\nre" yields "ok" and keeps "re". After
// end of output only buffered full lines come back; a last fragment without '\n' stays in
// pending_.
bool ChildProcess::readLine(std::string &line, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (const size_t end = pending_.find('\n'); end != std::string::npos) {
      line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return true;
    }
    if (stdoutFd_ < 0) {
      return false;
    }
    pollfd p{stdoutFd_, POLLIN, 0};
    // The poll time is recomputed each pass, so the whole call stays within timeoutMs.
    const int ready = ::poll(&p, 1, millisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      return false;
    }
    char chunk[512];
    const ssize_t n = ::read(stdoutFd_, chunk, sizeof chunk);
    // n == 0 is end of output and any error other than EAGAIN or EINTR is treated the same: the
    // descriptor is closed and the next pass returns false once no full line is left.
    if (n > 0) {
      pending_.append(chunk, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      ::close(stdoutFd_);
      stdoutFd_ = -1;
    }
  }
}

bool ChildProcess::writeInput(const std::string &text) {
  size_t done = 0;
  // Loops over partial writes; a failed write or a closed stdin ends with false.
  while (stdinFd_ >= 0 && done < text.size()) {
    const ssize_t n = ::write(stdinFd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return done == text.size();
}

bool ChildProcess::wait(int timeoutMs, int &status) {
  if (pid_ <= 0) {
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // WNOHANG polls every 10 ms until the deadline. An error other than EINTR, such as no such
    // child, also counts as ended; status is then left as it was.
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || (done < 0 && errno != EINTR)) {
      pid_ = -1;
      return true;
    }
    if (millisecondsUntil(deadline) == 0) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int ChildProcess::stop(int timeoutMs) {
  int status = 0;
  if (pid_ <= 0) {
    return status;
  }
  ::kill(pid_, SIGTERM);
  // SIGKILL follows only if the child outlives timeoutMs after SIGTERM; the second wait gives it 5
  // seconds to be reaped. With no child running the result is 0.
  if (!wait(timeoutMs, status)) {
    ::kill(pid_, SIGKILL);
    wait(5000, status);
  }
  return status;
}

} // namespace tul
