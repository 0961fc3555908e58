// Runs a program of the suite as its own process, with its standard output and error captured in
// files, for tests of the command line.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Starts a program with posix_spawn, its standard output and error sent to freshly truncated
// files, and lets a test wait for it with a time-out, signal it and read back what it wrote. The
// constructor copies the current environment from environ, appends the extra entries, and builds
// the null-terminated pointer arrays that posix_spawn needs from strings that outlive the call.
// wait polls waitpid every 5 ms and caches the result. The destructor kills and reaps a child that
// is still running.
extern char **environ;

namespace tul::testing {

class ChildProcess {
public:
  // Starts `program` with `arguments`; `environment` entries ("NAME=value") are added to ours.
  ChildProcess(const std::string &program, const std::vector<std::string> &arguments,
               const std::string &outputPath, const std::string &errorPath,
               const std::vector<std::string> &environment = {})
      : outputPath_(outputPath), errorPath_(errorPath) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char *> args;
    for (std::string &a : argv) {
      // The pointers refer into argv's strings, which are not touched again, so they stay valid
      // until posix_spawn returns.
      args.push_back(a.data());
    }
    args.push_back(nullptr);
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
      env.emplace_back(*e);
    }
    // Added entries come after the inherited ones, so a name set in both appears twice in the
    // child's environment.
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char *> envp;
    for (std::string &e : env) {
      envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The files are opened in the child before the program starts, created or truncated with mode
    // 0644, so each run begins with empty files.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // A failed spawn leaves started_ false; wait then returns -1 at once and the destructor does
    // nothing.
    started_ = posix_spawn(&pid_, program.c_str(), &actions, nullptr, args.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
  }

  ~ChildProcess() {
    if (started_ && !finished_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  bool started() const { return started_; }
  void signal(int number) const { ::kill(pid_, number); }

  // The exit status, or -1 when the program did not end normally within the time-out.
  int wait(std::chrono::seconds timeout = std::chrono::seconds(240)) {
    if (!started_ || finished_) {
      return status_;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        finished_ = true;
        // A child ended by a signal reports -1, the same value as a time-out.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
      }
      // On time-out the child is killed and reaped with a blocking waitpid, and status_ keeps its
      // -1.
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        finished_ = true;
        return status_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::string output() const { return read(outputPath_); }
  std::string errors() const { return read(errorPath_); }

private:
  // Reads the whole file as bytes; a file that cannot be opened gives an empty string.
  static std::string read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::string outputPath_;
  std::string errorPath_;
  pid_t pid_ = -1;
  bool started_ = false;
  bool finished_ = false;
  int status_ = -1;
};

} // namespace tul::testing
