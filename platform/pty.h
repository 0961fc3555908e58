// Pseudo-terminal pairs and child programs: what the simulator and the link tests need to play a
// serial device and the program on its other end.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace tul {

// A pseudo-terminal pair. The master side is ours (non-blocking, raw); the slave path is what a
// serial client opens. keepSlaveOpen holds one slave descriptor open here so the master does not see a
// hang-up before a client has opened the slave or after it has closed it (a simulator outlives its
// clients); without it the master reports POLLHUP while no client is connected.
class PseudoTerminal {
public:
  PseudoTerminal() = default;
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal &) = delete;
  PseudoTerminal &operator=(const PseudoTerminal &) = delete;

  bool open(bool keepSlaveOpen, std::string *error);
  // Closes both sides: a client of the slave sees its device vanish.
  void close();
  int masterFd() const { return master_; }
  const std::string &slavePath() const { return slavePath_; }

private:
  int master_ = -1;
  int heldSlave_ = -1;
  std::string slavePath_;
};

// A child program started from an argument vector (never through a shell), with its standard input
// and output connected to pipes we hold.
class ChildProcess {
public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  bool start(const std::vector<std::string> &argv, std::string *error);
  // Reads one line of the child's output (without the line end); false on time-out or end of output.
  bool readLine(std::string &line, int timeoutMs);
  bool writeInput(const std::string &text);
  // Sends SIGTERM and waits up to timeoutMs, then SIGKILL. Returns the exit status as waitpid gives it.
  int stop(int timeoutMs);
  // Waits up to timeoutMs for the child to end by itself; false when it still runs.
  bool wait(int timeoutMs, int &status);
  pid_t pid() const { return pid_; }

private:
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  int stdoutFd_ = -1;
  std::string pending_;
};

} // namespace tul
